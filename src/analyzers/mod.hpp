#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::analyzers {

// How serious a gap is; ordered Low < Medium < High < Critical.
enum class Severity { Low = 0, Medium = 1, High = 2, Critical = 3 };
// "LOW", "MEDIUM", "HIGH", "CRITICAL".
std::string_view to_string(Severity s);

// The part of the robot/world model a gap belongs to. No order is implied.
enum class RealityDomain { Physical, Sensor, Environmental, System, Coordination };
// "Physical", "Sensor", "Environmental", "System", "Coordination".
std::string_view to_string(RealityDomain d);

// One observation behind a finding.
struct Evidence {
  std::string evidence_type;  // lower snake case, e.g. "timestamp_reversals"
  float value = 0;
  float timestamp = 0;  // seconds on the mission's time axis (carried, never printed)
  float confidence = 0;  // 0..1
};

// One sim-to-real discrepancy found by a detector. Built whole by the detector, never edited.
struct RealityGapFinding {
  RealityDomain domain = RealityDomain::Physical;
  std::string category;
  std::string finding_type;  // the headline, e.g. "Timestamp Reversal"
  Severity severity = Severity::Low;
  float confidence = 0;         // 0..1
  float reality_gap_score = 0;  // 0..1
  std::string description;
  std::vector<Evidence> evidence;
  // Named numbers; inserting a key again replaces its value. Iterates in key order.
  std::map<std::string, float> metrics;
  std::string sim_recreation;
  std::string remediation;
  std::optional<float> timestamp;  // where the detector located the effect; shown by no report
};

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

struct CameraFrame {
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
  std::uint64_t frame_index = 0;  // the CameraFrame::frame_index it was made in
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
  std::vector<CameraFrame> camera_frames;
  std::vector<MotionSample> motion_samples;
  std::vector<WheelReading> wheel_readings;
  std::vector<MotorReading> motor_readings;
  std::vector<ThermalReading> thermal_readings;
  std::vector<DetectionResult> detections;
  std::vector<PerceptionError> perception_errors;
  std::vector<MessageTimestamp> message_timestamps;
  float duration_seconds = 0;
};

// A detector or domain analyzer: examines the data and returns zero or more findings. Never
// fails; thin data gives an empty list.
class GapDetector {
 public:
  virtual ~GapDetector() = default;
  virtual std::vector<RealityGapFinding> analyze(const MissionAnalysisData& data) const = 0;
};

// Runs every detector in its fixed order and orders the findings by severity, then confidence.
struct RealityGapDetector {
  static std::vector<RealityGapFinding> analyze_mission(const MissionAnalysisData& data);
};

// Stable sort: higher severity first, then higher confidence; NaN confidences compare equal.
void order_findings(std::vector<RealityGapFinding>& findings);

// Moves every finding of `from` to the end of `to`, keeping their order.
void append_findings(std::vector<RealityGapFinding>& to, std::vector<RealityGapFinding>&& from);

}  // namespace vantrel::analyzers
