/*
 * Exercises in-place filtering of a mission's events, the parsing of sensor names, the check of a
 * time window and wildcard matching of topics. A small mission is built with a topic per event,
 * filtered, and then read back to see which events remain and whether each still points to its own
 * topic. Table rows state times as seconds from a shared start time, which keeps the windows
 * readable.
 */
#include "core/mission_filter.hpp"
#include "core/topic_pattern.hpp"

#include <gtest/gtest.h>

namespace vantrel::core {
namespace {

// 2024-05-01 09:05:07 UTC in nanoseconds; the error texts below spell out times counted from it.
constexpr std::int64_t k_t0 = 1'714'554'307'000'000'000;
constexpr std::int64_t k_s = 1'000'000'000;

MissionEvent scan_of(std::string robot, std::int64_t offset_s) {
  return MissionEvent(UtcTime{k_t0 + offset_s * k_s}, std::make_shared<const EventPayload>(
                                                          LidarScan{.robot_id = std::move(robot)}));
}

// Five events 5 s apart: lidar scans of two robots, a default camera frame and an end-of-mission
// event, so each filter part has something to keep and something to drop.
MissionRecord fleet() {
  MissionRecord m;
  m.name = "fleet";
  m.events = {scan_of("robot1", 0),
              MissionEvent::with_defaults(EventKind::CameraFrame, UtcTime{k_t0 + 5 * k_s}),
              scan_of("robot2", 10),
              MissionEvent(UtcTime{k_t0 + 15 * k_s},
                           std::make_shared<const EventPayload>(MissionLifecycle{"end", "ok"})),
              scan_of("robot2", 20)};
  // One topic per event, named after its offset, so a test can tell that topics follow events.
  m.topics = {"/t0", "/t5", "/t10", "/t15", "/t20"};
  // Each entry is an index into topics, parallel to events, so filtering has to drop the same
  // positions from both lists.
  m.event_topics = {0, 1, 2, 3, 4};
  return m;
}

TEST(MissionFilter, KeepsWhatEveryPartAllows) {
  struct Case {
    const char* name;
    MissionFilter filter;
    std::vector<std::int64_t> kept_offsets_s;
  };
  const Case cases[] = {
      {"empty keeps all", {}, {0, 5, 10, 15, 20}},
      {"sensor kinds", {.sensors = std::vector{EventKind::CameraFrame}}, {5}},
      {"robot drops events without one", {.robot = "robot2"}, {10, 20}},
      {"window is inclusive at both ends",
       {.start = UtcTime{k_t0 + 5 * k_s}, .end = UtcTime{k_t0 + 15 * k_s}},
       {5, 10, 15}},
      {"all parts together",
       {.sensors = std::vector{EventKind::LidarScan},
        .robot = "robot2",
        .end = UtcTime{k_t0 + 19 * k_s}},
       {10}},
      {"nothing left", {.robot = "robot9"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // apply_filter edits the record it is given, so each case starts from a new fleet.
    MissionRecord m = fleet();
    apply_filter(m, c.filter);
    std::vector<std::int64_t> kept;
    for (std::size_t i = 0; i < m.events.size(); ++i) {
      const std::int64_t offset = (m.events[i].timestamp().unix_ns - k_t0) / k_s;
      kept.push_back(offset);
      EXPECT_EQ(m.topic_of(i), "/t" + std::to_string(offset));
    }
    EXPECT_EQ(kept, c.kept_offsets_s);
    EXPECT_EQ(m.event_topics.size(), m.events.size());
    EXPECT_EQ(m.name, "fleet");
  }
}

TEST(MissionFilter, SensorNamesAndTheirErrors) {
  auto kinds = sensor_kinds_named({"odometry", "lidar", "lidar"});
  ASSERT_TRUE(kinds);
  // The repeated lidar collapses into one entry, and the result does not follow the order of the
  // arguments.
  EXPECT_EQ(kinds.value(), (std::vector{EventKind::LidarScan, EventKind::OdometryUpdate}));
  for (const char* bad : {"Camera", "", "pose"}) {
    auto r = sensor_kinds_named({"lidar", bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, std::string("unknown sensor '") + bad +
                                  "': expected lidar, camera, imu, odometry or costmap");
  }
}

TEST(MissionFilter, TimeWindowChecks) {
  const UtcTime first{k_t0}, last{k_t0 + 60 * k_s};
  const auto at = [](std::int64_t s) { return std::optional<UtcTime>(UtcTime{k_t0 + s * k_s}); };
  // Both bounds may equal the first and last event times exactly.
  EXPECT_TRUE(check_time_window(at(0), at(60), first, last));
  EXPECT_TRUE(check_time_window(std::nullopt, at(30), first, last));
  struct Case {
    std::optional<UtcTime> start, end;
    const char* want;
  };
  // One second outside either end is enough to be refused: the mission runs from 09:05:07 to
  // 09:06:07, so 09:05:06 and 09:06:08 fail.
  const Case cases[] = {
      {at(-1), std::nullopt,
       "the start time 2024-05-01 09:05:06 UTC is outside the mission (2024-05-01 09:05:07 UTC "
       "to 2024-05-01 09:06:07 UTC)"},
      {std::nullopt, at(61),
       "the end time 2024-05-01 09:06:08 UTC is outside the mission (2024-05-01 09:05:07 UTC to "
       "2024-05-01 09:06:07 UTC)"},
      {at(20), at(10),
       "the end time 2024-05-01 09:05:17 UTC is before the start time 2024-05-01 09:05:27 UTC"},
  };
  for (const auto& c : cases) {
    auto s = check_time_window(c.start, c.end, first, last);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, c.want);
  }
}

TEST(MissionFilter, TopicPatterns) {
  struct Case {
    const char* pattern;
    const char* topic;
    bool want;
  };
  // A pattern must cover the whole topic; * also crosses slashes and may match nothing, while ?
  // takes exactly one character, so /robot10/odom fails /robot?/odom. The long run of a's would
  // make naive backtracking over several stars very slow.
  const Case cases[] = {
      {"/robot1/cmd_vel", "/robot1/cmd_vel", true},
      {"/robot1/cmd_vel", "/robot1/cmd_vel_out", false},
      {"/robot1/*", "/robot1/cmd_vel", true},
      {"/robot1/*", "/robot1/camera/front/image", true},
      {"/robot1/*", "/robot2/cmd_vel", false},
      {"/robot1/joint*", "/robot1/joint_states", true},
      {"*/odom", "/robot2/odom", true},
      {"/robot?/odom", "/robot7/odom", true},
      {"/robot?/odom", "/robot10/odom", false},
      {"*a*a*a*b", "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"*", "", true},
      {"", "/tf", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topic_matches(c.pattern, c.topic), c.want) << c.pattern << " ~ " << c.topic;
  }
}

TEST(MissionFilter, TopicsAndSensorsPassEitherWay) {
  MissionRecord m = MissionRecord::create("t");
  m.topics = {"/scan", "/imu", "/robot1/odom"};
  for (std::uint16_t topic : {0, 1, 2}) {
    const EventKind kind = topic == 0   ? EventKind::LidarScan
                           : topic == 1 ? EventKind::ImuData
                                        : EventKind::OdometryUpdate;
    m.events.emplace_back(UtcTime{k_t0 + topic * k_s}, default_payload(kind, "robot_1"));
    m.event_topics.push_back(topic);
  }
  MissionFilter by_topic;
  by_topic.topics = std::vector<std::string>{"/robot1/*"};
  // Copied so that m keeps all three events for the second filter.
  MissionRecord only = m;
  apply_filter(only, by_topic);
  ASSERT_EQ(only.events.size(), 1u);
  EXPECT_EQ(only.topic_of(0), "/robot1/odom");

  // Topics and sensors add up rather than narrow each other: the scan passes by its kind, the
  // odometry by its topic, and the IMU event by neither.
  MissionFilter either = by_topic;
  either.sensors = std::vector{EventKind::LidarScan};
  apply_filter(m, either);
  ASSERT_EQ(m.events.size(), 2u);
  EXPECT_EQ(m.topic_of(0), "/scan");
  EXPECT_EQ(m.topic_of(1), "/robot1/odom");
}

}  // namespace
}  // namespace vantrel::core
