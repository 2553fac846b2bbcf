// The mission page: its data and frames as written, and the page in a real browser (the demo
// fleet with its findings and cameras, and a real turtlebot recording with neither).
#include "report/view_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "demo_fleet.hpp"
#include "support/browser_pages.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

using testing::run_vantrel;
using testing::TempDir;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
// which the JSON parser then rejects.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A window of 10 s in four buckets of 2.5 s, with a closing script tag planted in the bag name, a
// sample and a frame error, the places where text from a recording reaches the page.
series::ViewData small_data() {
  series::ViewData d;
  d.bag = "</script><b>.db3";
  d.clock_start_ns = 1'700'000'000'000'000'000;
  d.start = 0;
  d.end = 10;
  d.buckets = 4;
  d.robots = {"robot1"};
  series::ViewLane lane;
  lane.topic = "/robot1/odom";
  lane.type = "nav_msgs/msg/Odometry";
  lane.robot = "robot1";
  lane.kind = "odometry";
  lane.messages = 3;
  // The counts add up to the three messages and fit the gap below: a message at 1 s falls in
  // bucket 0, and the next, at 1 + 7.5 = 8.5 s, in bucket 3.
  lane.density = {1, 0, 0, 2};
  lane.longest_gap_start = 1;
  lane.longest_gap = 7.5;
  lane.samples = {{1, R"({"note":"</script>"})", ""}};
  d.lanes.push_back(lane);
  d.cameras = {"/robot1/camera"};
  // The first frame holds image bytes. The second has an empty image type and no size, and its
  // text comes out as the frame's error instead of a source.
  d.frames = {{0, 2.5, "image/png", "PNG!", 1, 1}, {0, 5, "", "bad frame </script>", 0, 0}};
  d.frames_in_bag = 9;
  // The NaN in the middle has no JSON number, so it has to arrive in the page as null.
  series::ViewPlot plot{"Wheel speeds", "robot1", "m/s", {{"left", "m/s", {0, 1, 2}, {1, std::nan(""), 3}}}};
  d.plots.push_back(plot);
  return d;
}

TEST(ViewPage, DataAndFramesAreEmbeddedSafelyAndStreamed) {
  TempDir dir;
  auto file = core::OutputFile::open(dir.file("page.html"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_view_page(small_data(), "9.9.9", file.value()));
  ASSERT_TRUE(file.value().commit());
  const std::string page = read_file(dir.file("page.html"));
  // Nothing from the recording can end a script element early.
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_EQ(page.find("bad frame </script>"), std::string::npos);
  // Cuts out the text between the opening tag with this id and the next closing script tag. This
  // gives the whole JSON only because the data itself never contains that closing tag literally.
  const auto json_of = [&](const std::string& id) {
    const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
    const auto from = page.find(open) + open.size();
    return nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
  };
  const auto data = json_of("view-data");
  EXPECT_EQ(data["bag"], "</script><b>.db3");
  EXPECT_EQ(data["lanes"][0]["gap"], nlohmann::json::parse("[1.0,7.5]"));
  EXPECT_EQ(data["lanes"][0]["density"], nlohmann::json::parse("[1,0,0,2]"));
  // A sample's message is a string that itself holds JSON, so it is parsed a second time before
  // its note can be compared.
  EXPECT_EQ(nlohmann::json::parse(data["lanes"][0]["samples"][0][1].get<std::string>())["note"],
            "</script>");
  const auto frames = json_of("view-frames");
  ASSERT_EQ(frames.size(), 2u);
  // The four bytes of PNG! make one full group of three and one byte left over, hence eight base64
  // characters ending in two padding signs.
  EXPECT_EQ(frames[0]["src"], "data:image/png;base64,UE5HIQ==");
  EXPECT_EQ(frames[1]["error"], "bad frame </script>");
  const auto charts = json_of("chart-data");
  // The series, with null ends that stretch it over the whole window.
  EXPECT_EQ(charts[0]["series"][0]["x"], nlohmann::json::parse("[0,1,2,10]"));
  // The first null is the NaN. The last belongs to the point added at x = 10, the end of the
  // window; none is added at the start, because the series already begins at 0.
  EXPECT_EQ(charts[0]["series"][0]["y"], nlohmann::json::parse("[1,null,3,null]"));
  EXPECT_TRUE(charts[0]["gaps"]);
  EXPECT_NE(page.find("2 of 9 frames are on the page"), std::string::npos);
  EXPECT_NE(page.find("9.9.9"), std::string::npos);
  EXPECT_EQ(page.find("http://"), std::string::npos);
  // Compares positions: the first secure address on the page has to be the one of the uPlot
  // project, so no other may come before it.
  EXPECT_EQ(page.find("https://"), page.find("https://github.com/leeoniya/uPlot"));
}

TEST(ViewPage, DefaultNameIsTheBagsInTheCurrentFolder) {
  struct Case {
    const char* bag;
    const char* want;
  };
  // The name is the last part of the path without its extension, even after a trailing slash. The
  // root has no last part and falls back to mission.html.
  const Case cases[] = {
      {"/data/run 7/demo.db3", "demo.html"},
      {"mission_folder/", "mission_folder.html"},
      {"mission_folder", "mission_folder.html"},
      {"x.bag", "x.html"},
      {"/", "mission.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_view_page_name(c.bag), c.want) << c.bag;
}

// Every message the panels showed is the "data" `vantrel cat --decode` prints for the message of
// that topic received at that time.
void expect_cat_agrees(const std::string& bag, const std::filesystem::path& seen_file) {
  const auto seen = nlohmann::json::parse(read_file(seen_file.string()));
  // With no messages the loop below would compare nothing and pass. A failed ASSERT here leaves
  // only this helper, and the calling test goes on.
  ASSERT_FALSE(seen.empty()) << "the message panels showed nothing";
  // Decoded lines by topic, filled at a topic's first message, so that the command runs once for a
  // topic and not once for each message shown.
  std::map<std::string, std::vector<nlohmann::json>> cat;
  std::size_t checked = 0;
  for (const auto& m : seen) {
    const std::string topic = m["topic"];
    if (!cat.count(topic)) {
      const auto r = run_vantrel({"cat", "-q", bag, "--decode", "--topic", topic});
      ASSERT_EQ(r.status, 0) << r.err;
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);) {
        cat[topic].push_back(nlohmann::json::parse(line));
      }
    }
    const nlohmann::json* match = nullptr;
    for (const auto& l : cat[topic]) {
      // Times are matched within 0.05 ms instead of exactly, since both went through JSON as
      // seconds. If two lines lie that close, the later one is taken.
      if (std::abs(l["offset_s"].get<double>() - m["t"].get<double>()) < 5e-5) match = &l;
    }
    ASSERT_NE(match, nullptr) << topic << " at " << m["t"];
    EXPECT_EQ(m["data"], (*match)["data"]) << topic << " at " << m["t"];
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(ViewPages, DemoAndTurtlebotInABrowser) {
  if (const std::string missing = testing::browser_pages_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::string chromium = testing::find_chromium();
  const std::filesystem::path tests = testing::browser_tests_dir();
  TempDir dir;
  const std::string demo = dir.file("demo.db3");
  ASSERT_GT(tools::demo_fleet::write(demo, 120.0, 42), 0u);
  // The topic and field given to --plot are joined by a colon here, but the plot title expected
  // below has a space in its place.
  auto r = run_vantrel({"view", demo, "--detect-gaps", "--max-frames", "60", "--plot",
                        "/robot1/odom:twist.twist.linear.x", "-o", dir.file("demo.html")},
                       {"NO_COLOR=1"}, "", 300);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json cases = nlohmann::json::array();
  // The name is also the prefix of what the browser run leaves behind, such as view_demo-800.png
  // and view_demo-messages.json, which are read further down. A list of key and value pairs
  // becomes a JSON object, while the plot titles stay an array.
  cases.push_back({{"name", "view_demo"},
                   {"page", dir.file("demo.html")},
                   {"expect",
                    {{"findings", true},
                     {"cameras", 4},
                     {"minLanes", 6},
                     {"plotTitles", {"/robot1/odom twist.twist.linear.x"}},
                     {"hashAt", 93.6}}}});
  // A real recording without camera or finding: lanes, odometry and IMU plots, messages.
  const std::filesystem::path walker =
      "/work/shared/fixtures/ros2/turtlebot3-walker/walker_bag_topics_list";
  // Stays empty when the recording is absent, which the end of the test uses to tell whether the
  // second page was checked.
  std::string walker_copy;
  if (std::filesystem::exists(walker)) {
    walker_copy = dir.file("walker_bag_topics_list");
    std::filesystem::copy(walker, walker_copy, std::filesystem::copy_options::recursive);
    r = run_vantrel({"view", walker_copy, "--detect-gaps", "-o", dir.file("walker.html")},
                    {"NO_COLOR=1"}, "", 300);
    ASSERT_EQ(r.status, 0) << r.err;
    cases.push_back({{"name", "view_walker"},
                     {"page", dir.file("walker.html")},
                     {"expect",
                      {{"cameras", 0},
                       {"minLanes", 8},
                       {"plotTitles", {"odom linear velocity", "imu linear acceleration"}},
                       {"hashAt", 5}}}});
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // node starts and reads it.
  std::ofstream(dir.file("cases.json")) << cases.dump();
  // Kept in the build folder and not in the temporary one, apart from the files made only for this
  // test.
  const std::filesystem::path artifacts =
      std::filesystem::path(VANTREL_BUILD_DIR) / "test-artifacts";
  r = testing::run_program({"node", (tests / "view_page_test.mjs").string(), chromium,
                            dir.file("cases.json"), artifacts.string()},
                           {.timeout_seconds = 300});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(artifacts / "view_demo-800.png"));
  expect_cat_agrees(demo, artifacts / "view_demo-messages.json");
  // Skipping comes last, after the demo page has been compared. A failure recorded before it still
  // makes the test fail, because a failed test is not counted as skipped.
  if (walker_copy.empty()) {
    GTEST_SKIP() << "the turtlebot3 walker recording is not in /work/shared/fixtures/ros2; only "
                    "the demo page was checked";
  }
  expect_cat_agrees(walker_copy, artifacts / "view_walker-messages.json");
}

}  // namespace
}  // namespace vantrel::report
