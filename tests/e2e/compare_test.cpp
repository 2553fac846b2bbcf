/*
 * Runs the comparison command as a separate process on pairs of recordings and checks its exit
 * status and its JSON, text and HTML output. Many inputs are small bags written on the spot with
 * known counts and periods, so expected totals and rates can be worked out by hand; others come
 * from the demo generator or from recorded bags. JSON results pass through a helper that strips
 * log lines before parsing, and lookups by topic name then pick the rows to check. The browser
 * tests load the saved page and skip themselves when what they need is not installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bag_writer.hpp"
#include "support/browser_pages.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

constexpr std::int64_t k_ms = 1'000'000;
// Bags start at 2023-11-14 22:13:20 UTC, which the error text for a window outside the mission
// repeats.
constexpr std::int64_t k_start_ns = 1'700'000'000'000'000'000;

// The JSON document of a run, wherever the log lines went: from its first line that opens an
// object to the end of standard output.
nlohmann::json json_of(const testing::RunResult& r) {
  const std::string out = without_log_lines(r.out);
  // A brace at the very start is taken as it is; otherwise the document begins after a newline,
  // and the newline kept by substr is whitespace to the parser. With no such brace the whole text
  // is parsed, so stray output throws here instead of being hidden.
  const std::size_t line = out.rfind('{', 0) == 0 ? 0 : out.find("\n{");
  return nlohmann::json::parse(line == std::string::npos ? out : out.substr(line));
}

// count messages are written period_ms apart, which fixes both the rate and the length of the
// topic: 50 at 100 ms span 4.9 s.
struct TopicSpec {
  std::string name, type;
  int count;
  std::int64_t period_ms;
};

// Topics are written one after another, each from the same start time, so the order of insertion
// is not the order of time. An empty list gives a bag with no topics, which the tests use as an
// edge case.
std::string write_bag(const TempDir& dir, const std::string& name,
                      const std::vector<TopicSpec>& topics) {
  const std::string path = dir.file(name);
  tools::BagWriter bag(path);
  for (const TopicSpec& t : topics) {
    const auto id = bag.add_topic(t.name, t.type);
    for (int i = 0; i < t.count; ++i) {
      bag.add_message(id, k_start_ns + i * t.period_ms * k_ms, std::size_t{8});
    }
  }
  bag.finish();
  return path;
}

// Keeps the report's order, so comparing the result with a list also checks the order of the
// findings.
std::vector<std::string> titles(const nlohmann::json& group) {
  std::vector<std::string> out;
  for (const auto& f : group) out.push_back(f["title"]);
  return out;
}

// Returns a pointer into data, which must outlive it, or null when no row has that name. Callers
// assert on null before they read the row.
const nlohmann::json* topic_row(const nlohmann::json& data, const std::string& name) {
  for (const auto& t : data["topics"]) {
    if (t["topic"] == name) return &t;
  }
  return nullptr;
}

TEST(Compare, EdgeCasesOfTwoSmallBags) {
  TempDir dir;
  const std::string base = write_bag(dir, "base.db3",
                                     {{"/scan", "sensor_msgs/msg/LaserScan", 50, 100},
                                      {"/status", "std_msgs/msg/String", 10, 1000},
                                      {"/shared", "std_msgs/msg/String", 20, 100}});
  const std::string other = write_bag(dir, "other.db3",
                                      {{"/scan", "sensor_msgs/msg/LaserScan", 50, 100},
                                       {"/extra", "std_msgs/msg/String", 5, 100},
                                       {"/shared", "std_msgs/msg/Int32", 20, 100}});
  const std::string empty = write_bag(dir, "empty.db3", {});

  struct Case {
    const char* name;
    std::string a, b;
    std::vector<std::pair<std::string, std::vector<std::string>>> marks;  // topic → marks
    std::uint64_t messages_a, messages_b;
  };
  // Totals follow from the counts: A has 50 + 10 + 20 = 80 messages and B has 50 + 5 + 20 = 75.
  // /scan is equal on both sides and must carry no mark.
  const Case cases[] = {
      {"a topic on one side only and a type that differs",
       base,
       other,
       {{"/status", {"only in A"}},
        {"/extra", {"only in B"}},
        {"/shared", {"type"}},
        {"/scan", {}}},
       80,
       75},
      {"an empty bag on one side", base, empty, {{"/scan", {"only in A"}}}, 80, 0},
      {"an empty bag against itself", empty, empty, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_vantrel({"compare", c.a, c.b, "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = json_of(r);
    EXPECT_TRUE(doc["success"]);
    const auto& data = doc["data"];
    EXPECT_EQ(data["a"]["messages"], c.messages_a);
    EXPECT_EQ(data["b"]["messages"], c.messages_b);
    for (const auto& [topic, want] : c.marks) {
      const auto* row = topic_row(data, topic);
      ASSERT_NE(row, nullptr) << topic;
      EXPECT_EQ((*row)["marks"].get<std::vector<std::string>>(), want) << topic;
    }
    // A difference is expected when a case lists marks or unequal totals; the empty bag against
    // itself has neither.
    EXPECT_EQ(data["has_differences"], !c.marks.empty() || c.messages_a != c.messages_b);
  }

  // The text form names every topic once and flags the marked ones.
  const auto text = run_vantrel({"compare", base, other});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string out = without_log_lines(text.out);
  EXPECT_NE(out.find("! /status  std_msgs/msg/String  [only in A]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("! /shared  std_msgs/msg/String / std_msgs/msg/Int32  [type]\n"),
            std::string::npos)
      << out;
  // An unmarked topic starts its line with two spaces where a marked one has an exclamation mark.
  EXPECT_NE(out.find("\n  /scan  sensor_msgs/msg/LaserScan\n"), std::string::npos) << out;
}

TEST(Compare, MissingOrUnreadableSideFailsWithNothingOnStandardOutput) {
  TempDir dir;
  const std::string bag = write_bag(dir, "ok.db3", {{"/scan", "t", 3, 100}});
  const std::string missing = dir.file("missing.db3");
  const std::string text_file = dir.file("notes.txt");
  // This file exists and can be read, so the failure it causes is about its format and not about a
  // missing path.
  std::FILE* f = std::fopen(text_file.c_str(), "w");
  std::fputs("hello", f);
  std::fclose(f);
  struct Case {
    const char* name;
    std::string a, b, error;
  };
  const Case cases[] = {
      {"first missing", missing, bag,
       "Error: Failed to read file: Bag file not found: " + missing + "\n"},
      {"second missing", bag, missing,
       "Error: Failed to read file: Bag file not found: " + missing + "\n"},
      {"second of another kind", bag, text_file,
       "Error: Invalid format: Expected a .db3, .bag or .mcap file, or a bag folder with "
       "metadata.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each format has to fail the same way, so a script that pipes the output does not receive
    // half a document.
    for (const char* format : {"text", "json", "html"}) {
      const auto r = run_vantrel({"compare", c.a, c.b, "--format", format});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(without_log_lines(r.out), "");
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
}

TEST(Compare, DemoBagAgainstItselfShowsNoDifference) {
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  const auto generated = run_program({VANTREL_DEMO_GENERATOR, bag});
  ASSERT_EQ(generated.status, 0) << generated.err;

  // Gap detection and decoding add checks of their own, so a match of the file with itself has to
  // hold for these as well.
  const auto r = run_vantrel({"compare", bag, bag, "--detect-gaps", "--decode"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = without_log_lines(r.out);
  EXPECT_NE(out.find("  No differences in "), std::string::npos) << out;
  EXPECT_EQ(out.find("! "), std::string::npos) << out;
  EXPECT_NE(out.find("Only in A (0)\n  Only in B (0)\n  In both (A, B) (13)\n"), std::string::npos)
      << out;

  const auto j = run_vantrel({"compare", bag, bag, "--format", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_FALSE(json_of(j)["data"]["has_differences"]);
}

// robot1 carries every planted effect; robot2 drops about 1 % of its messages with jitter.
TEST(Compare, DemoRobot1AgainstRobot2ByNamespace) {
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  const auto generated = run_program({VANTREL_DEMO_GENERATOR, bag});
  ASSERT_EQ(generated.status, 0) << generated.err;

  // Both sides read the same file; the option pairs /robot1 topics of A with /robot2 topics of B,
  // and rows carry the name without the namespace, such as /cmd_vel.
  const auto r = run_vantrel({"compare", bag, bag, "--match-namespace", "/robot1:/robot2",
                              "--detect-gaps", "--decode", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto data = json_of(r)["data"];
  const std::vector<std::string> planted = {
      "Timestamp Reversal",
      "/scan Clock Drift",
      "arm_shoulder Motor Efficiency Degradation",
      "wheel_left_joint Motor Efficiency Degradation",
      "wheel_right_joint Motor Efficiency Degradation",
      "/camera/front/image_raw/compressed Camera Lens Degradation",
      "Detection Confidence Degradation (Environmental)",
      "Actuator Response Time Increasing",
      "Wheel Slip Asymmetry",
      "Control Loop Stall",
      "/camera/rear/image_raw/compressed Exposure Variability",
      "Post-Motion Oscillation",
      "ambient Thermal Drift",
  };
  // Whole vectors are compared, so a missing, extra or reordered finding fails. The empty list for
  // B shows that robot2's small losses raise nothing of their own.
  EXPECT_EQ(titles(data["findings"]["only_in_a"]), planted);
  EXPECT_EQ(titles(data["findings"]["only_in_b"]), std::vector<std::string>{});
  EXPECT_TRUE(data["has_differences"]);
  // robot1's stalls lower the rate of its commands and leave a long gap; robot2's drops of about
  // 1 % are ordinary and left unmarked.
  const std::vector<std::pair<std::string, std::vector<std::string>>> marks = {
      {"/cmd_vel", {"rate", "gap"}},
      {"/odom", {}},
      {"/imu", {}},
      {"/ambient/temperature", {}},
      {"/camera/front/image_raw", {"only in B"}},
  };
  for (const auto& [topic, want] : marks) {
    const auto* row = topic_row(data, topic);
    ASSERT_NE(row, nullptr) << topic;
    EXPECT_EQ((*row)["marks"].get<std::vector<std::string>>(), want) << topic;
  }
}

TEST(Compare, RecordedBagAgainstItsMcapTwinHasIdenticalTopics) {
  if (!fs::is_directory(testing::recorded_bags() / "rosbag2")) {
    GTEST_SKIP() << "no recorded bags at " << testing::recorded_bags();
  }
  TempDir dir;
  // Two storage formats of one recording: the storage name differs, while topics, types and the
  // figures of each topic must agree.
  const std::string sqlite = testing::copy_recorded("rosbag2/talker_sqlite3", dir);
  const std::string mcap = testing::copy_recorded("rosbag2/talker_mcap", dir);
  const auto r = run_vantrel({"compare", sqlite, mcap, "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto data = json_of(r)["data"];
  EXPECT_EQ(data["a"]["storage"], "sqlite3");
  EXPECT_EQ(data["b"]["storage"], "mcap");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(data["topics"].empty());
  for (const auto& t : data["topics"]) {
    SCOPED_TRACE(t["topic"].get<std::string>());
    EXPECT_EQ(t["a"], t["b"]);
    EXPECT_EQ(t["type_a"], t["type_b"]);
    EXPECT_EQ(t["marks"].size(), 0u);
  }
}

// Each side can be narrowed to a robot and a time window; a side's own option wins over the
// common one.
TEST(Compare, RobotAndTimeFiltersPerSide) {
  TempDir dir;
  // 35 messages in all. robot1's scans run from 0 to 9 s, its odometry to 9.5 s and robot2's scans
  // to 8 s, so the mission ends at 22:13:29.500.
  const std::string fleet = write_bag(dir, "fleet.db3",
                                      {{"/robot1/scan", "sensor_msgs/msg/LaserScan", 10, 1000},
                                       {"/robot1/odom", "nav_msgs/msg/Odometry", 20, 500},
                                       {"/robot2/scan", "sensor_msgs/msg/LaserScan", 5, 2000}});
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::uint64_t messages_a, messages_b;  // when the status is 0
    std::string error;                     // otherwise, the end of standard error
  };
  // From 8 s on, side B keeps two scans and four odometry messages of robot1 and one scan of
  // robot2, hence 7. A robot that matches nothing exits with 1, while a bad time exits with 2.
  const Case cases[] = {
      {"no filter", {}, 0, 35, 35, ""},
      {"one robot on each side", {"--robot-a", "robot1", "--robot-b", "robot2"}, 0, 30, 5, ""},
      {"a common robot", {"--robot", "robot2"}, 0, 5, 5, ""},
      {"a side's own robot wins", {"--robot", "robot2", "--robot-a", "robot1"}, 0, 30, 5, ""},
      // 2 s to 4 s after the first message: three scans and five odometry messages of robot1,
      // two scans of robot2.
      {"a common window", {"--start-time", "2", "--end-time", "0:04"}, 0, 10, 10, ""},
      {"a window on one side", {"--start-time-b", "+8"}, 0, 35, 7, ""},
      {"a robot the bag lacks",
       {"--robot-b", "robot9"},
       1,
       0,
       0,
       "Error: No messages of " + fleet + " match --robot-b robot9\n"},
      {"a window outside the mission",
       {"--end-time-a", "60"},
       2,
       0,
       0,
       " is outside the mission (2023-11-14 22:13:20 UTC to 2023-11-14 22:13:29.500 UTC)\n"},
      {"a time that does not parse", {"--start-time", "soon"}, 2, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the bag with itself means that different totals come from the filters alone.
    std::vector<std::string> args = {"compare", fleet, fleet, "--format", "json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run_vantrel(args);
    ASSERT_EQ(r.status, c.status) << r.err;
    // A failed run has no document to parse, so these cases check the streams and go on to the
    // next.
    if (c.status != 0) {
      EXPECT_EQ(without_log_lines(r.out), "");
      EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
      continue;
    }
    const auto data = json_of(r)["data"];
    EXPECT_EQ(data["a"]["messages"], c.messages_a);
    EXPECT_EQ(data["b"]["messages"], c.messages_b);
  }
}

TEST(Compare, HtmlPageSavedThroughOutput) {
  TempDir dir;
  // A period of 20 ms gives 1000 / 20 = 50 messages per second, and 40 ms gives 25; the chart
  // titles below show these.
  const std::string a = write_bag(dir, "a.db3", {{"/odom", "nav_msgs/msg/Odometry", 30, 20}});
  const std::string b = write_bag(dir, "b.db3", {{"/odom", "nav_msgs/msg/Odometry", 30, 40}});
  const std::string page = dir.file("cmp.html");
  const auto r = run_vantrel({"compare", a, b, "--format", "html", "--output", page});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --output the page goes to the file, and standard output holds just the confirmation
  // besides log lines.
  EXPECT_EQ(without_log_lines(r.out), "✅ Comparison saved to: " + page + "\n");
  const std::string html = testing::slurp(page);
  // rfind with position 0 looks at the start alone, so nothing may precede the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("<title>A: 50 /s</title>"), std::string::npos);
  EXPECT_NE(html.find("<title>B: 25 /s</title>"), std::string::npos);
}

// The page as chromium renders it: the tables and the chart come out of the HTML parser as
// elements (an SVG written wrongly would be text or vanish), and a screenshot is kept.
TEST(Compare, HtmlPageRendersInChromium) {
  const std::string chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  TempDir dir;
  const std::string a = write_bag(dir, "a.db3",
                                  {{"/odom", "nav_msgs/msg/Odometry", 30, 20},
                                   {"/scan", "sensor_msgs/msg/LaserScan", 20, 100}});
  const std::string b = write_bag(dir, "b.db3", {{"/odom", "nav_msgs/msg/Odometry", 30, 40}});
  const std::string page = dir.file("cmp.html");
  ASSERT_EQ(run_vantrel({"compare", a, b, "--format", "html", "--output", page}).status, 0);

  // Kept in the build directory so that the picture can be looked at after the test.
  const fs::path artifacts = fs::path(VANTREL_BUILD_DIR) / "test-artifacts";
  fs::create_directories(artifacts);
  const std::string shot = (artifacts / "compare_page.png").string();
  // A picture left from an earlier run would satisfy the existence check below.
  fs::remove(shot);
  // Both launches share these options; the profile lives in the temporary directory, so no user
  // settings affect the page.
  const std::vector<std::string> common = {chromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-quic",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--user-data-dir=" + dir.file("profile"),
                                           "--window-size=1200,900"};
  // The first launch prints the DOM after parsing, which tests the structure instead of the source
  // text.
  auto dump = common;
  dump.insert(dump.end(), {"--dump-dom", "file://" + page});
  const auto dom = run_program(dump, {.timeout_seconds = 120});
  ASSERT_EQ(dom.status, 0) << dom.err;
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = dom.out.find(needle); at != std::string::npos;
         at = dom.out.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  // One chart; the other drawings are the page's icons.
  EXPECT_EQ(count("<svg xmlns"), 1u) << dom.out;
  // A bar per side and topic that has one (B lacks /scan), each with its rate as a title.
  EXPECT_EQ(count(" /s</title></rect>"), 3u) << dom.out;
  EXPECT_GE(count("<table"), 3u) << dom.out;
  EXPECT_EQ(count("&lt;svg"), 0u) << "the chart must not come out as text";

  auto screenshot = common;
  screenshot.insert(screenshot.end(), {"--screenshot=" + shot, "file://" + page});
  const auto drawn = run_program(screenshot, {.timeout_seconds = 120});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  ASSERT_TRUE(fs::exists(shot));
  // A lower bound on the size tells a drawn page from an empty or cut-off picture.
  EXPECT_GT(fs::file_size(shot), 10'000u);
}

// The demo fleet's faulty robot against its healthy one, driven by puppeteer-core and checked by
// axe-core: no console error or request, a value under the pointer on each rate bar, the text
// form's namespaces, B − A rows and key, and no horizontal scrolling at 800 px.
TEST(Compare, FaultyAgainstHealthyPageInABrowser) {
  if (const std::string missing = testing::browser_pages_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  const auto generated = run_program({VANTREL_DEMO_GENERATOR, bag});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string page = dir.file("compare.html");
  const auto r = run_vantrel({"compare", bag, bag, "--match-namespace", "/robot1:/robot2",
                              "--detect-gaps", "--format", "html", "--output", page});
  ASSERT_EQ(r.status, 0) << r.err;

  // A list with one case: the page to open and the texts expected in it; the name also prefixes
  // the screenshots checked at the end.
  const nlohmann::json cases = {
      {{"name", "compare_page_demo"},
       {"page", page},
       {"expect",
        {{"texts",
          {"Topics: A /robot1, B /robot2", "B − A rows give each figure's difference",
           "rate, gap"}}}}},
  };
  // The temporary stream closes at the end of the statement, so the file is complete when node
  // opens it.
  std::ofstream(dir.file("cases.json")) << cases.dump();
  const fs::path artifacts = fs::path(VANTREL_BUILD_DIR) / "test-artifacts";
  // The script gets the browser, the case file and the folder for pictures in that order; driving
  // a browser is slow, hence the long limit.
  const auto run =
      run_program({"node", (testing::browser_tests_dir() / "compare_page_test.mjs").string(),
                   testing::find_chromium(), dir.file("cases.json"), artifacts.string()},
                  {.timeout_seconds = 300});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(artifacts / "compare_page_demo-800.png"));
  EXPECT_TRUE(fs::exists(artifacts / "compare_page_demo-1400.png"));
}

}  // namespace
}  // namespace vantrel
