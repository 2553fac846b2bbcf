/*
 * Tables of topics with the event kind they must get, first from the name alone and then from name
 * and type together, followed by the wording of the note on skipped topics. A type the classifier
 * knows settles the matter, even when the answer is "no event"; the name is consulted for the
 * rest.
 */
#include "bag/topic_kind.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vantrel::bag {
namespace {

using core::EventKind;

TEST(ClassifyTopic, FirstMatchingTestDecides) {
  struct Case {
    const char* topic;
    std::optional<EventKind> want;
  };
  // Several names match two rules and so fix their order: /scan_pose, /camera/pose,
  // /robot/imu/pose and /odom_pose all contain "pose" and still get the other kind, so pose is
  // tested last. Matching is case-sensitive, which is why /SCAN gets nothing.
  const Case cases[] = {
      {"/scan", EventKind::LidarScan},
      {"/velodyne_lidar", EventKind::LidarScan},
      {"/scan_pose", EventKind::LidarScan},
      {"/camera/pose", EventKind::CameraFrame},
      {"/image_raw", EventKind::CameraFrame},
      {"/robot/imu/pose", EventKind::ImuData},
      {"/odom_pose", EventKind::OdometryUpdate},
      {"/odometry/filtered", EventKind::OdometryUpdate},
      {"/amcl_pose", EventKind::RobotPose},
      {"/tf", std::nullopt},
      {"/rosout", std::nullopt},
      {"/SCAN", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_topic(c.topic), c.want) << c.topic;
}

TEST(ClassifyTopic, AKnownTypeDecidesAndTheNameRuleServesTheRest) {
  struct Case {
    const char* topic;
    const char* type;
    std::optional<EventKind> want;
  };
  // nullopt for a known type is a final answer, not a reason to try the name: camera_info would
  // otherwise become a camera frame. Type names count with or without the "/msg/" part, as the
  // MultiEchoLaserScan row shows.
  const Case cases[] = {
      // Known sensor types, whatever the name.
      {"/points", "sensor_msgs/msg/PointCloud2", EventKind::LidarScan},
      {"/front/echoes", "sensor_msgs/MultiEchoLaserScan", EventKind::LidarScan},
      {"/eye", "sensor_msgs/msg/CompressedImage", EventKind::CameraFrame},
      {"/scan_image", "sensor_msgs/msg/Image", EventKind::CameraFrame},
      {"/accel", "sensor_msgs/msg/Imu", EventKind::ImuData},
      {"/robot1/state", "nav_msgs/msg/Odometry", EventKind::OdometryUpdate},
      {"/where", "geometry_msgs/msg/PoseWithCovarianceStamped", EventKind::RobotPose},
      {"/robot1/local_costmap/costmap", "nav_msgs/msg/OccupancyGrid", EventKind::CostmapUpdate},
      {"/global_costmap/costmap_raw", "nav2_msgs/msg/Costmap", EventKind::CostmapUpdate},
      // Known types that are no sensor data, although the name says otherwise.
      {"/front_camera/camera_info", "sensor_msgs/msg/CameraInfo", std::nullopt},
      {"/diagnostics/image_pipeline_status", "diagnostic_msgs/msg/DiagnosticArray", std::nullopt},
      {"/scan_matcher/status", "std_msgs/msg/String", std::nullopt},
      {"/robot1/cmd_vel", "geometry_msgs/msg/Twist", std::nullopt},
      // Custom, unknown or missing types: the name decides.
      {"/lidar_front", "acme_msgs/msg/Sweep", EventKind::LidarScan},
      {"/robot2/odom", "acme_msgs/msg/Odom", EventKind::OdometryUpdate},
      {"/status", "acme_msgs/msg/Status", std::nullopt},
      {"/camera/raw", "", EventKind::CameraFrame},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_topic(c.topic, c.type), c.want) << c.topic << " " << c.type;
  }
}

TEST(SkippedTopics, OneNoteNamingTheFirstTopics) {
  EXPECT_EQ(SkippedTopics{}.note(), std::nullopt);
  SkippedTopics one;
  one.add("/tf", 1);
  // A topic without messages must leave no trace in the note: the text below still says 1 topic
  // and doesn't name /empty.
  one.add("/empty", 0);
  EXPECT_EQ(one.note(),
            "1 message on 1 topic is not sensor data (/tf); `vantrel info` lists every topic");
  // Four topics with 10 messages each add up to 40. Three are named in the order they were added,
  // the fourth becomes "...", and the verb changes to the plural.
  SkippedTopics many;
  for (const char* t : {"/robot1/cmd_vel", "/robot2/cmd_vel", "/robot3/cmd_vel", "/rosout"}) {
    many.add(t, 10);
  }
  EXPECT_EQ(many.note(),
            "40 messages on 4 topics are not sensor data (/robot1/cmd_vel, /robot2/cmd_vel, "
            "/robot3/cmd_vel, ...); `vantrel info` lists every topic");
}

}  // namespace
}  // namespace vantrel::bag
