/*
 * Gives mission events their type names, default payloads and robot lookup, and mission records
 * their identity, time order and clock. The name tables and the payload variant are indexed by
 * EventKind, so their orders must agree. Default contents are one static payload per kind, shared
 * by pointer; another robot id gets a copy of its own. The events' duration reads the first and
 * last event by position, so it needs the time order that sort_by_timestamp establishes. Offsets
 * count from clock_start, which prefers the recorded first message time to the events.
 */
#include "core/event.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <numbers>
#include <numeric>

namespace vantrel::core {
namespace {

// Indexed by the enum's value, so a new kind needs its name at the same position here and a larger
// k_event_kind_count. A list shorter than the count would compile and leave empty names at its
// end.
constexpr std::array<std::string_view, k_event_kind_count> k_type_names = {
    "lidar_scan",
    "camera_frame",
    "imu_data",
    "odometry_update",
    "costmap_update",
    "robot_pose",
    "navigation_decision",
    "obstacle_detected",
    "communication_event",
    "coordination_event",
    "environmental_change",
    "mission_lifecycle",
    "kernel_event",
    "linux_log_event",
    "hardware_event",
    "resource_metric",
    "dds_metric",
    "network_event",
    "configuration_event",
    "parameter_validation_event",
};

// Shared payloads carry no control block: they live for the whole process.
template <typename T>
std::shared_ptr<const EventPayload> static_payload(const EventPayload& p) {
  // The aliasing constructor with an empty owner gives a non-null pointer that frees nothing, so
  // `p` must outlive every event that points to it.
  return std::shared_ptr<const EventPayload>(std::shared_ptr<void>{}, &p);
}

const EventPayload& lidar_defaults() {
  // Built on the first call and never moved, so the address handed to static_payload stays valid.
  static const EventPayload p = LidarScan{
      .robot_id = "robot_1",
      .frame_id = "laser_frame",
      .ranges = {},
      .intensities = std::nullopt,
      .angle_min = -std::numbers::pi_v<float>,
      .angle_max = std::numbers::pi_v<float>,
      .angle_increment = 0.01f,
      .range_min = 0.0f,
      .range_max = 30.0f,
      .header_stamp = std::nullopt,
  };
  return p;
}
const EventPayload& camera_defaults() {
  static const EventPayload p = CameraFrame{.robot_id = "robot_1",
                                            .camera_id = "camera_1",
                                            .frame_id = "camera_frame",
                                            .encoding = "rgb8",
                                            .image_data = "",
                                            .width = 640,
                                            .height = 480,
                                            .metadata = std::nullopt,
                                            .header_stamp = std::nullopt};
  return p;
}
const EventPayload& imu_defaults() {
  // Fields not set here keep the struct's initial values: orientation stays unset, angular
  // velocity and linear acceleration are zero.
  static const EventPayload p = [] {
    ImuData d;
    d.robot_id = "robot_1";
    d.frame_id = "imu_frame";
    return d;
  }();
  return p;
}
const EventPayload& odometry_defaults() {
  static const EventPayload p = [] {
    OdometryUpdate d;
    d.robot_id = "robot_1";
    d.frame_id = "odom";
    d.child_frame_id = "base_link";
    return d;
  }();
  return p;
}
const EventPayload& costmap_defaults() {
  static const EventPayload p = [] {
    CostmapUpdate d;
    d.robot_id = "robot_1";
    d.frame_id = "map";
    return d;
  }();
  return p;
}
const EventPayload& pose_defaults() {
  static const EventPayload p = [] {
    RobotPose d;
    d.robot_id = "robot_1";
    d.confidence = 0.95f;
    return d;
  }();
  return p;
}

// Holds only where robot_id is a plain string. ResourceMetric's optional one does not convert, so
// MissionEvent::robot_id handles that type by itself.
template <typename T>
concept HasRobotText = requires(const T& p) {
  { p.robot_id } -> std::convertible_to<const std::string&>;
};

}  // namespace

std::string_view event_type_name(EventKind kind) {
  return k_type_names[static_cast<std::size_t>(kind)];
}

std::optional<std::string_view> sensor_name_of(EventKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // The sensor kinds are the first five enumerators, so a bounds check tells them apart: ImuData
  // is 2 and gives "imu", RobotPose is 5 and gives nothing.
  if (i < k_sensor_names.size()) return k_sensor_names[i];
  return std::nullopt;
}

std::shared_ptr<const EventPayload> default_payload(EventKind kind) {
  switch (kind) {
    case EventKind::LidarScan:
      return static_payload<LidarScan>(lidar_defaults());
    case EventKind::CameraFrame:
      return static_payload<CameraFrame>(camera_defaults());
    case EventKind::ImuData:
      return static_payload<ImuData>(imu_defaults());
    case EventKind::OdometryUpdate:
      return static_payload<OdometryUpdate>(odometry_defaults());
    case EventKind::CostmapUpdate:
      return static_payload<CostmapUpdate>(costmap_defaults());
    case EventKind::RobotPose:
      return static_payload<RobotPose>(pose_defaults());
    default:
      return nullptr;
  }
}

std::shared_ptr<const EventPayload> default_payload(EventKind kind, std::string_view robot_id) {
  auto shared = default_payload(kind);
  if (!shared || robot_id == "robot_1") return shared;
  // The shared payload is const and used by other events, so the robot is changed in a copy.
  EventPayload copy = *shared;
  std::visit(
      [&](auto& p) {
        if constexpr (HasRobotText<std::decay_t<decltype(p)>>) p.robot_id = std::string(robot_id);
      },
      copy);
  return std::make_shared<const EventPayload>(std::move(copy));
}

MissionEvent MissionEvent::with_defaults(EventKind kind, UtcTime timestamp) {
  // `kind` must be one that has default contents, because the event's accessors dereference the
  // payload.
  return MissionEvent(timestamp, default_payload(kind));
}

std::optional<std::string_view> MissionEvent::robot_id() const {
  // The returned view points into the payload and is valid only while that payload lives.
  return std::visit(
      [](const auto& p) -> std::optional<std::string_view> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ResourceMetric>) {
          if (p.robot_id) return std::string_view(*p.robot_id);
          return std::nullopt;
        } else if constexpr (HasRobotText<T>) {
          return std::string_view(p.robot_id);
        } else {
          return std::nullopt;
        }
      },
      *payload_);
}

MissionRecord MissionRecord::create(std::string name) {
  MissionRecord r;
  r.id = new_uuid_v4();
  r.name = std::move(name);
  r.created_at = UtcTime::now();
  return r;
}

std::optional<std::string_view> MissionRecord::topic_of(std::size_t index) const {
  // Covers a record without topics as well as a stored index past the end of the topic list.
  if (index >= event_topics.size() || event_topics[index] >= topics.size()) return std::nullopt;
  return topics[event_topics[index]];
}

void MissionRecord::sort_by_timestamp() {
  if (events.size() <= 1) return;
  const auto by_time = [](const MissionEvent& a, const MissionEvent& b) {
    return a.timestamp() < b.timestamp();
  };
  // Recordings are usually already in time order; checking first avoids the sort's buffer.
  if (std::is_sorted(events.begin(), events.end(), by_time)) return;
  // Without exactly one topic per event, nothing tells which topic belongs to which event once
  // they move, so the list is dropped rather than left misaligned.
  if (event_topics.size() != events.size()) {
    event_topics.clear();
    std::stable_sort(events.begin(), events.end(), by_time);
    return;
  }
  // The topics move with their events: sort positions, then gather both in the new order.
  std::vector<std::uint32_t> order(events.size());
  std::iota(order.begin(), order.end(), 0u);
  // Sorts positions, not events: times 30, 10, 20 give the order 1, 2, 0. Equal times keep their
  // rising positions because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return events[a].timestamp() < events[b].timestamp();
  });
  std::vector<MissionEvent> sorted;
  sorted.reserve(events.size());
  std::vector<std::uint16_t> sorted_topics;
  sorted_topics.reserve(events.size());
  for (const std::uint32_t i : order) {
    // Each position occurs once in `order`, so no event is moved from twice.
    sorted.push_back(std::move(events[i]));
    sorted_topics.push_back(event_topics[i]);
  }
  events = std::move(sorted);
  event_topics = std::move(sorted_topics);
}

std::optional<SignedDuration> MissionRecord::duration() const {
  if (events.empty()) return std::nullopt;
  return SignedDuration::between(events.front().timestamp(), events.back().timestamp());
}

std::optional<UtcTime> MissionRecord::clock_start() const {
  if (first_message_time) return first_message_time;
  if (events.empty()) return std::nullopt;
  return events.front().timestamp();
}

std::optional<SignedDuration> MissionRecord::recording_duration() const {
  // Both ends are needed for the recording's span; with either unset, the events' own span stands
  // in.
  if (first_message_time && last_message_time) {
    return SignedDuration::between(*first_message_time, *last_message_time);
  }
  return duration();
}

double MissionRecord::offset_seconds(UtcTime t) const {
  const auto start = clock_start();
  // With the clock starting at 100 s, a `t` of 102.5 s gives 2.5.
  return start ? SignedDuration::between(*start, t).as_seconds() : 0.0;
}

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  // Room for the 36 characters of the text form and the closing NUL that uuid_unparse_lower
  // writes.
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text);
}

}  // namespace vantrel::core
