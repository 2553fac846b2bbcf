#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "bag_writer.hpp"
#include "cdr_writer.hpp"
#include "ros_messages.hpp"
#include "support/browser_pages.hpp"
#include "support/demo_bags.hpp"
#include "support/fixtures.hpp"
#include "support/recording_clock.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace msgs = tools::ros_messages;
using nlohmann::json;
using testing::run_program;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

constexpr std::int64_t k_start_ns = testing::k_recording_start_ns;
using testing::at;
using testing::stamp;

// A 32×32 mono checkerboard of 4-pixel squares whose contrast is `contrast` (0..127).
std::vector<std::uint8_t> checkerboard(double t, int contrast) {
  msgs::Image m{stamp(t), 32, 32, "mono8", 0, 32, {}};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      m.data.push_back(
          static_cast<std::uint8_t>(128 + (((x / 4) + (y / 4)) % 2 ? contrast : -contrast)));
    }
  }
  return msgs::image(m);
}

std::vector<std::uint8_t> temperature(double t, const std::string& frame, double celsius) {
  return msgs::temperature({stamp(t, frame), celsius, 0.01});
}

json analyze_json(const std::string& bag) {
  const auto r = run_vantrel({"analyze", bag, "--detect-gaps", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(without_log_lines(r.out));
}

std::vector<std::string> titles(const json& report) {
  std::vector<std::string> out;
  for (const auto& f : report["findings"]) out.push_back(f["finding_type"]);
  return out;
}

// Two cameras of which only the rear one smears, and two motors under the same rising load of
// which only the arm's heats past 50 °C: exactly that camera and that motor are named. The rear
// camera alone gives the title it always had.
TEST(GapSubjects, OneSmearedCameraAndOneHotMotorAreNamed) {
  TempDir dir;
  const auto write = [&](const std::string& path, bool both) {
    tools::BagWriter bag(path);
    const auto front = both ? bag.add_topic("/robot1/camera/front", "sensor_msgs/msg/Image") : 0;
    const auto rear = bag.add_topic("/robot1/camera/rear", "sensor_msgs/msg/Image");
    const auto joints = bag.add_topic("/robot1/joint_states", "sensor_msgs/msg/JointState");
    const auto arm_temp = bag.add_topic("/robot1/arm/temperature", "sensor_msgs/msg/Temperature");
    const auto wheel_temp =
        bag.add_topic("/robot1/wheel/temperature", "sensor_msgs/msg/Temperature");
    for (int i = 0; i < 60; ++i) {
      const double t = i * 0.5, progress = i / 59.0;
      if (both) bag.add_message(front, at(t), checkerboard(t, 100));
      bag.add_message(rear, at(t + 0.01),
                      checkerboard(t + 0.01, static_cast<int>(100 - 70 * progress)));
      const double load = 5 + 25 * progress;
      bag.add_message(
          joints, at(t + 0.02),
          msgs::joint_state(
              {stamp(t + 0.02), {"arm_joint", "left_wheel_joint"}, {0, 0}, {0, 0}, {load, load}}));
      bag.add_message(arm_temp, at(t + 0.03), temperature(t, "arm_motor", 40 + 20 * progress));
      bag.add_message(wheel_temp, at(t + 0.04), temperature(t, "left_wheel_motor", 30));
    }
  };
  const std::string fleet = dir.file("fleet.db3"), single = dir.file("single.db3");
  write(fleet, true);
  write(single, false);
  const auto with_both = titles(analyze_json(fleet));
  EXPECT_EQ(
      std::count(with_both.begin(), with_both.end(), "/robot1/camera/rear Camera Lens Degradation"),
      1)
      << json(with_both).dump();
  EXPECT_EQ(
      std::count(with_both.begin(), with_both.end(), "arm_joint Motor Efficiency Degradation"), 1)
      << json(with_both).dump();
  for (const std::string& t : with_both) {
    EXPECT_EQ(t.find("front"), std::string::npos) << t;
    EXPECT_EQ(t.find("left_wheel"), std::string::npos) << t;
  }
  const auto alone = titles(analyze_json(single));
  EXPECT_EQ(std::count(alone.begin(), alone.end(), "Camera Lens Degradation"), 1)
      << json(alone).dump();
}

// Packets of an event camera (a custom type without stored definitions, named like a camera,
// sent at irregular intervals) have no clock to drift: no clock finding, and the coverage says
// why they were left out.
TEST(GapSubjects, EventCameraTopicIsNotClockChecked) {
  TempDir dir;
  const std::string path = dir.file("events.db3");
  {
    tools::BagWriter bag(path);
    const auto events = bag.add_topic("/event_camera/events", "event_camera_msgs/msg/EventPacket");
    const auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
    double t = 0;
    for (int i = 0; i < 400; ++i) {
      t += 0.001 + 0.02 * ((i * 7919) % 13) / 13.0 * (1 + i / 100.0);
      bag.add_message(events, at(t), std::vector<std::uint8_t>{0, 1, 0, 0, 1, 2, 3, 4});
    }
    for (int i = 0; i < 100; ++i) {
      msgs::Imu m;
      m.header = stamp(i * 0.05);
      bag.add_message(imu, at(i * 0.05), msgs::imu(m));
    }
  }
  const json report = analyze_json(path);
  for (const auto& f : report["findings"]) {
    EXPECT_EQ(f["category"].get<std::string>().find("Temporal"), std::string::npos) << f.dump();
  }
  bool said = false;
  for (const auto& c : report["coverage"]) {
    if (c["check"] == "clock_drift") {
      EXPECT_EQ(c["series"], "1 topic");
      EXPECT_EQ(c["reason"], "/event_camera/events: type without a clock, not checked");
      said = true;
    }
  }
  EXPECT_TRUE(said) << report.dump();
}

// Recorded bags: a talker bag gives nothing to judge and says why; the simulated-time
// turtlebot bag says its message times were not checked.
TEST(GapSubjects, RecordedBagsSayWhatWasNotChecked) {
  if (!std::filesystem::is_directory(testing::recorded_bags())) {
    GTEST_SKIP() << "no recorded bags at " << testing::recorded_bags();
  }
  TempDir dir;
  struct Case {
    std::string bag;
    std::string want;
  };
  const Case cases[] = {
      {"rosbag2/talker_sqlite3", "⚠️ No check had data to judge: "},
      {"turtlebot3-walker/walker_bag_topics_list",
       "recording in simulation time: message times not checked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bag);
    const std::string copy = testing::copy_recorded(c.bag, dir);
    const auto r = run_vantrel({"analyze", copy, "--detect-gaps"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
  }
}

std::string html_unescape(std::string s) {
  const std::pair<std::string, std::string> entities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&#39;", "'"},
                                                          {"&#x27;", "'"},  {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// Every finding of the demo report has a time, a subject and a replay hint, and the three forms
// say the same: one row per form of what each finding's "where" and "replay" read.
TEST(GapSubjects, DemoFindingsSayWhereAndWhenAlikeInEveryForm) {
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  ASSERT_EQ(run_program({VANTREL_DEMO_GENERATOR, bag}).status, 0);
  const json report = analyze_json(bag);
  ASSERT_FALSE(report["findings"].empty());
  std::vector<std::string> subjects, replays;
  for (const auto& f : report["findings"]) {
    SCOPED_TRACE(f["finding_type"].get<std::string>());
    ASSERT_TRUE(f["time_s"].is_number());
    ASSERT_TRUE(f["time_utc"].is_string());
    ASSERT_FALSE(f["subject"].get<std::string>().empty());
    ASSERT_TRUE(f["replay"].is_string());
    EXPECT_EQ(f["replay"].get<std::string>().rfind("vantrel replay " + bag + " --start-time +", 0),
              0u);
    subjects.push_back(f["subject"]);
    replays.push_back(f["replay"]);
  }
  struct Form {
    std::string format;
    std::regex where, replay;
  };
  const Form forms[] = {
      {"text", std::regex(R"(\n   Where: ([^\n]*))"), std::regex(R"(\n   Replay: ([^\n]*))")},
      {"html", std::regex(R"(<p class="where"><strong>Where:</strong> ([^<]*)</p>)"),
       std::regex(R"(<p class="replay">Replay: <code>([^<]*)</code>)")},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.format);
    const auto r = run_vantrel({"analyze", bag, "--detect-gaps", "--format", form.format});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = html_unescape(without_log_lines(r.out));
    const auto wheres = all_matches(out, form.where);
    EXPECT_EQ(all_matches(out, form.replay), replays);
    ASSERT_EQ(wheres.size(), subjects.size());
    for (std::size_t i = 0; i < wheres.size(); ++i) {
      const auto& f = report["findings"][i];
      EXPECT_EQ(wheres[i].rfind(subjects[i] + " at ", 0), 0u) << wheres[i];
      const double shown = std::stod(wheres[i].substr(subjects[i].size() + 4));
      EXPECT_NEAR(shown, f["time_s"].get<double>(), 0.006) << wheres[i];
      const std::string utc = f["time_utc"];  // "2024-...T09:05:07.040+00:00"
      EXPECT_NE(wheres[i].find(utc.substr(0, 10) + " " + utc.substr(11, 8)), std::string::npos)
          << wheres[i] << " vs " << utc;
    }
  }
}

// A recording whose first message comes long before its sensors: every command counts from that
// first message. The demo with one /rosout line 30 s before its start gives the same findings 30 s
// later, and each finding's replay hint names a topic whose message at or after the hint's time
// is the finding's moment (what `cat` selects is what the replay screen opens on).
TEST(GapSubjects, ReplayHintsCountFromTheFirstMessageOfAnyTopic) {
  if (!testing::on_path("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is not installed";
  TempDir dir;
  const std::string plain = testing::write_demo_bag(dir);
  const std::string early = testing::write_demo_with_early_rosout(dir);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(early.empty());
  const json a = analyze_json(plain), b = analyze_json(early);
  ASSERT_EQ(a["findings"].size(), b["findings"].size());
  ASSERT_FALSE(b["findings"].empty());
  const std::regex hint(R"(^vantrel replay \S+ --start-time \+([0-9.]+) --topic (\S+)$)");
  for (std::size_t i = 0; i < b["findings"].size(); ++i) {
    const auto& f = b["findings"][i];
    SCOPED_TRACE(f["finding_type"].get<std::string>());
    EXPECT_NEAR(f["time_s"].get<double>(), a["findings"][i]["time_s"].get<double>() + 30.0, 1e-3);
    std::smatch m;
    const std::string replay = f["replay"];
    ASSERT_TRUE(std::regex_match(replay, m, hint)) << replay;
    const auto r = run_vantrel({"cat", "-q", early, "--start-time", "+" + m[1].str(), "--topic",
                                m[2].str()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = r.out.substr(0, r.out.find('\n'));
    ASSERT_FALSE(first.empty()) << replay;
    const json line = json::parse(first);
    EXPECT_EQ(line["topic"], m[2].str());
    EXPECT_NEAR(line["offset_s"].get<double>(), f["time_s"].get<double>(), 0.101) << replay;
  }
}

// The demo report in a real browser: every finding card carries one chart with a drawn path;
// a screenshot is kept under build/test-artifacts.
TEST(GapSubjects, DemoHtmlReportShowsAChartInEveryCard) {
  const std::string chromium = testing::find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  TempDir dir;
  const std::string bag = dir.file("fleet.db3");
  ASSERT_EQ(run_program({VANTREL_DEMO_GENERATOR, bag}).status, 0);
  const std::string page = dir.file("report.html");
  ASSERT_EQ(run_vantrel(
                {"analyze", bag, "--detect-gaps", "--detail", "--format", "html", "--output", page})
                .status,
            0);
  const std::string probe = dir.file("probe.html");
  {
    std::ifstream in(page);
    std::stringstream s;
    s << in.rdbuf();
    std::ofstream(probe) << s.str() << R"(<script>
const cards = [...document.querySelectorAll('#findings > .finding')];
const charted = cards.filter(c => {
  const canvases = c.querySelectorAll('.chart .uplot canvas');
  if (canvases.length !== 1) return false;
  const box = canvases[0].getBoundingClientRect();
  return box.width > 100 && box.height > 20;
}).length;
const scripts = document.querySelectorAll('script').length;
document.body.setAttribute('data-probe', `cards=${cards.length} charted=${charted} scripts=${scripts}`);
</script>)";
  }
  const std::string flags =
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --window-size=1280,6000 --user-data-dir=" +
      dir.file("profile");
  const std::string dom =
      testing::run_shell(
          "timeout 90 " + chromium + flags + " --dump-dom file://" + probe + " 2>/dev/null", 120)
          .out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      dom, m, std::regex(R"re(data-probe="cards=(\d+) charted=(\d+) scripts=(\d+)")re")))
      << dom.substr(0, 2000);
  EXPECT_GT(std::stoi(m[1].str()), 0);
  EXPECT_EQ(m[2].str(), m[1].str());
  // The chart data, the chart library and the script that draws them, then the probe.
  EXPECT_EQ(m[3].str(), "4");

  const std::filesystem::path artifacts =
      std::filesystem::path(VANTREL_BUILD_DIR) / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  const std::string shot = (artifacts / "gap_report_charts.png").string();
  testing::run_shell("timeout 90 " + chromium + flags + " --screenshot=" + shot + " file://" +
                         page + " 2>/dev/null",
                     120);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace vantrel
