/*
 * Exercises the optional steps of the replay command, mostly by running the built binary on small
 * recorded bags and checking its exit status, stdout and stderr. Helpers write synthetic camera
 * frames into a bag inside a temporary directory, so each test owns its input and its exported
 * page. The step tests check which steps run and which one ends the command, and the filter tests
 * compare frame and camera counts in the export summary. Two tests call the library functions
 * directly, to check option parsing and the exact log and console text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bag_writer.hpp"
#include "cli/commands.hpp"
#include "core/format.hpp"
#include "core/logging.hpp"
#include "ros_messages.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::cli {
namespace {

using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

// A 4×2 grey frame of one level, as a serialized Image.
std::vector<std::uint8_t> grey_frame(int level) {
  tools::ros_messages::Image image;
  image.width = 4;
  image.height = 2;
  image.encoding = "mono8";
  // The step is the byte length of one row: 4 pixels of one byte each in mono8. Two such rows give
  // the 8 bytes of data assigned below, so width, height, step and data must change together.
  image.step = 4;
  image.data.assign(8, static_cast<std::uint8_t>(level));
  return tools::ros_messages::image(image);
}

std::string camera_bag(const TempDir& dir) {
  const std::string path = dir.file("steps.db3");
  tools::BagWriter bag(path);
  auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
  // Frames land at 1 s, 2 s and 3 s with grey levels 0, 60 and 120.
  for (int i = 0; i < 3; ++i) bag.add_message(cam, 1'000'000'000LL * (i + 1), grey_frame(60 * i));
  return path;
}

// The optional steps run in a fixed order: dashboard (never fatal), then the camera export, which
// ends the command before the JSON step and the screen.
TEST(ReplaySteps, DashboardThenExportEndsTheCommand) {
  TempDir dir;
  const std::string bag = camera_bag(dir);
  const std::string page = dir.file("timeline.html");
  // No terminal program on PATH: the dashboard fails and the replay goes on.
  const auto r =
      run_vantrel({"replay", bag, "--stats-dashboard", "--export-camera", page, "--json"},
                  {"NO_COLOR=1", "PATH=" + dir.file("empty-bin")});
  // A dashboard that cannot start only produces the two warning lines on stderr; the exit status
  // stays 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("⚠️  Failed to launch stats dashboard: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Continuing with main replay...\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(page));
  // The export is requested together with --json, so a missing "success" key shows that the
  // command stopped after writing the page.
  EXPECT_EQ(r.out.find("\"success\""), std::string::npos) << "the JSON step must not run";
}

// Frames of two robots, one a second from 1 s to 6 s; robot2's camera is known by its type only.
std::string two_robot_camera_bag(const TempDir& dir) {
  const std::string path = dir.file("two.db3");
  tools::BagWriter bag(path);
  const auto cam1 = bag.add_topic("/robot1/camera/image_raw", "sensor_msgs/msg/Image");
  const auto cam2 = bag.add_topic("/robot2/front/color", "sensor_msgs/msg/Image");
  // Both cameras get a frame at each of the six times, 12 messages in all. A time window therefore
  // keeps frames in pairs unless another filter drops one robot.
  for (int i = 0; i < 6; ++i) {
    for (const auto cam : {cam1, cam2})
      bag.add_message(cam, 1'000'000'000LL * (i + 1), grey_frame(40 * i));
  }
  return path;
}

// The camera page shows what the replay's filters keep: frames and cameras alike.
TEST(ReplaySteps, CameraExportFollowsTheFilters) {
  TempDir dir;
  const std::string bag = two_robot_camera_bag(dir);
  struct Case {
    std::vector<std::string> filters;
    std::string want;  // the summary's "(...)" start, or the error
  };
  const Case cases[] = {
      {{}, "(12 of 12 frames, 2 cameras, "},
      {{"--robot", "robot1"}, "(6 of 6 frames, 1 camera, "},
      {{"--start-time", "2", "--end-time", "4"}, "(6 of 6 frames, 2 cameras, "},
      {{"--robot", "robot2", "--start-time", "+4"}, "(2 of 2 frames, 1 camera, "},
      {{"--sensor", "lidar"}, "Error: No events match --sensor lidar"},
      {{"--topic", "/robot2/*"}, "(6 of 6 frames, 1 camera, "},
      {{"--topic", "/robot1/camera/image_raw", "--start-time", "+3"}, "(3 of 3 frames, 1 camera, "},
      {{"--topic", "/robot2/*", "--sensor", "camera"}, "(12 of 12 frames, 2 cameras, "},
  };
  for (const auto& c : cases) {
    const std::string page = dir.file("page.html");
    // Each case reuses the same page path, so the page of the previous case is removed before the
    // run.
    std::filesystem::remove(page);
    std::vector<std::string> args = {"replay", bag, "--export-camera", page};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    const auto r = run_vantrel(args, {"NO_COLOR=1"});
    // The summary goes to stdout on success and the error to stderr on failure, so the status
    // decides which stream is searched.
    const std::string& text = r.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.want), std::string::npos) << c.want << "\n" << r.out << r.err;
  }
  // The robot filter keeps robot1's frames only, and only its strip.
  std::filesystem::remove(dir.file("page.html"));
  const auto r =
      run_vantrel({"replay", bag, "--export-camera", dir.file("page.html"), "--robot", "robot1"});
  // Stops here on failure, because the page read below would be missing and the "not found" check
  // on robot2 would pass for the wrong reason.
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir.file("page.html"));
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("/robot1/camera/image_raw"), std::string::npos);
  EXPECT_EQ(html.find("/robot2/front/color"), std::string::npos);
}

// The demo fleet's two robots carry two cameras each: four strips, two of them robot1's.
TEST(ReplaySteps, DemoFleetExportsFourCameraStrips) {
  TempDir dir;
  const std::string bag = dir.file("demo.db3");
  ASSERT_EQ(testing::run_program({VANTREL_DEMO_GENERATOR, bag, "10"}).status, 0);
  // The leading space in each expected text keeps a larger number from matching: "14 cameras" does
  // not contain " 4 cameras".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, " 4 cameras, "},
      {{"--robot", "robot1"}, " 2 cameras, "},
  };
  for (const auto& [filters, want] : cases) {
    std::vector<std::string> args = {"replay", bag, "--export-camera", dir.file("page.html")};
    args.insert(args.end(), filters.begin(), filters.end());
    const auto r = run_vantrel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  }
}

TEST(ReplaySteps, JsonStepEndsTheCommandWithoutATerminal) {
  TempDir dir;
  const std::string bag = camera_bag(dir);
  const auto r = run_vantrel({"replay", bag, "--json", "--sensor", "camera"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Searching backwards from position 0 is a prefix test: the JSON object must be the very first
  // thing on stdout, with no banner or progress text before it.
  EXPECT_EQ(r.out.rfind("{\n  \"success\": true,", 0), 0u) << r.out;
}

TEST(ReplayCommand, SensorOptionSplitsAtCommasAndTrims) {
  // Empty pieces are kept, so "lidar," gives two entries and ",," gives three. Trimming covers
  // Unicode spaces such as U+00A0 and U+3000 as well as ASCII ones, but leaves the space inside
  // "cost map" and the letter case alone.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"lidar, camera", {"lidar", "camera"}},
      {"LIDAR", {"LIDAR"}},
      {"lidar,", {"lidar", ""}},
      {"", {""}},
      {",,", {"", "", ""}},
      {" \t imu \n", {"imu"}},
      {"\u00a0odometry\u3000, cost map ", {"odometry", "cost map"}},
      {"é,\u2003", {"é", ""}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(parse_sensor_filter(text), want) << text;
  }
}

// Drops everything up to the first space of each line, which is the time stamp. A line without a
// space is kept whole, since npos + 1 wraps to 0.
std::string without_times(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) out += line.substr(line.find(' ') + 1) + "\n";
  return out;
}

TEST(CameraExportStep, LogsWritesAndPrintsWhereThePageIsAndHowToOpenIt) {
  TempDir dir;
  const std::string bag = camera_bag(dir);
  const std::string out = dir.file("time line.html");
  // The mission stays empty: the frames counted below come from the bag, not from this record.
  core::MissionRecord mission;
  std::ostringstream log;
  core::logging::install_for_test(log);
  ::testing::internal::CaptureStdout();
  // The last argument limits the frames, so the three in the bag are reported as "2 of 3 frames".
  auto done = run_camera_export_step(bag, mission, out, 2);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The logger must stop writing to the local stream before that goes out of scope. The
  // replacement is static so that it outlives this test, and its null buffer throws the text away.
  static std::ostream discard(nullptr);
  core::logging::install_for_test(discard);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(without_times(log.str()),
            " INFO vantrel::cli: Exporting camera frames to: " + out + "\n");
  // The size is read from the finished page because it depends on the encoding; the message gives
  // it in units of 1,000,000 bytes with one decimal.
  const auto size = std::filesystem::file_size(out);
  EXPECT_EQ(printed, "✅ Camera frames exported to: " + out + " (2 of 3 frames, 1 camera, " +
                         core::format_fixed(static_cast<double>(size) / 1e6, 1) +
                         " MB)\n📖 Open in browser: xdg-open '" + out + "'\n");
}

}  // namespace
}  // namespace vantrel::cli
