#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::analyzers {

// A name (topic, joint, actuator, sensor or camera) as its place in its mission's `NameTable`.
// Samples carry this instead of the text: a mission has millions of samples and a few dozen names.
using NameId = std::uint32_t;

// The names of one mission's samples, each held once. Equal names have equal ids, so samples can
// be grouped by id; the text is looked up only where a finding or the coverage shows it.
class NameTable {
 public:
  // The id of `name`, added when it is new.
  NameId id(std::string_view name);
  // The text of `id`, which must come from this table.
  const std::string& operator[](NameId id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> names_;
  std::unordered_map<std::string, NameId, Hash, std::equal_to<>> index_;
};

// ---- Analysis input: typed series, each in recording order, times in seconds on one axis. ----

struct ControlMessage {
  NameId target = 0;  // joint or actuator, the same id as JointState::joint_name
  float timestamp = 0;
  float command_value = 0;
};

struct JointState {
  NameId joint_name = 0;
  float timestamp = 0;
  float position = 0;  // rad
  float velocity = 0;  // rad/s
  float effort = 0;
};

// The quality figures of one camera image (not the image itself, which is core::CameraFrame).
struct CameraFrameSample {
  NameId camera_id = 0;  // its topic
  std::optional<float> sharpness;
  std::optional<float> entropy;
  std::uint64_t frame_index = 0;
  float timestamp = 0;
};

// Only the presence of samples matters to the detectors.
struct MotionSample {
  float timestamp = 0;
};

struct WheelReading {
  NameId wheel_id = 0;
  float timestamp = 0;
  float velocity = 0;  // m/s, positive forward
};

struct MotorReading {
  NameId motor_id = 0;
  float timestamp = 0;
  float load = 0;
};

struct ThermalReading {
  NameId sensor_id = 0;
  float timestamp = 0;
  float temperature = 0;  // °C
};

struct DetectionResult {
  std::uint64_t frame_index = 0;  // the CameraFrameSample::frame_index it was made in
  float timestamp = 0;
  float confidence = 0;
  float x = 0, y = 0;  // pixels
};

struct PerceptionError {
  float timestamp = 0;
  std::string description;
};

struct MessageTimestamp {
  NameId sensor_id = 0;  // its topic
  float timestamp = 0;
};

// Everything the detectors read about one mission. Built once, then only read.
struct MissionAnalysisData {
  std::string mission_id;
  std::string robot_id;
  // The names every sample below refers to by id.
  NameTable names;
  std::vector<ControlMessage> control_messages;
  std::vector<JointState> joint_states;
  std::vector<CameraFrameSample> camera_frames;
  std::vector<MotionSample> motion_samples;
  std::vector<WheelReading> wheel_readings;
  std::vector<MotorReading> motor_readings;
  std::vector<ThermalReading> thermal_readings;
  std::vector<DetectionResult> detections;
  std::vector<PerceptionError> perception_errors;
  std::vector<MessageTimestamp> message_timestamps;
  float duration_seconds = 0;
  // The Unix time (ns) of second 0 of the time axis, when it is known.
  std::optional<std::int64_t> start_unix_ns;
  // The recording runs on simulation time, so message times were not gathered.
  bool simulation_time = false;
  // Topics named like a sensor whose message type has no clock of its own (event-driven or
  // unknown types): their message times were left out.
  std::vector<std::string> unclocked_topics;
};

}  // namespace vantrel::analyzers
