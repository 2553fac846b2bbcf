// `vantrel cat`: the messages as JSON Lines through the binary, with its filters and the clock
// every command shares (seconds from the recording's first message of any topic).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "bag_writer.hpp"
#include "ros_messages.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_vantrel;
using testing::TempDir;
namespace msgs = tools::ros_messages;

constexpr std::int64_t k_ms = 1'000'000;
// 2023-11-14 22:13:20 UTC, the time that the text output below shows for the first message.
constexpr std::int64_t k_t0 = 1'700'000'000'000'000'000;

// A /rosout line 30 s before anything else, then odometry at 10 Hz and commands at 5 Hz for 2 s.
std::string write_bag(const TempDir& dir) {
  const std::string path = dir.file("early.db3");
  tools::BagWriter bag(path);
  const auto rosout = bag.add_topic("/rosout", "rcl_interfaces/msg/Log");
  const auto odom = bag.add_topic("/robot1/odom", "nav_msgs/msg/Odometry");
  const auto cmd = bag.add_topic("/robot1/cmd_vel", "geometry_msgs/msg/Twist");
  msgs::Log line;
  line.msg = "starting";
  bag.add_message(rosout, k_t0, msgs::log(line));
  // Sensor data starts 30 s after the log line, so offsets counted from the first odometry message
  // instead would be caught.
  const std::int64_t sensors = k_t0 + 30'000 * k_ms;
  // Header stamps and record times agree; x grows by 0.5 per message, so a test can tell from x
  // which message it decoded.
  for (int i = 0; i < 20; ++i) {
    msgs::Odometry o;
    o.header = msgs::stamp_at(sensors + i * 100 * k_ms, "odom");
    o.position = {0.5 * i, -1.25, 0};
    o.linear = {0.5, 0, 0};
    bag.add_message(odom, sensors + i * 100 * k_ms, msgs::odometry(o));
  }
  // The 50 ms shift keeps commands off the odometry times: they fall at 30.05 s, 30.25 s and so on
  // up to 31.85 s.
  for (int i = 0; i < 10; ++i) {
    bag.add_message(cmd, sensors + i * 200 * k_ms + 50 * k_ms,
                    msgs::twist({0.5, 0, 0}, {0, 0, 0.1 * i}));
  }
  // Finished before the path is handed out, because the binary opens the file from another
  // process.
  bag.finish();
  return path;
}

// Parses each output line on its own; a line that is not JSON makes parse throw, which fails the
// test.
std::vector<nlohmann::json> lines_of(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(Cat, EveryMessageWithOffsetsFromTheFirstMessageOfAnyTopic) {
  TempDir dir;
  const auto bag = write_bag(dir);
  const auto r = run_vantrel({"cat", "-q", bag});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // 1 log line + 20 odometry messages + 10 commands.
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0]["topic"], "/rosout");
  EXPECT_EQ(lines[0]["offset_s"], 0.0);
  // The log type maps to no event kind, yet the message is still listed, with null in that field.
  EXPECT_EQ(lines[0]["kind"], nullptr);
  EXPECT_EQ(lines[0]["type"], "rcl_interfaces/msg/Log");
  // Counts odometry lines and doubles as the index from which the expected time is computed: index
  // 3 must be at 30.3 s.
  std::size_t odom = 0;
  for (const auto& l : lines) {
    if (l["topic"] != "/robot1/odom") continue;
    EXPECT_EQ(l["kind"], "odometry_update");
    EXPECT_EQ(l["robot"], "robot1");
    EXPECT_EQ(l["time_ns"].get<std::int64_t>(), k_t0 + 30'000 * k_ms + odom * 100 * k_ms);
    EXPECT_DOUBLE_EQ(l["offset_s"].get<double>(), 30.0 + 0.1 * odom);
    // Decoded content is left out unless --decode asks for it.
    EXPECT_FALSE(l.contains("data"));
    ++odom;
  }
  EXPECT_EQ(odom, 20u);
}

TEST(Cat, FiltersSelectTheSameMessagesAsTheirNamesSay) {
  TempDir dir;
  const auto bag = write_bag(dir);
  struct Case {
    std::vector<std::string> args;
    std::size_t want;
  };
  // Repeated topics add up (1 + 10 = 11), and so do a sensor and a topic (20 + 1 = 21). The robot
  // filter leaves out the log line, and a pattern that matches nothing still exits with 0.
  const Case cases[] = {
      {{"--topic", "/robot1/cmd_vel"}, 10},
      {{"--topic", "/robot1/*"}, 30},
      {{"--topic", "/rosout", "--topic", "/robot1/cmd*"}, 11},
      {{"--sensor", "odometry"}, 20},
      {{"--sensor", "odometry", "--topic", "/rosout"}, 21},
      {{"--robot", "robot1"}, 30},
      {{"--start-time", "+30", "--end-time", "+30.45"}, 5 + 3},  // odom 30.0..30.4, cmd .05 .25 .45
      {{"--topic", "/nothing"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cat", "-q", bag};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_vantrel(args);
    ASSERT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
    EXPECT_EQ(lines_of(r.out).size(), c.want) << c.args.front() << " " << c.args.back();
  }
}

TEST(Cat, DecodedFieldsAndTextLines) {
  TempDir dir;
  const auto bag = write_bag(dir);
  auto r = run_vantrel({"cat", "-q", bag, "--decode", "--topic", "/robot1/odom"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 20u);
  // The fourth message has x = 0.5 * 3 = 1.5.
  const auto& pose = lines[3]["data"]["pose"]["pose"]["position"];
  EXPECT_DOUBLE_EQ(pose["x"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(pose["y"].get<double>(), -1.25);
  EXPECT_EQ(lines[3]["data"]["header"]["frame_id"], "odom");
  // The covariance is a 6 x 6 matrix stored flat.
  EXPECT_EQ(lines[3]["data"]["pose"]["covariance"].size(), 36u);

  r = run_vantrel({"cat", "-q", bag, "--format", "text", "--topic", "/rosout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "+0.0 s  2023-11-14 22:13:20 UTC  /rosout  rcl_interfaces/msg/Log\n");
}

TEST(Cat, RefusesWindowsOutsideTheRecordingAndUnknownSensors) {
  TempDir dir;
  const auto bag = write_bag(dir);
  // The recording ends at 31.9 s, so +40 lies outside it; pose is no sensor name. Both count as
  // bad arguments and exit with 2, while the missing file below exits with 1.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--start-time", "+40"}, {"--sensor", "pose"}}) {
    std::vector<std::string> args = {"cat", "-q", bag};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_vantrel(args);
    EXPECT_EQ(r.status, 2) << extra.front();
    EXPECT_EQ(r.out, "");
  }
  const auto missing = run_vantrel({"cat", "-q", dir.file("nope.db3")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nope.db3"), std::string::npos);
}

TEST(Cat, RecordedOdometryDecodesToThePoseItsBytesHold) {
  const auto recorded = testing::recorded_bags() / "turtlebot3-walker/walker_bag_topics_list";
  // The recordings are optional, so their absence skips the test instead of failing it.
  if (!std::filesystem::exists(recorded)) {
    GTEST_SKIP() << "the recorded bags are not on this machine: " << recorded;
  }
  TempDir dir;
  const auto bag = testing::copy_recorded("turtlebot3-walker/walker_bag_topics_list", dir);
  const auto r = run_vantrel({"cat", "-q", bag, "--decode", "--topic", "/odom"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // Without this an empty result would pass, since the loop would check nothing.
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    ASSERT_TRUE(l["data"].is_object()) << l.dump();
    const auto& q = l["data"]["pose"]["pose"]["orientation"];
    // The squared length of the quaternion, which is 1 for a rotation.
    const double norm = q["x"].get<double>() * q["x"].get<double>() +
                        q["y"].get<double>() * q["y"].get<double>() +
                        q["z"].get<double>() * q["z"].get<double>() +
                        q["w"].get<double>() * q["w"].get<double>();
    EXPECT_NEAR(norm, 1.0, 1e-3);  // a pose decoded at the wrong offset is no unit quaternion
    EXPECT_EQ(l["data"]["header"]["frame_id"], "odom");
  }
}

}  // namespace
}  // namespace vantrel
