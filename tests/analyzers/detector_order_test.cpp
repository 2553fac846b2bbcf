#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {
namespace {

// One mission that trips the clock-drift, control-loop, lens and detection checks at once.
MissionAnalysisData troubled_mission() {
  MissionAnalysisData data;
  data.mission_id = "00000000-0000-4000-8000-000000000000";
  data.robot_id = "unknown";
  data.duration_seconds = 100.0f;

  // A sensor whose interval lengthens by about 15 %, then one stamp that steps back.
  double t = 0;
  const double epsilon = 1.0 / 4096;
  for (int j = 0; j <= 20; ++j) {
    data.message_timestamps.push_back({"imu", static_cast<float>(t)});
    t += 0.125 + (2 * j - 19) * epsilon;
  }
  data.message_timestamps.push_back({"gps", 0.5f});

  // Detection confidence falls from 0.9 to 0.1 in the last frames: a decline and false positives.
  for (std::uint64_t frame = 0; frame < 50; ++frame) {
    const float c = frame < 45 ? 0.9f : 0.1f;
    data.detections.push_back({frame, static_cast<float>(frame), c, 320, 240});
  }
  // Sharpness halves; the frames share no index with the detections.
  for (std::uint64_t i = 0; i < 10; ++i) {
    CameraFrame f;
    f.camera_id = "front";
    f.frame_index = 1000 + i;
    f.timestamp = static_cast<float>(i);
    f.sharpness = i < 9 ? 1.0f : 0.5f;
    data.camera_frames.push_back(f);
  }
  // Commands every 0.125 s with one 2 s stall.
  float c = 0;
  for (int i = 0; i < 30; ++i) {
    data.control_messages.push_back({"joint", c, 0});
    c += i == 10 ? 2.0f : 0.125f;
  }
  return data;
}

TEST(RealityGapDetector, OrdersFindingsOfSeveralDetectorsBySeverityThenConfidence) {
  const auto findings = RealityGapDetector::analyze_mission(troubled_mission());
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

}  // namespace
}  // namespace vantrel::analyzers
