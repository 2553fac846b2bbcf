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
#include "bag/decode.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::series {

// The wheel radius assumed when none is given: a common small differential-drive robot's.
inline constexpr double k_default_wheel_radius_m = 0.033;

struct SeriesOptions {
  // Wheel speed (m/s) = wheel joint velocity (rad/s) × this radius (m).
  double wheel_radius = k_default_wheel_radius_m;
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
  // One message of `topic` received at `receive_ns` (Unix nanoseconds). `value` is its decoded
  // contents, or null when it was not decoded or could not be.
  void add(std::size_t topic, std::int64_t receive_ns, const bag::decode::MessageValue* value);
  // One analysis per robot that has any series data, robots in the order of their first topic;
  // when no robot has any, the first robot alone (so the report can say what was not there).
  std::vector<analyzers::MissionAnalysisData> finish(const std::string& mission_id);

 private:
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
