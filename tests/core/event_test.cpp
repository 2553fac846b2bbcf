/*
 * Checks the in-memory mission model: what an event reports about itself for each kind, the
 * default payload values, and how a record sorts its events and measures its span. Events are
 * built from a kind and a time in nanoseconds, or around an explicit payload where the robot id
 * matters. The record tests use negative, equal and extreme times, where ordering and subtraction
 * most easily go wrong.
 */
#include "core/event.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vantrel::core {
namespace {

MissionEvent at(EventKind kind, std::int64_t ns) {
  return MissionEvent::with_defaults(kind, UtcTime::from_unix_nanos(ns));
}

TEST(MissionEvent, CommonOperationsPerKind) {
  EXPECT_EQ(at(EventKind::ImuData, 0).event_type(), "imu_data");
  EXPECT_EQ(at(EventKind::ImuData, 0).sensor_name(), "imu");
  // A pose is not tied to a sensor, so it reports no name instead of an empty one.
  EXPECT_EQ(at(EventKind::RobotPose, 0).sensor_name(), std::nullopt);
  EXPECT_EQ(at(EventKind::LidarScan, 0).robot_id(), "robot_1");

  const MissionEvent comms(UtcTime{}, std::make_shared<const EventPayload>(
                                          CommunicationEvent{"a", "b", "c", std::nullopt}));
  EXPECT_EQ(comms.robot_id(), std::nullopt);
  EXPECT_EQ(comms.event_type(), "communication_event");
  const MissionEvent metric(UtcTime{}, std::make_shared<const EventPayload>(ResourceMetric{}));
  EXPECT_EQ(metric.robot_id(), std::nullopt);
  // The robot id of a metric is optional: unset it gives nullopt, as just above, and set it is
  // passed through.
  ResourceMetric with_robot;
  with_robot.robot_id = "r7";
  EXPECT_EQ(MissionEvent(UtcTime{}, std::make_shared<const EventPayload>(with_robot)).robot_id(),
            "r7");

  std::set<std::string_view> names;
  // Kinds are numbered from 0 without gaps, so counting reaches each one. The set drops
  // duplicates, so its final size shows that no two kinds share a name.
  for (std::size_t k = 0; k < k_event_kind_count; ++k) {
    const auto name = event_type_name(static_cast<EventKind>(k));
    EXPECT_TRUE(std::regex_match(std::string(name), std::regex("[a-z_]+"))) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), k_event_kind_count);
}

TEST(MissionEvent, ReaderDefaults) {
  const auto* scan = at(EventKind::LidarScan, 0).get<LidarScan>();
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->frame_id, "laser_frame");
  EXPECT_FLOAT_EQ(scan->angle_min, -3.14159265f);
  EXPECT_FLOAT_EQ(scan->range_max, 30.0f);
  const auto* cam = at(EventKind::CameraFrame, 0).get<CameraFrame>();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->width, 640u);
  EXPECT_EQ(cam->encoding, "rgb8");
  const auto* pose = at(EventKind::RobotPose, 0).get<RobotPose>();
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->confidence, 0.95f);
  EXPECT_EQ(pose->orientation.w, 1.0);
  // An 8-byte time and a 16-byte shared pointer fill the 24 bytes on a 64-bit platform. Payload
  // data must stay behind the pointer, or every event in a large mission grows.
  EXPECT_LE(sizeof(MissionEvent), 24u);
}

TEST(MissionRecord, SortIsStableAndHandlesNegativeTimes) {
  MissionRecord r = MissionRecord::create("m");
  // Three events share time 5, so they must keep their input order: camera, IMU, lidar. The two
  // negative times sort before them, -1.5 s ahead of -1 ns.
  r.events = {at(EventKind::CameraFrame, 5), at(EventKind::LidarScan, -1'500'000'000),
              at(EventKind::ImuData, 5), at(EventKind::OdometryUpdate, -1),
              at(EventKind::LidarScan, 5)};
  r.topics = {"/cam", "/scan", "/imu", "/odom", "/scan2"};
  // Entry i is the index into the topic list for event i, so sorting has to move both vectors
  // together. The last event has no topic and shows as "-" below, which also tells the two lidar
  // scans apart.
  r.event_topics = {0, 1, 2, 3, MissionRecord::k_no_topic};
  r.sort_by_timestamp();
  std::vector<std::string_view> order;
  std::vector<std::string_view> topics;
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    order.push_back(r.events[i].event_type());
    topics.push_back(r.topic_of(i).value_or("-"));
  }
  EXPECT_EQ(order, (std::vector<std::string_view>{"lidar_scan", "odometry_update", "camera_frame",
                                                  "imu_data", "lidar_scan"}));
  EXPECT_EQ(topics, (std::vector<std::string_view>{"/scan", "/odom", "/cam", "/imu", "-"}));
}

TEST(MissionRecord, Duration) {
  MissionRecord r = MissionRecord::create("m");
  // No events means no duration at all, while a single event gives a span of zero.
  EXPECT_EQ(r.duration(), std::nullopt);
  r.events = {at(EventKind::ImuData, 7)};
  EXPECT_EQ(r.duration()->whole_seconds(), 0);
  r.events = {at(EventKind::ImuData, 1'000'000'000), at(EventKind::ImuData, 3'900'000'000)};
  EXPECT_EQ(r.duration()->whole_seconds(), 2);
  // The nanoseconds are the rest after the whole seconds: 3.9 s minus 1 s is 2 s and 900,000,000
  // ns.
  EXPECT_EQ(r.duration()->nanos, 900'000'000);
  // By position, not by min/max: unsorted input may give a negative span, truncated toward zero.
  r.events = {at(EventKind::ImuData, 500'000'000), at(EventKind::ImuData, 0)};
  EXPECT_EQ(r.duration()->whole_seconds(), 0);
  // Both parts carry the sign. Rounding down would have given -1 s and +500,000,000 ns instead.
  EXPECT_EQ(r.duration()->nanos, -500'000'000);
  // The widest span does not overflow.
  r.events = {at(EventKind::ImuData, INT64_MIN), at(EventKind::ImuData, INT64_MAX)};
  // The span is 2^64 - 1 = 18446744073709551615 ns, twice what a signed 64-bit integer can hold,
  // so the subtraction needs a wider type.
  EXPECT_EQ(r.duration()->whole_seconds(), 18446744073);
}

TEST(MissionRecord, CreateDrawsFreshUuid) {
  const auto a = MissionRecord::create("a"), b = MissionRecord::create("b");
  // The fixed 4 is the UUID version and the 8, 9, a or b its variant; the other digits are random.
  EXPECT_TRUE(std::regex_match(
      a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(b.events.empty());
}

}  // namespace
}  // namespace vantrel::core
