#include <gtest/gtest.h>

#include <filesystem>

#include "bag_writer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::cli {
namespace {

using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

std::string camera_bag(const TempDir& dir) {
  const std::string path = dir.file("steps.db3");
  tools::BagWriter bag(path);
  auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
  for (int i = 0; i < 3; ++i) bag.add_message(cam, 1'000'000'000LL * (i + 1), 8);
  return path;
}

// The optional steps run in a fixed order: dashboard (never fatal), then the camera export, which
// ends the command before the JSON step and the screen.
TEST(ReplaySteps, DashboardThenExportEndsTheCommand) {
  TempDir dir;
  const std::string bag = camera_bag(dir);
  const std::string page = dir.file("timeline.html");
  // No terminal program on PATH: the dashboard fails and the replay goes on.
  const auto r = run_vantrel({"replay", bag, "--stats-dashboard", "--export-camera", page, "--json"},
                             {"NO_COLOR=1", "PATH=" + dir.file("empty-bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("⚠️  Failed to launch stats dashboard: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Continuing with main replay...\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(page));
  EXPECT_EQ(r.out.find("\"success\""), std::string::npos) << "the JSON step must not run";
}

TEST(ReplaySteps, JsonStepEndsTheCommandWithoutATerminal) {
  TempDir dir;
  const std::string bag = camera_bag(dir);
  const auto r = run_vantrel({"replay", bag, "--json", "--sensor", "camera"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_log_lines(r.out).rfind("{\n  \"success\": true,", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vantrel::cli
