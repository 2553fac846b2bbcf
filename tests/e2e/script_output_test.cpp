// What a script sees through the binary: results alone on standard output, log lines on
// standard error, usage errors with status 2, files written where --output says, sensors told
// by their message types and robots by their namespaces with or without decoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_vantrel;
using testing::slurp;
using testing::TempDir;
using testing::without_log_lines;

// The 1.7 ms fraction gives the start time digits below the second, so the JSON tests can tell an
// exact time from one that was rounded.
constexpr std::int64_t k_t0 = 1'765'800'100'001'700'000;  // 1765800100.0017 s

// Two robots, each with a scan and an odometry topic, and a tf topic that is no sensor data.
std::string write_fleet_bag(const TempDir& dir) {
  // Callers depend on these counts: five messages, four of them sensor data. That makes three
  // lidar frames and one odometry frame, or two events for robot1 (both scans) and two for robot2
  // (scan and odometry). Another message here changes the numbers expected in several tests.
  const std::string path = dir.file("fleet.db3");
  // The writer is a local, so it is destroyed on return, before a caller starts the binary on the
  // same file.
  tools::BagWriter bag(path);
  const auto scan1 = bag.add_topic("/robot1/scan", "sensor_msgs/msg/LaserScan");
  const auto scan2 = bag.add_topic("/robot2/scan", "sensor_msgs/msg/LaserScan");
  const auto odom2 = bag.add_topic("/robot2/odom", "nav_msgs/msg/Odometry");
  const auto tf = bag.add_topic("/tf", "tf2_msgs/msg/TFMessage");
  bag.add_message(scan1, k_t0, 10);
  bag.add_message(scan2, k_t0 + 100'000'000, 10);
  bag.add_message(odom2, k_t0 + 200'000'000, 10);
  bag.add_message(tf, k_t0 + 300'000'000, 10);
  // The odd 123 ns put the last stamp where a double cannot hold it exactly, which lets the info
  // test check the nanosecond fields to the last digit.
  bag.add_message(scan1, k_t0 + 1'000'000'123, 10);
  return path;
}

// Each command's whole standard output must be one JSON document, so a single stray log line there
// would make the parse fail.
TEST(ScriptOutput, JsonOnStandardOutputParsesAndLogLinesAreOnStandardError) {
  TempDir dir;
  const std::string bag = write_fleet_bag(dir);
  struct Case {
    std::vector<std::string> args;
    std::string log_line;  // empty: the command logs nothing
  };
  const Case cases[] = {
      {{"list", bag, "--json"}, " INFO vantrel::cli: Listing topics in: " + bag + "\n"},
      {{"analyze", bag, "--format", "json"}, " INFO vantrel::cli: Analyzing: " + bag + "\n"},
      {{"analyze", bag, "--json"}, " INFO vantrel::cli: Analyzing: " + bag + "\n"},
      {{"analyze", bag, "--detect-gaps", "--format", "json"},
       " INFO vantrel::cli: Detecting reality gaps...\n"},
      {{"replay", bag, "--json"}, " INFO vantrel::cli: Loaded mission with 4 events\n"},
      {{"info", bag, "--json"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto r = run_vantrel(c.args, {});  // NO_COLOR unset: still no colour into a pipe
    EXPECT_EQ(r.status, 0) << r.err;
    // accept returns false on bad input where parse would throw, so the failure message can show
    // the output and the loop goes on to the next case.
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    if (!c.log_line.empty()) {
      // The expected text starts at the space before the level, so whatever stands ahead of it on
      // the line is not compared.
      EXPECT_NE(r.err.find(c.log_line), std::string::npos) << r.err;
    }
    // The escape byte opens every terminal colour code, so its absence shows that the log is plain
    // text.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

TEST(ScriptOutput, QuietVerboseAndVantrelLogChooseTheLogLevel) {
  TempDir dir;
  const std::string bag = write_fleet_bag(dir);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    // Whether a line of that level must appear on standard error; false means it must be absent.
    bool info, debug;
  };
  // Without a flag the level is info, or what VANTREL_LOG says. A flag wins over the variable in
  // both directions: --quiet silences VANTREL_LOG=debug, and --verbose still shows debug lines
  // under VANTREL_LOG=error.
  const Case cases[] = {
      {{"list", bag}, {}, true, false},
      {{"list", bag, "-q"}, {}, false, false},
      {{"list", bag, "--quiet"}, {"VANTREL_LOG=debug"}, false, false},
      {{"list", bag, "-v"}, {}, true, true},
      {{"list", bag, "--verbose"}, {"VANTREL_LOG=error"}, true, true},
      {{"list", bag}, {"VANTREL_LOG=debug"}, true, true},
      {{"list", bag}, {"VANTREL_LOG=warn"}, false, false},
      // Before the subcommand too.
      {{"-q", "list", bag}, {}, false, false},
      {{"--verbose", "list", bag}, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back() + (c.env.empty() ? "" : " " + c.env[0]));
    const auto r = run_vantrel(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The result stays the same at every log level. Frames are summed per sensor kind over both
    // robots, and the tf message is not counted.
    EXPECT_EQ(r.out, "\n📡 Available Sensors:\n  lidar (3 frames)\n  odometry (1 frames)\n");
    // Comparing the search result with the flag checks both directions: a missing line fails, and
    // so does an unwanted one.
    EXPECT_EQ(r.err.find(" INFO ") != std::string::npos, c.info) << r.err;
    EXPECT_EQ(r.err.find("DEBUG ") != std::string::npos, c.debug) << r.err;
  }
  // An unknown level does not stop the command from logging: it warns, names the accepted levels
  // and falls back to info.
  const auto r = run_vantrel({"list", bag}, {"VANTREL_LOG=loud"});
  EXPECT_NE(r.err.find(" WARN vantrel::cli: VANTREL_LOG=loud is not a level (error, warn, info, "
                       "debug, trace); logging at info\n"),
            std::string::npos)
      << r.err;
}

TEST(ScriptOutput, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
  TempDir dir;
  // The bag is a good one, so each failure below must come from the arguments.
  const std::string bag = write_fleet_bag(dir);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A message without a closing newline pins only the start of the error. Format names are
  // case-sensitive, so JSON and HTML are refused. 99999999999999999999 is about 1e20, above the
  // 64-bit unsigned limit of about 1.8e19, and must be refused, not wrapped to some other count.
  const Case cases[] = {
      {{"bogus"},
       "error: 'bogus' is not a vantrel subcommand (the subcommands are replay, compare, analyze, "
       "list, info, cat, view, stats, fleet, help)\n"},
      {{"help", "bogus"}, "error: 'bogus' is not a vantrel subcommand"},
      {{"list", bag, "--json=yes"},
       "error: unexpected value 'yes' for '--json': it is a switch and takes no value\n"},
      {{"analyze", bag, "--detect-gaps=no"},
       "error: unexpected value 'no' for '--detect-gaps': it is a switch and takes no value\n"},
      {{"analyze", bag, "--format", "xml"},
       "error: invalid value 'xml' for '--format <FORMAT>': expected json, text, html\n"},
      {{"analyze", bag, "--format", "JSON"}, "error: invalid value 'JSON' for '--format"},
      {{"analyze", bag, "--format=HTML"}, "error: invalid value 'HTML' for '--format"},
      {{"analyze", bag, "--wheel-radius", "abc"},
       "error: --wheel-radius: invalid value 'abc': expected a positive number of metres\n"},
      {{"analyze", bag, "--wheel-radius", "-1"}, "error: --wheel-radius: invalid value '-1'"},
      {{"analyze", bag, "--wheel-radius", "inf"}, "error: --wheel-radius: invalid value 'inf'"},
      {{"list", bag, "-q", "-v"}, "error: "},
      {{"-q", "list", bag, "-v"}, "error: -q/--quiet and -v/--verbose cannot be given together\n"},
      {{"replay", bag, "--max-frames", "abc"},
       "error: --max-frames: invalid value 'abc': expected a whole number of frames (0 = all)\n"},
      {{"replay", bag, "--max-frames", "-1"}, "error: --max-frames: invalid value '-1'"},
      {{"replay", bag, "--max-frames", "99999999999999999999"},
       "error: --max-frames: invalid value '99999999999999999999'"},
      {{"help", "fleet", "bogus"},
       "error: 'fleet bogus' is not a vantrel subcommand (the fleet subcommands are scan, report, "
       "import)\n"},
      {{"help", "list", "bogus"}, "error: 'list bogus' is not a vantrel subcommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = run_vantrel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the start, so the error must be the
    // first thing on standard error, with no log line ahead of it.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nUsage: vantrel"), std::string::npos) << r.err;
  }
}

// Help has two spellings, `help fleet scan` and `fleet scan --help`, and both must print the same
// text.
TEST(ScriptOutput, HelpNamesTheProgramInEveryUsageLine) {
  const auto top = run_vantrel({"--help"});
  ASSERT_EQ(top.status, 0);
  const auto help = run_vantrel({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, top.out);
  // A subcommand's help is checked only if it is listed here; a nested one is given as two words.
  const std::vector<std::vector<std::string>> subs = {
      {"replay"}, {"compare"},       {"analyze"},         {"list"},           {"info"},
      {"stats"},  {"fleet", "scan"}, {"fleet", "report"}, {"fleet", "import"}};
  for (const auto& sub : subs) {
    const std::string name = sub.size() == 1 ? sub[0] : sub[0] + " " + sub[1];
    SCOPED_TRACE(name);
    // Inside the loop, help is an argument list that hides the result of the same name above.
    std::vector<std::string> help = {"help"}, flag = sub;
    help.insert(help.end(), sub.begin(), sub.end());
    flag.push_back("--help");
    const auto via_help = run_vantrel(help);
    const auto via_flag = run_vantrel(flag);
    EXPECT_EQ(via_help.status, 0);
    EXPECT_EQ(via_help.out, via_flag.out);
    // The space after the name stops a longer word that begins with it from matching.
    EXPECT_NE(via_help.out.find("\nUsage: vantrel " + name + " "), std::string::npos)
        << via_help.out;
  }
  EXPECT_NE(run_vantrel({"list", "--help"}).out.find("-q,--quiet"), std::string::npos);
}

// Each command runs twice, once printing and once with --output, and the two texts must agree once
// the values that change between runs are masked.
TEST(ScriptOutput, OutputSavesWhateverTheCommandPrints) {
  TempDir dir;
  const std::string bag = write_fleet_bag(dir);
  struct Case {
    std::vector<std::string> args;
    std::string saved_line;
    bool with_newline;  // the gap report is printed with one more newline than it is saved
  };
  const Case cases[] = {
      {{"analyze", bag}, "✅ Statistics saved to: ", true},
      {{"analyze", bag, "--format", "html"}, "✅ Statistics saved to: ", true},
      {{"analyze", bag, "--format", "json"}, "✅ Mission JSON saved to: ", true},
      {{"analyze", bag, "--json"}, "✅ Mission JSON saved to: ", true},
      {{"analyze", bag, "--detect-gaps"}, "✅ Gap analysis saved to: ", false},
      {{"analyze", bag, "--detect-gaps", "--format", "json"}, "✅ Gap analysis saved to: ", false},
      {{"analyze", bag, "--detect-gaps", "--format", "html"}, "✅ Gap analysis saved to: ", false},
  };
  // Mission ids, load times and generation stamps differ from run to run.
  const auto stable = [](std::string text) {
    // Each key includes its opening quote, so the "id" key does not match inside "mission_id" and
    // both need an entry. A masked value is not compared at all, so a key added here hides real
    // differences in that field too.
    for (const char* key : {"\"id\": \"", "\"mission_id\": \"", "<code>", "\"timestamp\": \"",
                            "\"name\": \"", "\"created_at\": \"", "\"generated_at\": \""}) {
      // The replacement starts after the key, so `at` stays valid while the text changes length,
      // and at + 1 moves the search past this match.
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const auto start = at + std::string(key).size();
        // The value runs to the next quote or tag: "id": "abc" becomes "id": "*".
        text.replace(start, text.find_first_of("\"<", start) - start, "*");
      }
    }
    // Only the first bracket that opens with 17 is masked, and its closing bracket stays: "
    // (1765800100)" becomes " (*)".
    const auto paren = text.find(" (17");
    if (paren != std::string::npos) text.replace(paren, text.find(')', paren) - paren, " (*");
    return text;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A fresh name per case keeps a file saved by an earlier case from passing for this one's.
    const std::string file = dir.file("out" + std::to_string(n++) + ".txt");
    auto args = c.args;
    const auto printed = run_vantrel(args);
    args.insert(args.end(), {"--output", file});
    const auto saved = run_vantrel(args);
    EXPECT_EQ(saved.status, 0) << saved.err;
    // With --output the result itself no longer goes to standard output, only the line that
    // confirms where it went.
    EXPECT_EQ(saved.out, c.saved_line + file + "\n");
    const std::string content = slurp(file);
    EXPECT_EQ(stable(content + (c.with_newline ? "" : "\n")), stable(printed.out));
  }
  // The folders no/dir do not exist, so the file cannot be created. That is a failed run with
  // status 1, unlike the status 2 of a usage error.
  const std::string missing = dir.file("no/dir/x.html");
  const auto r = run_vantrel({"analyze", bag, "--output", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(without_log_lines(r.err),
            "Error: cannot write " + missing + ": No such file or directory (os error 2)\n");
}

TEST(ScriptOutput, InfoJsonGivesExactTimesAndBadPathsNameEveryAcceptedForm) {
  TempDir dir;
  const std::string bag = write_fleet_bag(dir);
  const auto r = run_vantrel({"info", bag, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"start_unix_sec\": 1765800100.0017,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"start_unix_ns\": 1765800100001700000,"), std::string::npos) << r.out;
  // The start plus 1'000'000'123 ns, matched as text so that no digit is lost in a conversion.
  EXPECT_NE(r.out.find("\"end_unix_ns\": 1765800101001700123,"), std::string::npos) << r.out;
  const auto doc = nlohmann::json::parse(r.out);
  // Doubles of this size are about 2.4e-7 s apart, so the seconds are compared within a
  // microsecond; the 123 ns left out here fall inside that.
  EXPECT_NEAR(doc["data"]["end_unix_sec"].get<double>(), 1765800101.0017, 1e-6);

  const std::string notes = dir.file("notes.txt");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the binary opens it.
  std::ofstream(notes) << "x";
  const auto bad = run_vantrel({"list", notes});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(without_log_lines(bad.err),
            "Error: Invalid format: Expected a .db3, .bag or .mcap file, or a bag folder with "
            "metadata.yaml\n");
}

TEST(ScriptOutput, TheMessageTypeDecidesOverTheTopicName) {
  TempDir dir;
  const std::string path = dir.file("renamed.db3");
  {
    tools::BagWriter bag(path);
    // The first two names speak of a camera or an image, but their types are not sensor data, so
    // they count for nothing. /eye counts as a camera by its type alone. That gives two lidar
    // topics (/points and /lidar_custom), two cameras and one costmap.
    const std::pair<const char*, const char*> topics[] = {
        {"/front_camera/camera_info", "sensor_msgs/msg/CameraInfo"},
        {"/diagnostics/image_pipeline_status", "diagnostic_msgs/msg/DiagnosticArray"},
        {"/robot1/local_costmap/costmap", "nav_msgs/msg/OccupancyGrid"},
        {"/points", "sensor_msgs/msg/PointCloud2"},
        {"/front_camera/image_raw", "sensor_msgs/msg/Image"},
        {"/eye", "sensor_msgs/msg/CompressedImage"},
        {"/lidar_custom", "acme_msgs/msg/Sweep"},  // custom type: the name decides
    };
    std::int64_t t = k_t0;
    for (const auto& [name, type] : topics) {
      const auto id = bag.add_topic(name, type);
      // One message per topic, each 1000 ns after the one before, so every frame count below
      // equals a number of topics.
      bag.add_message(id, t += 1000, 10);
    }
  }
  const auto r = run_vantrel({"list", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n📡 Available Sensors:\n  lidar (2 frames)\n  camera (2 frames)\n"
            "  costmap (1 frames)\n");
  EXPECT_NE(r.err.find("2 messages on 2 topics are not sensor data (/front_camera/camera_info, "
                       "/diagnostics/image_pipeline_status); `vantrel info` lists every topic\n"),
            std::string::npos)
      << r.err;
}

TEST(ScriptOutput, ACommandOnlyBagSaysWhyItShowsNoSensors) {
  TempDir dir;
  if (!std::filesystem::is_directory(testing::recorded_bags() / "neato-fleet")) {
    GTEST_SKIP() << "no recorded bags at " << testing::recorded_bags();
  }
  const std::string bag = testing::copy_recorded("neato-fleet/bag", dir);
  const auto r = run_vantrel({"list", bag});
  // A bag without sensor data is still a successful run, not an error.
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard output says it too, for `-q` and for scripts that read only the result.
  EXPECT_EQ(r.out,
            "\n📡 Available Sensors:\n  No sensor messages (lidar, camera, imu, odometry, costmap); "
            "info lists every topic\n");
  // The count and the first topic are pinned here and the end of the line further down, which
  // leaves the topics between them open.
  EXPECT_NE(r.err.find(" INFO vantrel::adapters::ros2: 11241 messages on 3 topics are not sensor "
                       "data (/robot1/cmd_vel, "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("); `vantrel info` lists every topic\n"), std::string::npos) << r.err;
}

// Robot ids come from topic namespaces without decoding too: the replay's robot filter keeps
// exactly each robot's events, whether or not payloads are decoded.
TEST(ScriptOutput, RobotIdsComeFromNamespacesWithAndWithoutDecoding) {
  TempDir dir;
  const std::string bag = write_fleet_bag(dir);
  struct Case {
    std::string robot;
    int events;
  };
  // robot1 has its two scans, robot2 one scan and one odometry message; the tf message belongs to
  // neither count.
  const Case cases[] = {{"robot1", 2}, {"robot2", 2}};
  for (const auto& c : cases) {
    for (const bool decode : {false, true}) {
      SCOPED_TRACE(c.robot + (decode ? " decoded" : " plain"));
      std::vector<std::string> args = {"replay", bag, "--json", "--robot", c.robot};
      if (decode) args.push_back("--decode");
      const auto r = run_vantrel(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
      // The space before the number keeps a larger count that ends in the same digit, such as 12
      // for 2, from matching.
      EXPECT_NE(r.err.find(" " + std::to_string(c.events) + " events match the filters"),
                std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
}  // namespace vantrel
