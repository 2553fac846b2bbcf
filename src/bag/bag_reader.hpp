#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/bag_folder.hpp"
#include "adapters/mod.hpp"
#include "adapters/ros2.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::adapters::bag_reader {

// A topic as one data file lists it. In MCAP files the type is the channel's schema name and
// the serialization format its message encoding.
struct BagTopic {
  std::string name;
  std::string type;
  std::string serialization_format;
  // The type's ros2msg definition as the bag carries it (the db3 message_definitions table, the
  // MCAP schema data); empty when it carries none.
  std::string definition;
};

// What a pass over a bag's messages reports, whatever the storage. Within one file, topics are
// numbered by the order of their `on_topic` calls (0, 1, ...), each name once, and every topic
// is announced before its first message. A failing callback ends the pass with its error.
struct MessageHandler {
  // Payloads are read only when asked for; they are then handed over decompressed (bags recorded
  // with compression_mode message store each payload as its own zstd frame).
  bool with_payload = false;
  std::function<core::Status(const bag_folder::DataFile&)> on_file;
  std::function<core::Status(const BagTopic&)> on_topic;
  // `topic` indexes this file's topics; `time` is the receive (log) time in Unix nanoseconds;
  // `payload` is empty unless asked for and valid only during the call.
  std::function<core::Status(std::size_t topic, std::int64_t time, std::string_view payload)>
      on_message;
};

// Reads every file of `layout` in order and every message of each file in storage order. Files
// compressed as a whole are decompressed to a temporary file first, which is removed again.
// Fails with the storage's own message (SQLite's, or the MCAP reader's) on damaged data.
core::Status read_messages(const bag_folder::BagLayout& layout, const MessageHandler& handler);

// The mission of a bag folder or a single MCAP file: one event per message of a recognised topic
// (classified by topic name, as for .db3 files), in time order, ties ordered by the topic's
// position in the bag's topic list (topics of split bags joined by name, in order of first
// appearance) and then by storage order. `name` is the mission's name. With `options.decode`,
// payloads of recognised topics are decoded as for .db3 files, one at a time.
std::variant<core::MissionRecord, AdapterError> load_mission(const bag_folder::BagLayout& layout,
                                                             const std::string& name);
std::variant<core::MissionRecord, AdapterError> load_mission(const bag_folder::BagLayout& layout,
                                                             const std::string& name,
                                                             const ros2::LoadOptions& options);

// What `info` shows about a topic.
struct TopicSummary {
  std::string name;
  std::string type;
  std::string serialization_format;
  std::uint64_t message_count = 0;
  std::optional<std::int64_t> first_ns, last_ns;
};

struct FileSummary {
  std::string name;
  std::uint64_t size_bytes = 0;
  bag_folder::Storage storage = bag_folder::Storage::Sqlite3;
};

// A bag's files, time span, counts and topics (sorted by name), read without payloads.
struct BagSummary {
  bag_folder::BagLayout layout;
  std::vector<FileSummary> files;
  std::uint64_t message_count = 0;
  std::optional<std::int64_t> start_ns, end_ns;
  std::vector<TopicSummary> topics;
};

// Summarizes the bag at `path` (a folder, or a .mcap, .db3 or .bag file). Fails like
// `Ros2Adapter::parse_bag_file` does: FileReadError for a path that cannot be inspected,
// InvalidFormat for another kind of file, ParseError for damaged data.
std::variant<BagSummary, AdapterError> summarize_bag(const std::string& path);

}  // namespace vantrel::adapters::bag_reader
