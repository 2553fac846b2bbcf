/*
 * Keeps one entry per topic name, derives from its type what its messages feed, and groups topics
 * under robots. A topic goes through add() first, and the index returned there is what robot_of()
 * takes. The robot is worked out at the first request and then kept, so topics announced later do
 * not move it.
 */
#include "series/robot_topics.hpp"

#include <algorithm>
#include <iterator>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/topic_kind.hpp"

namespace vantrel::series {
namespace {

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Pose topics are left out, so one whose type has no clock is not marked unclocked.
bool periodic_kind(std::string_view name, std::string_view type) {
  const auto kind = bag::classify_topic(name, type);
  return kind && *kind != core::EventKind::RobotPose;
}

}  // namespace

bool is_clocked_type(std::string_view type) {
  static constexpr std::string_view k_clocked[] = {
      "sensor_msgs/Image",       "sensor_msgs/CompressedImage",
      "sensor_msgs/LaserScan",   "sensor_msgs/MultiEchoLaserScan",
      "sensor_msgs/PointCloud2", "sensor_msgs/Imu",
      "nav_msgs/Odometry",       "sensor_msgs/Temperature",
      "sensor_msgs/JointState",
  };
  return std::find(std::begin(k_clocked), std::end(k_clocked), type) != std::end(k_clocked);
}

// Types are compared in short form, so add() normalises them first; a Twist without cmd_vel in its
// name ends as None.
Role role_of(std::string_view name, std::string_view type) {
  if ((type == "geometry_msgs/Twist") && contains(name, "cmd_vel")) return Role::Twist;
  if ((type == "geometry_msgs/TwistStamped") && contains(name, "cmd_vel")) {
    return Role::TwistStamped;
  }
  if (type == "trajectory_msgs/JointTrajectory") return Role::Trajectory;
  if (type == "std_msgs/Float64MultiArray" && name.ends_with("/commands")) return Role::MultiArray;
  if (type == "sensor_msgs/JointState") return Role::JointStates;
  if (type == "nav_msgs/Odometry") return Role::Odometry;
  if (type == "sensor_msgs/Temperature") return Role::Temperature;
  if (type == "sensor_msgs/Image") return Role::Image;
  if (type == "sensor_msgs/CompressedImage") return Role::CompressedImage;
  if (type == "vision_msgs/Detection2DArray") return Role::Detections;
  return Role::None;
}

std::size_t RobotTopics::add(std::string_view name, std::string_view type) {
  // A known name keeps its index and its first type; a new one gets the position that push_back
  // fills below.
  auto [it, fresh] = topic_index_.try_emplace(std::string(name), topics_.size());
  if (fresh) {
    TopicInfo info;
    info.name = std::string(name);
    info.type = bag::msg_definitions::normalize_type_name(type);
    info.role = role_of(info.name, info.type);
    // Message times come only from sensors with a clock of their own, whatever a topic's name.
    info.periodic = is_clocked_type(info.type);
    info.unclocked = !info.periodic && periodic_kind(info.name, info.type);
    info.sensor = bag::classify_topic(info.name, info.type).has_value();
    if (info.type == "rosgraph_msgs/Clock") sim_clock_ = true;
    topics_.push_back(std::move(info));
  }
  return it->second;
}

std::size_t RobotTopics::robot_of(std::size_t topic) {
  TopicInfo& info = topics_[topic];
  if (!info.robot) {
    std::vector<bag::decode::TopicInfo> all;
    all.reserve(topics_.size());
    for (const TopicInfo& t : topics_) all.push_back({t.name, t.type});
    // The ids come back in the order of the list passed in, so the topic's own index picks its id.
    const std::string id = bag::decode::robot_ids_for(all)[topic];
    // New robots take the next free index, which the series builder relies on to append its
    // matching entry.
    auto [it, fresh] = robot_index_.try_emplace(id, robots_.size());
    if (fresh) robots_.push_back(Robot{id, topic});
    // Messages need not arrive in topic order: if topic 5 comes first and topic 2 later,
    // first_topic drops from 5 to 2.
    robots_[it->second].first_topic = std::min(robots_[it->second].first_topic, topic);
    info.robot = it->second;
  }
  return *info.robot;
}

}  // namespace vantrel::series
