#include "analyzers/all_detectors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::analyzers {
namespace {

RealityGapFinding finding(const char* title, Severity s, float confidence) {
  RealityGapFinding f;
  f.finding_type = title;
  f.severity = s;
  f.confidence = confidence;
  return f;
}

std::vector<std::string> titles(const std::vector<RealityGapFinding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.finding_type);
  return out;
}

void add_camera(MissionAnalysisData& data, const std::string& camera, float low, float high) {
  for (std::size_t i = 0; i < 20; ++i) {
    data.camera_frames.push_back({data.names.id(camera), std::nullopt, i % 2 ? high : low,
                                  data.camera_frames.size(), static_cast<float>(i)});
  }
}

void add_thermal_ramp(MissionAnalysisData& data, const std::string& sensor, float start,
                      float rate_per_sec) {
  for (int i = 0; i < 10; ++i) {
    data.thermal_readings.push_back({data.names.id(sensor), static_cast<float>(i),
                                     start + rate_per_sec * static_cast<float>(i)});
  }
}

// Series for the sensor, system and coordination detectors: a sensor whose interval lengthens
// by about 15 %, then one stamp that steps back; detection confidence falling from 0.9 to 0.1 in
// the last frames (indices from `first_detection_frame`); a lens `camera` whose sharpness halves
// (frame indices from `first_lens_frame`, none shared with the detections); commands to `target`
// every 0.125 s from `first_command` with one 2 s stall.
void add_sensor_and_system_trouble(MissionAnalysisData& data, std::uint64_t first_detection_frame,
                                   std::uint64_t first_lens_frame, const std::string& camera,
                                   const std::string& target, float first_command) {
  double t = 0;
  const double epsilon = 1.0 / 4096;
  for (int j = 0; j <= 20; ++j) {
    data.message_timestamps.push_back({data.names.id("imu"), static_cast<float>(t)});
    t += 0.125 + (2 * j - 19) * epsilon;
  }
  data.message_timestamps.push_back({data.names.id("gps"), 0.5f});
  for (std::uint64_t frame = 0; frame < 50; ++frame) {
    const float c = frame < 45 ? 0.9f : 0.1f;
    data.detections.push_back(
        {first_detection_frame + frame, static_cast<float>(frame), c, 320, 240});
  }
  for (std::uint64_t i = 0; i < 10; ++i) {
    CameraFrameSample f;
    f.camera_id = data.names.id(camera);
    f.frame_index = first_lens_frame + i;
    f.timestamp = static_cast<float>(i);
    f.sharpness = i < 9 ? 1.0f : 0.5f;
    data.camera_frames.push_back(f);
  }
  float c = first_command;
  for (int i = 0; i < 30; ++i) {
    data.control_messages.push_back({data.names.id(target), c, 0});
    c += i == 10 ? 2.0f : 0.125f;
  }
}

// One mission that trips the clock-drift, control-loop, lens and detection checks at once.
MissionAnalysisData troubled_mission() {
  MissionAnalysisData data;
  data.mission_id = "00000000-0000-4000-8000-000000000000";
  data.robot_id = "unknown";
  data.duration_seconds = 100.0f;
  add_sensor_and_system_trouble(data, 0, 1000, "front", "joint", 0.0f);
  return data;
}

// An input on which every detector reports.
MissionAnalysisData everything_reports() {
  MissionAnalysisData data;
  data.mission_id = "00000000-0000-4000-8000-000000000000";
  data.robot_id = "unknown";
  // A wrist that swings after each of three stops: post-motion oscillation.
  for (std::size_t i = 0; i < 62; ++i) {
    JointState s{data.names.id("wrist"), static_cast<float>(i) * 0.5f, 0, 0, 0};
    const bool stopping = i == 0 || i == 20 || i == 40;
    if (stopping) s.velocity = 0.5f;
    if (i >= 1 && i <= 60) s.position = i % 2 ? 0.03125f : -0.03125f;
    data.joint_states.push_back(s);
  }
  // An elbow answering ever later: response time increasing.
  for (int i = 0; i < 10; ++i) {
    const float t = static_cast<float>(i);
    const float delay = i == 0 ? 0.0625f : (i == 9 ? 0.9375f : 0.25f);
    data.control_messages.push_back({data.names.id("elbow"), t, 1.0f});
    data.joint_states.push_back({data.names.id("elbow"), t + delay, 0, 0, 0});
  }
  // Wheels faster forward than backward: wheel slip asymmetry.
  data.wheel_readings = {{data.names.id("left"), 0.0f, 1.0f},
                         {data.names.id("right"), 1.0f, -0.75f}};
  data.motion_samples = {{0.0f}};
  // Motors losing efficiency while the cpu sensor passes 50 °C; both sensors drift.
  for (int i = 0; i < 20; ++i) {
    data.motor_readings.push_back(
        {data.names.id("drive"), static_cast<float>(i), i < 10 ? 10.0f : 20.0f});
  }
  add_thermal_ramp(data, "cpu", 44.0f, 1.25f);
  add_thermal_ramp(data, "ambient", 20.0f, 0.75f);
  // Three cameras whose entropy varies more and more.
  add_camera(data, "left", 4.0f, 5.2f);
  add_camera(data, "rear", 4.0f, 6.0f);
  add_camera(data, "front", 3.0f, 7.0f);
  data.duration_seconds = 60.0f;
  // The gripper's commands come after the elbow's last one.
  add_sensor_and_system_trouble(data, 1000, 2000, "lens", "gripper", 10.0f);
  return data;
}

TEST(DetectAll, EmptyInputGivesNoFindings) {
  MissionAnalysisData data;
  data.mission_id = "m";
  data.robot_id = "unknown";
  EXPECT_TRUE(detect_all(data).empty());
}

TEST(DetectAll, EveryDetectorReportsInSeverityThenConfidenceOrder) {
  const auto findings = detect_all(everything_reports());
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
      "MEDIUM drive Motor Efficiency Degradation",
      "MEDIUM lens Camera Lens Degradation",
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

TEST(DetectAll, OrdersFindingsOfSeveralDetectorsBySeverityThenConfidence) {
  const auto findings = detect_all(troubled_mission());
  std::vector<std::string> got;
  for (const auto& f : findings) {
    got.push_back(f.finding_type + " " + std::string(to_string(f.severity)));
  }
  // Collected as lens, decline, false positives, drift, reversal, stall.
  const std::vector<std::string> want = {
      "Timestamp Reversal CRITICAL",
      "imu Clock Drift HIGH",
      "Detection Confidence Degradation (Algorithmic) HIGH",
      "Camera Lens Degradation MEDIUM",
      "False Positive Rate Elevated MEDIUM",
      "Control Loop Stall LOW",
  };
  EXPECT_EQ(got, want);
}

TEST(OrderFindings, SeverityThenConfidenceStable) {
  struct Case {
    const char* name;
    std::vector<RealityGapFinding> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"higher confidence first",
       {finding("a", Severity::High, 0.9f), finding("b", Severity::High, 0.99f)},
       {"b", "a"}},
      {"severity beats confidence",
       {finding("m", Severity::Medium, 0.99f), finding("h", Severity::High, 0.5f)},
       {"h", "m"}},
      {"ties keep collection order",
       {finding("physical", Severity::Critical, 0.8f), finding("system", Severity::Critical, 0.8f),
        finding("low", Severity::Low, 1.0f)},
       {"physical", "system", "low"}},
      {"NaN confidence keeps its place",
       {finding("n", Severity::High, NAN), finding("x", Severity::High, 0.7f)},
       {"n", "x"}},
      // A NaN stands between two comparable findings: neither passes it.
      {"NaN blocks what it cannot be compared with",
       {finding("x", Severity::High, 0.5f), finding("n", Severity::High, NAN),
        finding("y", Severity::High, 0.9f), finding("c", Severity::Critical, 0.1f)},
       {"c", "x", "n", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = c.in;
    order_findings(fs);
    EXPECT_EQ(titles(fs), c.want);
  }
  EXPECT_GT(Severity::Critical, Severity::High);
  EXPECT_GT(Severity::Medium, Severity::Low);
}

}  // namespace
}  // namespace vantrel::analyzers
