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

}  // namespace
}  // namespace vantrel::bag
