/*
 * Selects the events of a mission that a user asked for. Sensor names become event kinds, one
 * predicate judges a single event, and filtering erases the events that fail it. Time, robot and
 * source conditions must all hold, while sensor kinds and topics are alternatives within the
 * source condition.
 */
#include "core/mission_filter.hpp"

#include "core/topic_pattern.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::core {

Result<std::vector<EventKind>> sensor_kinds_named(const std::vector<std::string>& names) {
  std::vector<EventKind> kinds;
  for (const auto& name : names) {
    const auto it = std::find(k_sensor_names.begin(), k_sensor_names.end(), name);
    if (it == k_sensor_names.end()) {
      return Error{fmt::format(
          "unknown sensor '{}': expected lidar, camera, imu, odometry or costmap", name)};
    }
    // The position in k_sensor_names is cast straight to the enum, so the names must stay in the
    // order of the kinds, starting at value zero.
    kinds.push_back(static_cast<EventKind>(it - k_sensor_names.begin()));
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

bool matches(const MissionFilter& filter, const MissionEvent& event, std::string_view topic) {
  if (filter.start && event.timestamp() < *filter.start) return false;
  if (filter.end && event.timestamp() > *filter.end) return false;
  // A set but empty sensor list differs from an unset one: it matches no kind, so on its own it
  // drops every event.
  if (filter.sensors || filter.topics) {
    const bool by_sensor = filter.sensors && std::find(filter.sensors->begin(),
                                                       filter.sensors->end(),
                                                       event.kind()) != filter.sensors->end();
    const bool by_topic = filter.topics && topic_matches_any(*filter.topics, topic);
    if (!by_sensor && !by_topic) return false;
  }
  if (filter.robot) {
    const auto robot = event.robot_id();
    if (!robot || *robot != *filter.robot) return false;
  }
  return true;
}

void apply_filter(MissionRecord& mission, const MissionFilter& filter) {
  if (filter.empty()) return;
  if (!filter.topics) {
    mission.erase_events_if([&](const MissionEvent& e) { return !matches(filter, e); });
    return;
  }
  // The topic of an event is known by its position only.
  std::size_t index = 0;
  mission.erase_events_if([&](const MissionEvent& e) {
    // The index counts predicate calls. This relies on erase_events_if testing each event once, in
    // order, and on topic_of answering for the original positions until the erasure ends.
    const auto topic = mission.topic_of(index++);
    return !matches(filter, e, topic.value_or(std::string_view{}));
  });
}

Status check_time_window(std::optional<UtcTime> start, std::optional<UtcTime> end, UtcTime first,
                         UtcTime last) {
  const auto outside = [&](const char* what, UtcTime t) -> Status {
    return Error{fmt::format("{} {} is outside the mission ({} to {})", what, format_utc_display(t),
                             format_utc_display(first), format_utc_display(last))};
  };
  if (start && (*start < first || *start > last)) return outside("the start time", *start);
  if (end && (*end < first || *end > last)) return outside("the end time", *end);
  // Reached only when both bounds lie within the span: for a mission from 10 to 20, start 18 and
  // end 12 pass the checks above and fail here.
  if (start && end && *end < *start) {
    return Error{fmt::format("the end time {} is before the start time {}",
                             format_utc_display(*end), format_utc_display(*start))};
  }
  return ok();
}

}  // namespace vantrel::core
