#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::analyzers {

// ---- Analysis input: typed series, each in recording order, times in seconds on one axis. ----

struct ControlMessage {
  std::string target;  // joint or actuator, equal to JointState::joint_name
  float timestamp = 0;
  float command_value = 0;
};

struct JointState {
  std::string joint_name;
  float timestamp = 0;
  float position = 0;  // rad
  float velocity = 0;  // rad/s
  float effort = 0;
};

// The quality figures of one camera image (not the image itself, which is core::CameraFrame).
struct CameraFrameSample {
  std::string camera_id;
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
  std::string wheel_id;
  float timestamp = 0;
  float velocity = 0;  // m/s, positive forward
};

struct MotorReading {
  std::string motor_id;
  float timestamp = 0;
  float load = 0;
};

struct ThermalReading {
  std::string sensor_id;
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
  std::string sensor_id;
  float timestamp = 0;
};

// Everything the detectors read about one mission. Built once, then only read.
struct MissionAnalysisData {
  std::string mission_id;
  std::string robot_id;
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
