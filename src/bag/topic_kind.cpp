/*
 * Decides which event kind a bag topic's messages become and words the note about topics that
 * become none. The type is asked first: an exact match in the sensor table settles the kind, and a
 * type from a known package that is not in the table settles that there is none. The topic's name
 * is consulted only when the type is empty or its package is unknown. Classification keeps no
 * state, while the tally gathers counts and names over its calls and turns them into one sentence
 * at the end.
 */
#include "bag/topic_kind.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "bag/msg_definitions.hpp"

namespace vantrel::bag {
namespace {

using core::EventKind;

// Keys use the short "package/Type" spelling, since they are compared with the normalized type
// name. The array size must match the number of rows: too small does not compile, too large adds
// entries with an empty name.
constexpr std::array<std::pair<std::string_view, EventKind>, 15> k_sensor_types = {{
    {"sensor_msgs/Image", EventKind::CameraFrame},
    {"sensor_msgs/CompressedImage", EventKind::CameraFrame},
    {"sensor_msgs/LaserScan", EventKind::LidarScan},
    {"sensor_msgs/MultiEchoLaserScan", EventKind::LidarScan},
    {"sensor_msgs/PointCloud", EventKind::LidarScan},
    {"sensor_msgs/PointCloud2", EventKind::LidarScan},
    {"sensor_msgs/Imu", EventKind::ImuData},
    {"nav_msgs/Odometry", EventKind::OdometryUpdate},
    {"geometry_msgs/Pose", EventKind::RobotPose},
    {"geometry_msgs/PoseStamped", EventKind::RobotPose},
    {"geometry_msgs/PoseWithCovariance", EventKind::RobotPose},
    {"geometry_msgs/PoseWithCovarianceStamped", EventKind::RobotPose},
    {"nav_msgs/OccupancyGrid", EventKind::CostmapUpdate},
    {"map_msgs/OccupancyGridUpdate", EventKind::CostmapUpdate},
    {"nav2_msgs/Costmap", EventKind::CostmapUpdate},
}};

// Packages whose types are all known: a type from one of them that is not listed above is no
// sensor data.
constexpr std::array<std::string_view, 24> k_known_packages = {"action_msgs",
                                                               "actionlib_msgs",
                                                               "builtin_interfaces",
                                                               "diagnostic_msgs",
                                                               "geometry_msgs",
                                                               "lifecycle_msgs",
                                                               "map_msgs",
                                                               "nav2_msgs",
                                                               "nav_msgs",
                                                               "pcl_msgs",
                                                               "rcl_interfaces",
                                                               "rosgraph_msgs",
                                                               "sensor_msgs",
                                                               "shape_msgs",
                                                               "statistics_msgs",
                                                               "std_msgs",
                                                               "std_srvs",
                                                               "stereo_msgs",
                                                               "tf2_msgs",
                                                               "trajectory_msgs",
                                                               "type_description_interfaces",
                                                               "unique_identifier_msgs",
                                                               "visualization_msgs",
                                                               "vision_msgs"};

// Matches case-sensitive substrings anywhere in the name, so the order of the tests decides names
// holding several words: "/lidar/pose" is a lidar scan and "/camera/imu" a camera frame. No word
// here leads to CostmapUpdate; that kind comes only from the type table.
std::optional<EventKind> classify_by_name(std::string_view name) {
  const auto has = [&](std::string_view word) { return name.find(word) != std::string_view::npos; };
  if (has("scan") || has("lidar")) return EventKind::LidarScan;
  if (has("camera") || has("image")) return EventKind::CameraFrame;
  if (has("imu")) return EventKind::ImuData;
  if (has("odom")) return EventKind::OdometryUpdate;
  if (has("pose")) return EventKind::RobotPose;
  return std::nullopt;
}

}  // namespace

std::optional<core::EventKind> classify_topic(std::string_view name, std::string_view type) {
  if (type.empty()) return classify_by_name(name);
  // This string must outlive `package` below, which is a view into it.
  const std::string normal = msg_definitions::normalize_type_name(type);
  for (const auto& [known, kind] : k_sensor_types) {
    if (normal == known) return kind;
  }
  // Without a slash, `find` gives npos and the whole name is taken as the package. Comparing the
  // whole package keeps a custom "nav_msgs_ext/Foo" from passing as "nav_msgs".
  const std::string_view package = std::string_view(normal).substr(0, normal.find('/'));
  for (std::string_view known : k_known_packages) {
    // Returning here, not falling through to the name, keeps a "sensor_msgs/CameraInfo" topic
    // called "/camera/info" from counting as camera frames.
    if (package == known) return std::nullopt;
  }
  return classify_by_name(name);
}

// Expects one call per topic with its total: a second call for the same topic would list and count
// it again.
void SkippedTopics::add(std::string_view topic, std::uint64_t messages) {
  // Leaving out empty topics means `messages_` is zero exactly when `topics_` is empty, which
  // `note` relies on.
  if (messages == 0) return;
  messages_ += messages;
  topics_.emplace_back(topic);
}

// Names appear in the order they were added: 5 messages on "/tf", then 1 on "/rosout", begin the
// note with "6 messages on 2 topics are not sensor data (/tf, /rosout)".
std::optional<std::string> SkippedTopics::note() const {
  if (messages_ == 0) return std::nullopt;
  constexpr std::size_t k_names_shown = 3;
  std::string names;
  for (std::size_t i = 0; i < topics_.size() && i < k_names_shown; ++i) {
    names += (i == 0 ? "" : ", ") + topics_[i];
  }
  if (topics_.size() > k_names_shown) names += ", ...";
  // The verb agrees with the messages, not the topics. Each listed topic has at least one message,
  // so a single message also means a single topic.
  return fmt::format(
      "{} message{} on {} topic{} {} not sensor data ({}); `vantrel info` lists "
      "every topic",
      messages_, messages_ == 1 ? "" : "s", topics_.size(), topics_.size() == 1 ? "" : "s",
      messages_ == 1 ? "is" : "are", names);
}

}  // namespace vantrel::bag
