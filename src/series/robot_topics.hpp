#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::series {

// What a topic's messages contribute to the series.
enum class Role : std::uint8_t {
  None,
  Twist,            // cmd_vel Twist: control
  TwistStamped,     // cmd_vel TwistStamped: control
  Trajectory,       // JointTrajectory: control per joint
  MultiArray,       // Float64MultiArray on ".../commands": control per element
  JointStates,      // joints, wheels, motors
  Odometry,         // motion samples
  Temperature,      // thermal readings
  Image,            // camera frames
  CompressedImage,  // camera frames
  Detections,       // Detection2DArray
};

// The role of a topic from its name and its short type name ("pkg/Type").
Role role_of(std::string_view name, std::string_view type);

// Whether messages of this short type name come from a sensor sampling on its own clock (images,
// scans, point clouds, IMU, odometry, temperatures, joint states). Event-driven and unknown types
// have no period to drift.
bool is_clocked_type(std::string_view type);

struct TopicInfo {
  std::string name;
  std::string type;  // short form, "pkg/Type"
  Role role = Role::None;
  bool periodic = false;             // its receive times go into message_timestamps
  bool unclocked = false;            // named like a sensor, but its type has no clock of its own
  bool sensor = false;               // a recognised event kind: counts for the mission duration
  std::optional<std::size_t> robot;  // set at its first message
};

// The bag's topics, joined by name across the files of a split bag, and the robot each belongs
// to. A topic's robot is decided at its first message, from the topics announced by then; robots
// are numbered in the order their first message arrives.
class RobotTopics {
 public:
  // Announces a topic (again for each file of a split bag) and returns its index.
  std::size_t add(std::string_view name, std::string_view type);
  const TopicInfo& operator[](std::size_t topic) const { return topics_.at(topic); }
  std::size_t size() const { return topics_.size(); }

  // The robot of `topic`, decided now if this is its first message.
  std::size_t robot_of(std::size_t topic);
  std::size_t robot_count() const { return robots_.size(); }
  const std::string& robot_id(std::size_t robot) const { return robots_[robot].id; }
  // The lowest topic index among the robot's topics that have had a message.
  std::size_t first_topic(std::size_t robot) const { return robots_[robot].first_topic; }

  // Whether the bag records a simulation clock (rosgraph_msgs/Clock).
  bool sim_clock() const { return sim_clock_; }

 private:
  struct Robot {
    std::string id;
    std::size_t first_topic = 0;
  };
  std::vector<TopicInfo> topics_;
  std::unordered_map<std::string, std::size_t> topic_index_;
  std::vector<Robot> robots_;
  std::unordered_map<std::string, std::size_t> robot_index_;
  bool sim_clock_ = false;
};

}  // namespace vantrel::series
