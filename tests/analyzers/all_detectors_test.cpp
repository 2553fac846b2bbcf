#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {
namespace {

void add_camera(MissionAnalysisData& data, const std::string& camera, float low, float high) {
  for (std::size_t i = 0; i < 20; ++i) {
    data.camera_frames.push_back({camera, std::nullopt, i % 2 ? high : low,
                                  data.camera_frames.size(), static_cast<float>(i)});
  }
}

void add_thermal_ramp(MissionAnalysisData& data, const std::string& sensor, float start,
                      float rate_per_sec) {
  for (int i = 0; i < 10; ++i) {
    data.thermal_readings.push_back(
        {sensor, static_cast<float>(i), start + rate_per_sec * static_cast<float>(i)});
  }
}

// Series for the sensor, system and coordination detectors that leave the others' results alone:
// their own camera (sharpness only), a command target without joint states, message times.
void add_sensor_and_system_trouble(MissionAnalysisData& data) {
  // A sensor whose interval lengthens by about 15 %, then one stamp that steps back.
  double t = 0;
  const double epsilon = 1.0 / 4096;
  for (int j = 0; j <= 20; ++j) {
    data.message_timestamps.push_back({"imu", static_cast<float>(t)});
    t += 0.125 + (2 * j - 19) * epsilon;
  }
  data.message_timestamps.push_back({"gps", 0.5f});
  // Detection confidence falls from 0.9 to 0.1 in the last frames.
  for (std::uint64_t frame = 0; frame < 50; ++frame) {
    const float c = frame < 45 ? 0.9f : 0.1f;
    data.detections.push_back({1000 + frame, static_cast<float>(frame), c, 320, 240});
  }
  // A lens whose sharpness halves.
  for (std::uint64_t i = 0; i < 10; ++i) {
    CameraFrame f;
    f.camera_id = "lens";
    f.frame_index = 2000 + i;
    f.timestamp = static_cast<float>(i);
    f.sharpness = i < 9 ? 1.0f : 0.5f;
    data.camera_frames.push_back(f);
  }
  // A gripper commanded every 0.125 s with one 2 s stall, after the elbow's last command.
  float c = 10;
  for (int i = 0; i < 30; ++i) {
    data.control_messages.push_back({"gripper", c, 0});
    c += i == 10 ? 2.0f : 0.125f;
  }
}

// An input on which every detector reports.
MissionAnalysisData everything_reports() {
  MissionAnalysisData data;
  data.mission_id = "00000000-0000-4000-8000-000000000000";
  data.robot_id = "unknown";
  // A wrist that swings after each of three stops: post-motion oscillation.
  for (std::size_t i = 0; i < 62; ++i) {
    JointState s{"wrist", static_cast<float>(i) * 0.5f, 0, 0, 0};
    const bool stopping = i == 0 || i == 20 || i == 40;
    if (stopping) s.velocity = 0.5f;
    if (i >= 1 && i <= 60) s.position = i % 2 ? 0.03125f : -0.03125f;
    data.joint_states.push_back(s);
  }
  // An elbow answering ever later: response time increasing.
  for (int i = 0; i < 10; ++i) {
    const float t = static_cast<float>(i);
    const float delay = i == 0 ? 0.0625f : (i == 9 ? 0.9375f : 0.25f);
    data.control_messages.push_back({"elbow", t, 1.0f});
    data.joint_states.push_back({"elbow", t + delay, 0, 0, 0});
  }
  // Wheels faster forward than backward: wheel slip asymmetry.
  data.wheel_readings = {{"left", 0.0f, 1.0f}, {"right", 1.0f, -0.75f}};
  data.motion_samples = {{0.0f}};
  // Motors losing efficiency while the cpu sensor passes 50 °C; both sensors drift.
  for (int i = 0; i < 20; ++i) {
    data.motor_readings.push_back({"drive", static_cast<float>(i), i < 10 ? 10.0f : 20.0f});
  }
  add_thermal_ramp(data, "cpu", 44.0f, 1.25f);
  add_thermal_ramp(data, "ambient", 20.0f, 0.75f);
  // Three cameras whose entropy varies more and more.
  add_camera(data, "left", 4.0f, 5.2f);
  add_camera(data, "rear", 4.0f, 6.0f);
  add_camera(data, "front", 3.0f, 7.0f);
  data.duration_seconds = 60.0f;
  add_sensor_and_system_trouble(data);
  return data;
}

TEST(RealityGapDetector, EveryDetectorReportsInSeverityThenConfidenceOrder) {
  const auto findings = RealityGapDetector::analyze_mission(everything_reports());
  std::vector<std::string> got;
  for (const auto& f : findings) {
    got.push_back(std::string(to_string(f.severity)) + " " + f.finding_type);
  }
  // Nine detectors, fifteen findings; equal severity and confidence keep collection order.
  const std::vector<std::string> want = {
      "CRITICAL Timestamp Reversal",
      "HIGH imu Clock Drift",
      "HIGH Detection Confidence Degradation (Algorithmic)",
      "HIGH front Exposure Variability",
      "MEDIUM Motor Efficiency Degradation",
      "MEDIUM Camera Lens Degradation",
      "MEDIUM Actuator Response Time Increasing",
      "MEDIUM False Positive Rate Elevated",
      "MEDIUM Wheel Slip Asymmetry",
      "MEDIUM cpu Thermal Drift",
      "MEDIUM rear Exposure Variability",
      "LOW Control Loop Stall",
      "LOW Post-Motion Oscillation",
      "LOW ambient Thermal Drift",
      "LOW left Exposure Variability",
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vantrel::analyzers
