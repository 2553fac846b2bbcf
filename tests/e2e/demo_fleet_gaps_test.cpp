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

// The demo fleet plants one effect per detector on robot1 and records robot2 with ordinary
// untidiness: gap detection on decoded payloads must report exactly the planted findings.
TEST(DemoFleet, GapDetectionReportsExactlyThePlantedFindings) {
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  const auto generated = run_program({VANTREL_DEMO_GENERATOR, bag});
  ASSERT_EQ(generated.status, 0) << generated.err;

  const auto r = run_vantrel({"analyze", bag, "--detect-gaps", "--decode", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  std::vector<std::string> titles;
  for (const auto& f : report["findings"]) titles.push_back(f["finding_type"]);
  const std::vector<std::string> want = {
      "robot1: Timestamp Reversal",
      "robot1: /robot1/scan Clock Drift",
      "robot1: Motor Efficiency Degradation",
      "robot1: Camera Lens Degradation",
      "robot1: Detection Confidence Degradation (Environmental)",
      "robot1: Actuator Response Time Increasing",
      "robot1: Wheel Slip Asymmetry",
      "robot1: Control Loop Stall",
      "robot1: /robot1/camera/rear/image_raw/compressed Exposure Variability",
      "robot1: Post-Motion Oscillation",
      "robot1: robot1/ambient Thermal Drift",
  };
  EXPECT_EQ(titles, want);
  EXPECT_EQ(report["summary"]["total"], 11);

  // Without --decode the series stay empty and the report is the calibrated one.
  const auto plain = run_vantrel({"analyze", bag, "--detect-gaps"});
  EXPECT_EQ(plain.out, "✅ No reality gaps detected - simulation appears well-calibrated\n\n");
}

}  // namespace
}  // namespace vantrel
