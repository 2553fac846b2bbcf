#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"
#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::series {

// The wheel radius assumed when none is given: a common small differential-drive robot's.
inline constexpr double k_default_wheel_radius_m = 0.033;

struct SeriesOptions {
  // Wheel speed (m/s) = wheel joint velocity (rad/s) × this radius (m).
  double wheel_radius = k_default_wheel_radius_m;
  // Threads measuring camera frames while the bag is read, and finishing robots at the end: 0 for
  // one per core, 1 to do everything on the calling thread. The series are the same either way.
  unsigned threads = 0;
};

// Builds the detectors' series from a bag's messages, robot by robot. Fed one message at a time
// in the bag's recording order; keeps only the series values, never a payload.
//
// Times are receive times in seconds since the earliest receive time in the bag. Header stamps
// only link detections to camera frames and tell simulation-time recordings apart.
class SeriesBuilder {
 public:
  explicit SeriesBuilder(SeriesOptions options = {});
  SeriesBuilder(SeriesBuilder&&) noexcept;
  SeriesBuilder& operator=(SeriesBuilder&&) noexcept;
  ~SeriesBuilder();

  // Announces a topic (again for each file of a split bag) and returns its index; topics are
  // joined by name.
  std::size_t add_topic(std::string_view name, std::string_view type);
  // Whether the series read the decoded contents of this topic's messages.
  bool wants_value(std::size_t topic) const;
  // Whether that value needs more than the message's header (its stamp) and whether it decodes:
  // when not, `bag::decode::decode_message_header` is enough.
  bool wants_contents(std::size_t topic) const;
  // One message of `topic` received at `receive_ns` (Unix nanoseconds). `value` is its decoded
  // contents, or null when it was not decoded or could not be.
  void add(std::size_t topic, std::int64_t receive_ns, const bag::decode::MessageValue* value);
  // Whether this topic's messages are camera frames, which the `add` below measures on other
  // threads while the next messages are read.
  bool measures_frames(std::size_t topic) const;
  // The same as `add` above, handing over the decoded contents with the payload their views
  // point into.
  void add(std::size_t topic, std::int64_t receive_ns, bag::decode::MessageValue&& value,
           std::vector<std::uint8_t>&& payload);
  // One analysis per robot that has any series data, robots in the order of their first topic;
  // when no robot has any, the first robot alone (so the report can say what was not there).
  std::vector<analyzers::MissionAnalysisData> finish(const std::string& mission_id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The reading of a bag's messages into series: a handler for `bag::read_messages`, or for the
// mission's own reading (`bag::LoadOptions::tap`), that decodes one payload at a time. Unless its
// options ask for one thread, the series are built on a thread of its own while the reader goes
// on (the handler copies the payloads it needs); the series are the same either way.
class SeriesReading {
 public:
  explicit SeriesReading(const SeriesOptions& options);
  SeriesReading(const SeriesReading&) = delete;
  SeriesReading& operator=(const SeriesReading&) = delete;
  ~SeriesReading();

  // Valid while this reading lives; it asks for payloads.
  const bag::MessageHandler& handler() const;
  // Each robot's analysis data, as `SeriesBuilder::finish` gives it.
  std::vector<analyzers::MissionAnalysisData> finish(const std::string& mission_id);

 private:
  class Handoff;
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the bag at `path` (any storage) once, decoding one payload at a time, and returns each
// robot's analysis data. Fails with the storage's message on damaged data.
core::Result<std::vector<analyzers::MissionAnalysisData>> build_series_from_bag(
    const std::string& path, const std::string& mission_id, const SeriesOptions& options);

// Runs every detector on each robot's data and orders all findings together. With more than one
// robot each title starts with the robot id and ": ".
std::vector<analyzers::RealityGapFinding> analyze_robots(
    const std::vector<analyzers::MissionAnalysisData>& robots);

}  // namespace vantrel::series
