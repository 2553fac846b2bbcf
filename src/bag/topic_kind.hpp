#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mod.hpp"
#include "core/event.hpp"

namespace vantrel::adapters::ros2 {

// One row of the bag's `topics` table.
struct RosTopic {
  std::int64_t id = 0;
  std::string name;
  std::string message_type;
};

// The event kind a topic's messages become, decided by its name alone: "scan"/"lidar" → lidar,
// "camera"/"image" → camera, "imu", "odom", "pose", tested in that order; nothing otherwise.
std::optional<core::EventKind> classify_topic(std::string_view topic_name);

// The mission name for a bag path: its file stem (or "ros2_mission") and the load time in Unix
// seconds, "{stem} ({seconds})".
std::string mission_name_for(const std::string& path, std::int64_t load_unix_seconds);

// How a bag is loaded. The defaults give the plain reading: fixed contents, no payload read.
struct LoadOptions {
  // Decode the payloads of recognised topics (CDR) into the events' contents.
  bool decode = false;
  // Where the warnings about payloads that could not be decoded go; standard error when null.
  std::ostream* warnings = nullptr;
};

// Reads ROS 2 bags. Stateless.
struct Ros2Adapter {
  // Loads the bag at `path` into a mission whose events are in time order. The path may be a
  // .db3 (or .bag) file, a .mcap file, or a bag folder (see bag_folder.hpp). Fails with
  // FileReadError when the path cannot be inspected, InvalidFormat when it is no folder and does
  // not end in ".bag", ".db3" or ".mcap", and ParseError with the storage's message for anything
  // that goes wrong reading it.
  static std::variant<core::MissionRecord, AdapterError> parse_bag_file(const std::string& path);
  // The same with options. With `decode`, each payload is decoded as it is read and released at
  // once; payloads that cannot be decoded keep the fixed contents and are reported per topic as
  // "⚠️  {n} of {m} messages on {topic} could not be decoded" after loading. Decoding never
  // fails the load.
  static std::variant<core::MissionRecord, AdapterError> parse_bag_file(
      const std::string& path, const LoadOptions& options);
};

}  // namespace vantrel::adapters::ros2
