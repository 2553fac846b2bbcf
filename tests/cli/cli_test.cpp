/*
 * Tests the command line at two levels. The Args tests call args::parse directly and look at the
 * parsed command or the exit status. The Binary tests run the built program on small bags and
 * compare its exit status, stdout and stderr. Results belong on stdout and log lines on stderr, so
 * several checks look at one stream or strip the log lines first. Usage errors exit with 2,
 * failures while working on a bag with 1.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "bag_writer.hpp"
#include "cli/args.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::cli {
namespace {

using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

// A small mission: 3 scans over 2.9 s, 2 camera frames, a pose and some tf.
std::string write_small_bag(const TempDir& dir, const std::string& name = "run_42.db3") {
  // The tests below rely on these exact numbers: seven messages, of which the /tf one gives no
  // event, so six events.
  const std::string path = dir.file(name);
  tools::BagWriter bag(path);
  auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
  auto pose = bag.add_topic("/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped");
  auto tf = bag.add_topic("/tf", "tf2_msgs/msg/TFMessage");
  // Nanoseconds since the epoch, so 2'900'000'000 further on is the 2.9 s between the first and
  // last scan.
  const std::int64_t t0 = 1'700'000'000'000'000'000;
  bag.add_message(scan, t0, 10);
  bag.add_message(cam, t0 + 100'000'000, 10);
  bag.add_message(tf, t0 + 150'000'000, 10);
  bag.add_message(scan, t0 + 1'000'000'000, 10);
  bag.add_message(pose, t0 + 1'500'000'000, 10);
  bag.add_message(cam, t0 + 2'000'000'000, 10);
  bag.add_message(scan, t0 + 2'900'000'000, 10);
  return path;
}

TEST(Args, ParsesEveryOptionOfEveryCommand) {
  std::ostringstream out, err;
  auto parsed = args::parse(
      {"vantrel", "replay", "b.db3", "-s", "lidar,camera", "--start-time", "+10", "--end-time",
       "1:30", "-r", "r1", "--json", "--export-camera", "o.html", "--stats-dashboard"},
      out, err);
  ASSERT_TRUE(std::holds_alternative<args::Cli>(parsed)) << err.str();
  // r refers into parsed. The next parse assigns to parsed, so r must not be used after that.
  const auto& r = std::get<args::Replay>(std::get<args::Cli>(parsed).command);
  EXPECT_EQ(r.bag_file, "b.db3");
  EXPECT_EQ(r.sensor, "lidar,camera");
  EXPECT_EQ(r.robot, "r1");
  EXPECT_TRUE(r.json && r.stats_dashboard);
  EXPECT_EQ(r.export_camera, "o.html");

  parsed = args::parse(
      {"vantrel", "analyze", "b.db3", "--detect-gaps", "--detail", "--output", "r.html", "--json"},
      out, err);
  const auto& a = std::get<args::Analyze>(std::get<args::Cli>(parsed).command);
  // --json sets its own flag and leaves format at its default, so code that picks the output has
  // to look at both.
  EXPECT_EQ(a.format, "text");
  EXPECT_TRUE(a.detect_gaps && a.detail && a.json);
  EXPECT_EQ(a.output, "r.html");
}

TEST(Args, UsageErrorsExitWithTwo) {
  // In turn: an unknown command, a missing bag, an unknown option, an option without its value,
  // two options given twice, an option before the command, one bag where two are needed, and an
  // argument that isn't valid UTF-8.
  const std::vector<std::vector<std::string>> cases = {
      {"vantrel", "frobnicate"},
      {"vantrel", "list"},
      {"vantrel", "list", "a.db3", "--bogus"},
      {"vantrel", "analyze", "a.db3", "--format"},
      {"vantrel", "analyze", "a.db3", "--format", "json", "--format", "text"},
      {"vantrel", "list", "a.db3", "--json", "--json"},
      {"vantrel", "--json", "list", "a.db3"},
      {"vantrel", "compare", "a.db3"},
      {"vantrel", "list", "a\xff.db3"},
  };
  for (const auto& argv : cases) {
    // New streams for each case, or the text of an earlier error would satisfy the checks of a
    // later one.
    std::ostringstream out, err;
    auto parsed = args::parse(argv, out, err);
    ASSERT_TRUE(std::holds_alternative<args::Exit>(parsed)) << argv.back();
    EXPECT_EQ(std::get<args::Exit>(parsed).status, 2) << argv.back();
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("Usage: vantrel"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("--help"), std::string::npos) << err.str();
  }
}

TEST(Binary, HelpVersionAndNoArguments) {
  auto r = run_vantrel({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Vantrel 2.9.1\n");
  r = run_vantrel({"-V"});
  EXPECT_EQ(r.out, "Vantrel 2.9.1\n");

  // Without arguments the help counts as an error: it goes to stderr with status 2, while --help
  // below prints to stdout and succeeds.
  r = run_vantrel({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Time-travel debugger for robot fleets"), std::string::npos);

  r = run_vantrel({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* sub : {"replay", "compare", "analyze", "list"}) {
    EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
  }
  r = run_vantrel({"help", "analyze"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Output as JSON (for AI-agent integration) [DEPRECATED: use --format json]"),
            std::string::npos)
      << r.out;
  r = run_vantrel({"replay", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"SENSORS", "TIMESTAMP", "ROBOT_ID", "OUTPUT_FILE", "BAG_FILE",
                           "Launch stats dashboard in a separate terminal window",
                           "(comma-separated: lidar,camera,imu,odometry,costmap)",
                           "Path to the bag file (.db3, .mcap or .bag file, or bag folder)"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  r = run_vantrel({"analyze", "--bogus", "x.db3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST(Binary, ListAnalyzeAndCompareText) {
  TempDir dir;
  const std::string bag = write_small_bag(dir);

  auto r = run_vantrel({"list", bag});
  EXPECT_EQ(r.status, 0) << r.err;
  // The pose and tf messages don't appear, since list shows sensors only; analyze below does count
  // the pose.
  EXPECT_EQ(r.out, "\n📡 Available Sensors:\n  lidar (3 frames)\n  camera (2 frames)\n");
  EXPECT_NE(r.err.find(" INFO vantrel::cli: Listing topics in: " + bag + "\n"), std::string::npos);
  // find gives the first match, so this holds only if the log line opens stderr. " INFO
  // vantrel::cli: " takes 20 characters, which leaves 28 for what comes before it, so the stamp
  // must have a fixed width.
  EXPECT_EQ(r.err.find("Listing topics"), 48u);  // after the time stamp and level

  r = run_vantrel({"analyze", bag, "--format", "html"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Asking for html without --detect-gaps is not an error: the program warns on stderr, prints the
  // text statistics and exits with 0.
  EXPECT_NE(r.err.find(" WARN vantrel::cli: --format html makes a page only with --detect-gaps; "
                       "writing the text statistics\n"),
            std::string::npos)
      << r.err;
  const std::string stats = r.out;
  EXPECT_NE(stats.find("\n📊 Mission Analysis: run_42 ("), std::string::npos) << stats;
  // The 2.9 s from first to last event are cut to whole seconds, giving 2s and not 3s. The total
  // is 6 because the /tf message is left out.
  EXPECT_NE(
      stats.find(")\n━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\nTotal events: 6\nDuration: 2s\n\n"
                 "Event types:\n  lidar_scan: 3\n  camera_frame: 2\n  robot_pose: 1\n"),
      std::string::npos)
      << stats;
  EXPECT_NE(r.err.find("INFO vantrel::cli: Analyzing: " + bag), std::string::npos);

  // compare fails on a missing bag (it used to print a placeholder and succeed); the log line
  // stays, on whichever stream carries the log.
  r = run_vantrel({"compare", dir.file("nope1.db3"), dir.file("nope2.db3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_log_lines(r.out), "");
  EXPECT_NE(
      (r.out + r.err).find("Comparing: " + dir.file("nope1.db3") + " vs " + dir.file("nope2.db3")),
      std::string::npos);
}

TEST(Binary, EmptyMissionAndErrors) {
  TempDir dir;
  const std::string bag = dir.file("quiet.db3");
  {
    tools::BagWriter b(bag);
    auto tf = b.add_topic("/tf", "tf2_msgs/msg/TFMessage");
    b.add_topic("/rosout", "rcl_interfaces/msg/Log");
    // A bag with a message but without events, which is a valid, empty mission and not an error.
    b.add_message(tf, 1, 1);
  }
  auto r = run_vantrel({"analyze", bag});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Total events: 0\n\nEvent types:\n"), std::string::npos);
  // With no events there is no first and last time, so the Duration line is left out altogether.
  EXPECT_EQ(r.out.find("Duration"), std::string::npos);
  for (const char* quiet : {"", "-q"}) {
    // The first pass must leave the option out; handing it over as an empty string would add a
    // real, empty argument. Both passes expect the same text, so -q doesn't silence the result.
    r = run_vantrel(*quiet ? std::vector<std::string>{"list", bag, quiet}
                           : std::vector<std::string>{"list", bag});
    EXPECT_EQ(r.out,
              "\n📡 Available Sensors:\n  No sensor messages (lidar, camera, imu, odometry, "
              "costmap); info lists every topic\n");
  }

  r = run_vantrel({"list", dir.file("missing.db3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_log_lines(r.err),
            "Error: Failed to read file: Bag file not found: " + dir.file("missing.db3") + "\n");

  // A folder is read as a bag folder; one without any bag in it is refused.
  std::filesystem::create_directory(dir.file("empty"));
  // The trailing slash is part of the test: the path must still be taken for a folder.
  r = run_vantrel({"analyze", dir.file("empty") + "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      without_log_lines(r.err),
      "Error: Invalid format: Expected a bag folder with metadata.yaml, .db3 or .mcap files\n");
}

TEST(Binary, LogLinesAreColouredOnlyOnATerminalWithoutNoColor) {
  TempDir dir;
  const std::string bag = write_small_bag(dir);
  // Into a pipe: never, whatever NO_COLOR says.
  for (const auto& env : std::vector<std::vector<std::string>>{{}, {"NO_COLOR="}}) {
    auto r = run_vantrel({"list", bag}, env);
    EXPECT_NE(r.err.find(" INFO vantrel::cli: Listing topics in: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << r.out;
  }
  // Placed after the pipe checks so that these run even where script is not installed.
  if (!testing::on_path("script")) GTEST_SKIP() << "script(1) is not installed";
  // On a terminal (script gives the command one): coloured unless NO_COLOR is set.
  struct Case {
    std::string no_color;
    bool coloured;
  };
  // An empty NO_COLOR counts as not set, so the first case still expects colour; the value 1 turns
  // it off.
  for (const Case& c : {Case{"", true}, Case{"1", false}}) {
    // The command passes through two shells, the one of run_shell and the one script starts for
    // -c, so it is quoted twice. -e hands on the program's exit status, which the status check
    // needs, and /dev/null takes the recording.
    const auto r = testing::run_shell("NO_COLOR=" + c.no_color + " script -qec " +
                                      testing::shell_quote(testing::shell_quote(VANTREL_BINARY) +
                                                           " list " + testing::shell_quote(bag)) +
                                      " /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Listing topics in: "), std::string::npos) << r.out;
    // The log is looked for in stdout here because the terminal merges the program's two streams
    // and script copies them to its own stdout.
    EXPECT_EQ(r.out.find("\x1b[32m INFO") != std::string::npos, c.coloured) << r.out;
  }
}

}  // namespace
}  // namespace vantrel::cli
