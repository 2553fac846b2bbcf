#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace vantrel::core {

// Which events of a mission a user asked to see. Every part that is set must hold; an empty
// filter keeps every event.
struct MissionFilter {
  // Sensor kinds to keep (LidarScan .. CostmapUpdate); events of other kinds, sensors or not,
  // are dropped. Nothing: every kind.
  std::optional<std::vector<EventKind>> sensors;
  // Topic names or globs (see topic_pattern.hpp). Given alone, only events of a matching topic
  // are kept; given with `sensors`, an event is kept when it passes either.
  std::optional<std::vector<std::string>> topics;
  // Keep only events whose robot_id() is exactly this; events without a robot are dropped.
  std::optional<std::string> robot;
  // Keep only events with start <= time <= end (both inclusive).
  std::optional<UtcTime> start;
  std::optional<UtcTime> end;

  bool empty() const { return !sensors && !topics && !robot && !start && !end; }
};

// The sensor kinds named in `names` ("lidar", "camera", "imu", "odometry", "costmap"), each once,
// in kind order. Fails with "unknown sensor '{name}': expected lidar, camera, imu, odometry or
// costmap" for any other name (an empty name included).
Result<std::vector<EventKind>> sensor_kinds_named(const std::vector<std::string>& names);

// Whether `event`, read from `topic` (empty when unknown), passes `filter`.
bool matches(const MissionFilter& filter, const MissionEvent& event, std::string_view topic = {});

// Drops the events of `mission` that do not pass `filter`, keeping the others in order. The
// mission's identity, name and load time stay.
void apply_filter(MissionRecord& mission, const MissionFilter& filter);

// Checks a time window against the span [first, last] of a mission's events: fails with
// "{what} {time} is outside the mission ({first} to {last})" when a bound lies outside the span,
// and "the end time {end} is before the start time {start}" when the window is reversed. Times
// are shown as format_utc_display writes them.
Status check_time_window(std::optional<UtcTime> start, std::optional<UtcTime> end, UtcTime first,
                         UtcTime last);

}  // namespace vantrel::core
