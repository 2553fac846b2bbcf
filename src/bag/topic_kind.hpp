#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"

namespace vantrel::bag {

// The event kind a topic's messages become.
//
// A known ROS message type decides by itself ("sensor_msgs/msg/Image" and "sensor_msgs/Image"
// alike): Image and CompressedImage → camera; LaserScan, MultiEchoLaserScan, PointCloud and
// PointCloud2 → lidar; Imu → imu; nav_msgs Odometry → odometry; Pose, PoseStamped,
// PoseWithCovariance and PoseWithCovarianceStamped → pose; nav_msgs OccupancyGrid, map_msgs
// OccupancyGridUpdate and nav2_msgs Costmap → costmap. Every other type of the standard packages
// (CameraInfo, diagnostics, tf, logs, commands, ...) is no sensor, whatever the topic is called.
//
// Custom or unknown types (and an empty type) are decided by the topic's name:
// "scan"/"lidar" → lidar, "camera"/"image" → camera, "imu", "odom", "pose", tested in that
// order; nothing otherwise.
std::optional<core::EventKind> classify_topic(std::string_view topic_name,
                                              std::string_view type = {});

// Tallies the messages of topics that are not sensor data, for one note after loading: a bag of
// commands alone otherwise shows no sensors and no events with no hint why.
class SkippedTopics {
 public:
  void add(std::string_view topic, std::uint64_t messages);
  // "{n} messages on {t} topics are not sensor data ({first three names}[, ...]); `vantrel info`
  // lists every topic", or nothing when no message was skipped.
  std::optional<std::string> note() const;

 private:
  std::uint64_t messages_ = 0;
  std::vector<std::string> topics_;
};

}  // namespace vantrel::bag
