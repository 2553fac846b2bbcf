#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/time.hpp"

namespace vantrel::core {

// The twenty kinds of mission event, in their fixed order. The order is also the order in which
// the text outputs list event types and sensors.
enum class EventKind : std::uint8_t {
  LidarScan,
  CameraFrame,
  ImuData,
  OdometryUpdate,
  CostmapUpdate,
  RobotPose,
  NavigationDecision,
  ObstacleDetected,
  CommunicationEvent,
  CoordinationEvent,
  EnvironmentalChange,
  MissionLifecycle,
  KernelEvent,
  LinuxLogEvent,
  HardwareEvent,
  ResourceMetric,
  DdsMetric,
  NetworkEvent,
  ConfigurationEvent,
  ParameterValidationEvent,
};
inline constexpr std::size_t k_event_kind_count = 20;
// A number of events per kind, indexed by EventKind.
using KindCounts = std::array<std::size_t, k_event_kind_count>;

// "lidar_scan", "camera_frame", ...: fixed strings, never allocated.
std::string_view event_type_name(EventKind kind);
// "lidar", "camera", "imu", "odometry", "costmap" for the five sensor kinds, nothing otherwise.
std::optional<std::string_view> sensor_name_of(EventKind kind);
// The five sensor names in kind order.
inline constexpr std::array<std::string_view, 5> k_sensor_names = {"lidar", "camera", "imu",
                                                                   "odometry", "costmap"};

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
// Stored x, y, z, w; the identity is (0, 0, 0, 1).
struct Quaternion {
  double x = 0, y = 0, z = 0, w = 1;
};

// Payloads of the twenty kinds. The timestamp lives on MissionEvent, not here.
struct LidarScan {
  std::string robot_id, frame_id;
  std::vector<float> ranges;
  std::optional<std::vector<float>> intensities;
  float angle_min = 0, angle_max = 0, angle_increment = 0, range_min = 0, range_max = 0;
  // The message header's stamp when the payload was decoded (the sender's clock); the event's
  // own time is the receive time.
  std::optional<UtcTime> header_stamp;
};
struct CameraFrame {
  std::string robot_id, camera_id, frame_id, encoding, image_data;
  std::uint32_t width = 0, height = 0;
  std::optional<std::string> metadata;  // a JSON document
  std::optional<UtcTime> header_stamp;  // as for LidarScan
};
struct ImuData {
  std::string robot_id, frame_id;
  std::optional<Quaternion> orientation;
  std::optional<Vec3> auxiliary_vector;
  Vec3 angular_velocity, linear_acceleration;
  std::optional<UtcTime> header_stamp;  // as for LidarScan
};
struct OdometryUpdate {
  std::string robot_id, frame_id, child_frame_id;
  Vec3 position;
  Quaternion orientation;
  Vec3 linear_velocity, angular_velocity;
  std::optional<UtcTime> header_stamp;  // as for LidarScan
};
struct CostmapUpdate {
  std::string robot_id, frame_id, layer;
  std::uint32_t width = 0, height = 0;
  float resolution = 0;
};
struct RobotPose {
  std::string robot_id;
  Vec3 position;
  Quaternion orientation;
  std::optional<float> confidence;
  std::optional<UtcTime> header_stamp;  // as for LidarScan
};
struct NavigationDecision {
  std::string robot_id, decision;
  std::optional<std::string> reason;
};
struct ObstacleDetected {
  std::string robot_id, obstacle_type;
  double distance = 0, bearing = 0;
};
struct CommunicationEvent {
  std::string source, destination, message_type;
  std::optional<std::string> payload;
};
struct CoordinationEvent {
  std::vector<std::string> robot_ids;
  std::string action;
  std::optional<std::string> details;
};
struct EnvironmentalChange {
  std::string change_type;
  std::optional<std::string> location;
  double magnitude = 0;
};
struct MissionLifecycle {
  std::string phase, status;
};
struct KernelEvent {
  std::string subsystem, event, message;
  std::optional<std::string> process, device;
  std::int64_t pid = 0;
};
struct LinuxLogEvent {
  std::string source, level, message;
  std::optional<std::string> unit;
  std::optional<std::string> fields;
};
struct HardwareEvent {
  std::string device, component, event, message;
};
struct ResourceMetric {
  std::string metric_name, unit;
  std::optional<std::string> robot_id;
  double value = 0;
  std::optional<std::string> labels;
};
struct DdsMetric {
  std::string topic, metric;
  std::optional<std::string> participant;
  std::optional<std::string> values;
};
struct NetworkEvent {
  double latency_ms = 0, bandwidth_kbps = 0;
  std::string interface, peer, event;
  std::optional<std::string> details;
};
struct ConfigurationEvent {
  std::string component, change;
  std::optional<std::string> parameter, old_value, new_value, source;
};
struct ParameterValidationEvent {
  std::string node, parameter, value, result;
  std::optional<std::string> message;
};

// One alternative per kind, in EventKind order.
using EventPayload =
    std::variant<LidarScan, CameraFrame, ImuData, OdometryUpdate, CostmapUpdate, RobotPose,
                 NavigationDecision, ObstacleDetected, CommunicationEvent, CoordinationEvent,
                 EnvironmentalChange, MissionLifecycle, KernelEvent, LinuxLogEvent, HardwareEvent,
                 ResourceMetric, DdsMetric, NetworkEvent, ConfigurationEvent,
                 ParameterValidationEvent>;

// One timestamped event. Kept small (24 bytes) because big missions hold millions: events that
// carry the fixed default contents share one immutable payload per kind, and only events with
// contents of their own own a payload.
class MissionEvent {
 public:
  MissionEvent(UtcTime timestamp, std::shared_ptr<const EventPayload> payload)
      : timestamp_(timestamp), payload_(std::move(payload)) {}

  // The event the bag reader makes for a recognised topic: the kind's fixed default contents.
  // Only the five reader kinds (lidar, camera, imu, odometry, pose) have such defaults.
  static MissionEvent with_defaults(EventKind kind, UtcTime timestamp);

  UtcTime timestamp() const { return timestamp_; }
  EventKind kind() const { return static_cast<EventKind>(payload_->index()); }
  std::string_view event_type() const { return event_type_name(kind()); }
  // The robot for the kinds that always have one, the optional field of resource_metric,
  // nothing for the others.
  std::optional<std::string_view> robot_id() const;
  std::optional<std::string_view> sensor_name() const { return sensor_name_of(kind()); }
  const EventPayload& payload() const { return *payload_; }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(payload_.get());
  }

 private:
  UtcTime timestamp_;
  std::shared_ptr<const EventPayload> payload_;
};

// The default contents the reader gives a kind; nullptr for kinds without defaults.
std::shared_ptr<const EventPayload> default_payload(EventKind kind);
// The same with `robot_id` as the robot (a new payload unless it is the defaults' "robot_1"):
// made once per topic, shared by all its events.
std::shared_ptr<const EventPayload> default_payload(EventKind kind, std::string_view robot_id);

// One recorded mission: identity, name, load time and its events.
struct MissionRecord {
  std::string id;  // lower-case hyphenated version-4 UUID
  std::string name;
  UtcTime created_at;
  std::vector<MissionEvent> events;
  // The topic each event was read from: an index into `topics`, parallel to `events`. Kept
  // beside the events rather than in them because big missions hold millions of events; empty
  // when the record did not come from a bag. Readers store k_no_topic for an event whose topic
  // cannot be told.
  std::vector<std::string> topics;
  std::vector<std::uint16_t> event_topics;
  static constexpr std::uint16_t k_no_topic = 0xFFFF;
  // The recording's first and last message of any topic, sensor or not: the one clock that every
  // "seconds into the mission" counts from. Unset when the record did not come from a bag (the
  // events then stand for the recording).
  std::optional<UtcTime> first_message_time, last_message_time;
  // Widens the recording's span to hold a message read at `t`.
  void note_message_time(UtcTime t) {
    if (!first_message_time || t < *first_message_time) first_message_time = t;
    if (!last_message_time || t > *last_message_time) last_message_time = t;
  }
  static constexpr std::uint16_t narrow_topic_index(std::size_t index) {
    return index < k_no_topic ? static_cast<std::uint16_t>(index) : k_no_topic;
  }

  // A fresh record: new random UUID, created_at now, no events.
  static MissionRecord create(std::string name);

  // The topic of events[index], when known.
  std::optional<std::string_view> topic_of(std::size_t index) const;
  // Drops the events for which `drop(event)` holds, keeping the others (and their topics) in
  // order.
  template <typename Predicate>
  void erase_events_if(Predicate drop);

  // Stable sort by timestamp; events with equal times keep their order.
  void sort_by_timestamp();
  // Last event's time minus first event's time (by position); nothing without events. The span
  // of the sensor events, which the mission statistics report.
  std::optional<SignedDuration> duration() const;
  // Where the mission's clock starts: the recording's first message, or the first event of a
  // record that did not come from a bag; nothing when there is neither.
  std::optional<UtcTime> clock_start() const;
  // The recording's span, first to last message of any topic (the events' span for a record that
  // did not come from a bag).
  std::optional<SignedDuration> recording_duration() const;
  // Seconds from clock_start() to `t`; 0 when the mission has no clock.
  double offset_seconds(UtcTime t) const;
};

template <typename Predicate>
void MissionRecord::erase_events_if(Predicate drop) {
  const bool with_topics = event_topics.size() == events.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (drop(std::as_const(events[i]))) continue;
    if (kept != i) {
      events[kept] = std::move(events[i]);
      if (with_topics) event_topics[kept] = event_topics[i];
    }
    ++kept;
  }
  events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
  if (with_topics) {
    event_topics.resize(kept);
  } else {
    event_topics.clear();
  }
}

// A random version-4 UUID in lower-case hyphenated text.
std::string new_uuid_v4();

}  // namespace vantrel::core
