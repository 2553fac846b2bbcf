/*
 * Declares plain structs for the contents of common ROS 2 messages and the functions that turn
 * them into CDR bytes. A caller fills in a struct, usually with a header from stamp_at(), and
 * passes it to the matching function, which returns a new buffer. The structs keep no links
 * between their fields, so sizes and counts that belong together are up to the caller.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdr_writer.hpp"

// CDR payloads of common ROS 2 message types, for the demo generator, tests and benchmarks.
namespace vantrel::tools::ros_messages {

// Time and frame together are all a ROS 2 header holds. nanosec is the part below one second, so
// it stays under 1'000'000'000.
struct Stamp {
  std::int32_t sec = 0;
  std::uint32_t nanosec = 0;
  std::string frame_id;
};
// The header of a message stamped `ns` nanoseconds after the epoch.
Stamp stamp_at(std::int64_t ns, std::string frame_id);
struct Vec3 {
  double x = 0, y = 0, z = 0;
};
// The default is the identity rotation; with w at 0 as well it would be no rotation at all.
struct Quat {
  double x = 0, y = 0, z = 0, w = 1;
};

// ranges[i] belongs to the angle angle_min + i * angle_increment: with -1 and 0.5, index 2 looks
// straight ahead at 0. angle_max should agree with the number of ranges.
struct LaserScan {
  Stamp header;
  float angle_min = 0, angle_max = 0, angle_increment = 0, time_increment = 0, scan_time = 0;
  float range_min = 0, range_max = 0;
  std::vector<float> ranges, intensities;
};
// step is the length of a row in bytes, so data should hold step * height of them. An rgb8 image
// of 640 by 480 has step 1920 and 921'600 bytes.
struct Image {
  Stamp header;
  std::uint32_t height = 0, width = 0;
  std::string encoding;
  std::uint8_t is_bigendian = 0;
  std::uint32_t step = 0;
  std::vector<std::uint8_t> data;
};
struct CompressedImage {
  Stamp header;
  std::string format;
  std::vector<std::uint8_t> data;
};
// Only the first element of the orientation covariance can be set; the other covariance values are
// written as zero.
struct Imu {
  Stamp header;
  Quat orientation;
  double orientation_covariance0 = 0;  // -1 says "no orientation"
  Vec3 angular_velocity, linear_acceleration;
};
struct Odometry {
  Stamp header;
  std::string child_frame_id;
  Vec3 position;
  Quat orientation;
  Vec3 linear, angular;
};
// Serves both pose_stamped() and pose_with_covariance_stamped(), whose payloads differ only in the
// covariance at the end.
struct Pose {
  Stamp header;
  Vec3 position;
  Quat orientation;
};
struct Transform {
  Stamp header;
  std::string child_frame_id;
  Vec3 translation;
  Quat rotation;
};
struct Log {
  std::int32_t sec = 0;
  std::uint32_t nanosec = 0;
  std::uint8_t level = 20;
  std::string name, msg, file, function;
  std::uint32_t line = 0;
};
// Entries at the same index describe the same joint, so a vector that isn't empty should be as
// long as name.
struct JointState {
  Stamp header;
  std::vector<std::string> name;
  std::vector<double> position, velocity, effort;
};

struct Temperature {
  Stamp header;
  double temperature = 0, variance = 0;
};
struct Hypothesis {
  std::string class_id;
  double score = 0;
};
// Has no header of its own, as the array's is used. An empty results list is valid and leaves just
// the box and the id.
struct Detection2D {
  std::vector<Hypothesis> results;
  double center_x = 0, center_y = 0, size_x = 0, size_y = 0;
  std::string id;
};
struct Detection2DArray {
  Stamp header;
  std::vector<Detection2D> detections;
};
// The time is an offset from the start of the trajectory, not a clock time: 1.5 s is sec 1 and
// nanosec 500'000'000.
struct TrajectoryPoint {
  std::vector<double> positions, velocities;
  std::int32_t sec_from_start = 0;
  std::uint32_t nanosec_from_start = 0;
};
struct JointTrajectory {
  Stamp header;
  std::vector<std::string> joint_names;
  std::vector<TrajectoryPoint> points;
};

// little_endian chooses the byte order of the payload in this and the following functions.
std::vector<std::uint8_t> laser_scan(const LaserScan& m, bool little_endian = true);
std::vector<std::uint8_t> image(const Image& m, bool little_endian = true);
std::vector<std::uint8_t> compressed_image(const CompressedImage& m, bool little_endian = true);
std::vector<std::uint8_t> imu(const Imu& m, bool little_endian = true);
std::vector<std::uint8_t> odometry(const Odometry& m, bool little_endian = true);
// geometry_msgs/PoseStamped.
std::vector<std::uint8_t> pose_stamped(const Pose& m, bool little_endian = true);
// geometry_msgs/PoseWithCovarianceStamped (covariance all zero).
std::vector<std::uint8_t> pose_with_covariance_stamped(const Pose& m, bool little_endian = true);
// tf2_msgs/TFMessage.
std::vector<std::uint8_t> tf_message(const std::vector<Transform>& transforms,
                                     bool little_endian = true);
// rcl_interfaces/Log.
std::vector<std::uint8_t> log(const Log& m, bool little_endian = true);
std::vector<std::uint8_t> joint_state(const JointState& m, bool little_endian = true);
// sensor_msgs/Temperature.
std::vector<std::uint8_t> temperature(const Temperature& m, bool little_endian = true);
// vision_msgs/Detection2DArray (each detection's own header copies the array's).
std::vector<std::uint8_t> detection_2d_array(const Detection2DArray& m, bool little_endian = true);
// trajectory_msgs/JointTrajectory (accelerations and efforts left empty).
std::vector<std::uint8_t> joint_trajectory(const JointTrajectory& m, bool little_endian = true);
// geometry_msgs/Twist.
std::vector<std::uint8_t> twist(const Vec3& linear, const Vec3& angular, bool little_endian = true);

}  // namespace vantrel::tools::ros_messages
