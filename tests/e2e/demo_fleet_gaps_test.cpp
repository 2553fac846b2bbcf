#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_program;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

std::vector<std::string> titles_of(const nlohmann::json& report) {
  std::vector<std::string> titles;
  for (const auto& f : report["findings"]) titles.push_back(f["finding_type"]);
  return titles;
}

// The demo fleet plants one effect per detector on robot1 and records robot2 with ordinary
// untidiness: gap detection on decoded payloads must report exactly the planted findings.
TEST(DemoFleet, GapDetectionReportsExactlyThePlantedFindings) {
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  const auto generated = run_program({VANTREL_DEMO_GENERATOR, bag});
  ASSERT_EQ(generated.status, 0) << generated.err;

  const auto r = run_vantrel({"analyze", bag, "--detect-gaps", "--decode", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(without_log_lines(r.out));
  const std::vector<std::string> titles = titles_of(report);
  const std::vector<std::string> want = {
      "robot1: Timestamp Reversal",
      "robot1: /robot1/scan Clock Drift",
      "robot1: arm_shoulder Motor Efficiency Degradation",
      "robot1: wheel_left_joint Motor Efficiency Degradation",
      "robot1: wheel_right_joint Motor Efficiency Degradation",
      "robot1: /robot1/camera/front/image_raw/compressed Camera Lens Degradation",
      "robot1: Detection Confidence Degradation (Environmental)",
      "robot1: Actuator Response Time Increasing",
      "robot1: Wheel Slip Asymmetry",
      "robot1: Control Loop Stall",
      "robot1: /robot1/camera/rear/image_raw/compressed Exposure Variability",
      "robot1: Post-Motion Oscillation",
      "robot1: robot1/ambient Thermal Drift",
  };
  EXPECT_EQ(titles, want);
  EXPECT_EQ(report["summary"]["total"], 13);

  // Without --decode the detectors read the same recorded series.
  const auto plain = run_vantrel({"analyze", bag, "--detect-gaps", "--format", "json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(titles_of(nlohmann::json::parse(without_log_lines(plain.out))), want);
}

// The same fleet written as a ROS 1 bag (lz4 chunks, ROS 1 payloads and type names) is the same
// mission: the same findings with the same metrics, and `compare` finds the same topics.
TEST(DemoFleet, TheRos1TwinGivesTheSameFindings) {
  TempDir dir;
  const std::string db3 = dir.file("fleet.db3"), ros1 = dir.file("fleet.bag");
  ASSERT_EQ(run_program({VANTREL_DEMO_GENERATOR, db3, "40"}).status, 0);
  const auto generated = run_program({VANTREL_DEMO_GENERATOR, "--format", "ros1", ros1, "40"});
  ASSERT_EQ(generated.status, 0) << generated.err;

  const auto findings = [](const std::string& bag) {
    const auto r = run_vantrel({"analyze", bag, "--detect-gaps", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("⚠"), std::string::npos) << r.err;
    auto found = nlohmann::json::parse(without_log_lines(r.out))["findings"];
    for (auto& f : found) {
      f.erase("replay");  // both name the bag file
      f.erase("view");
    }
    return found;
  };
  const auto from_db3 = findings(db3);
  EXPECT_FALSE(from_db3.empty());
  EXPECT_EQ(findings(ros1), from_db3);

  const auto compared = run_vantrel({"compare", db3, ros1, "--format", "json"});
  ASSERT_EQ(compared.status, 0) << compared.err;
  const auto report = nlohmann::json::parse(without_log_lines(compared.out))["data"];
  EXPECT_EQ(report["b"]["storage"], "ros1");
  EXPECT_FALSE(report["topics"].empty());
  for (const auto& t : report["topics"]) {
    EXPECT_EQ(t["type_a"], t["type_b"]) << t["topic"];
    EXPECT_EQ(t["a"], t["b"]) << t["topic"];
  }
}

}  // namespace
}  // namespace vantrel
