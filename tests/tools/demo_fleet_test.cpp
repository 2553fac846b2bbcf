/*
 * Generates a thirty-second demo bag and reads its tables straight through SQLite, so the check
 * does not lean on message decoding. One query fills two maps keyed by topic name, one with
 * message types and one with message counts; the types must equal a fixed list and no count may be
 * zero.
 */
#include "demo_fleet.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bag/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

// The demo fleet's bag names each robot's topics under its namespace, with the message types the
// gap analysis maps into its series.
TEST(DemoFleet, WritesBothRobotsTopicsWithTheirTypes) {
  testing::TempDir dir;
  const std::string path = dir.file("fleet.db3");
  ASSERT_GT(tools::demo_fleet::write(path, 30.0), 0u);

  auto db = bag::sqlite::Database::open_read_only(path);
  ASSERT_TRUE(db) << db.error().text;
  // The LEFT JOIN keeps a topic that has no messages and gives it count 0, because count(m.id)
  // skips nulls. With an inner join it would drop out of the result and the count check could
  // never name it.
  auto stmt = bag::sqlite::Statement::prepare(
      db.value(),
      "SELECT t.name, t.type, count(m.id) FROM topics t LEFT JOIN messages m ON m.topic_id = t.id "
      "GROUP BY t.id ORDER BY t.name");
  ASSERT_TRUE(stmt) << stmt.error().text;
  std::map<std::string, std::string> types;
  std::map<std::string, std::int64_t> counts;
  while (stmt.value().step() == SQLITE_ROW) {
    sqlite3_stmt* s = stmt.value().handle();
    // The text belongs to the statement and is gone after the next step, so it is copied into a
    // string. Both text columns must be non-null, as a string cannot be built from null.
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    types[name] = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    counts[name] = sqlite3_column_int64(s, 2);
  }

  const std::map<std::string, std::string> expected = {
      {"/robot1/ambient/temperature", "sensor_msgs/msg/Temperature"},
      {"/robot1/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped"},
      {"/robot1/camera/front/image_raw/compressed", "sensor_msgs/msg/CompressedImage"},
      {"/robot1/camera/rear/image_raw/compressed", "sensor_msgs/msg/CompressedImage"},
      {"/robot1/cmd_vel", "geometry_msgs/msg/Twist"},
      {"/robot1/detector/objects", "vision_msgs/msg/Detection2DArray"},
      {"/robot1/gripper/joint_states", "sensor_msgs/msg/JointState"},
      {"/robot1/gripper_controller/joint_trajectory", "trajectory_msgs/msg/JointTrajectory"},
      {"/robot1/imu", "sensor_msgs/msg/Imu"},
      {"/robot1/joint_states", "sensor_msgs/msg/JointState"},
      {"/robot1/motor/temperature", "sensor_msgs/msg/Temperature"},
      {"/robot1/odom", "nav_msgs/msg/Odometry"},
      {"/robot1/scan", "sensor_msgs/msg/LaserScan"},
      {"/robot2/ambient/temperature", "sensor_msgs/msg/Temperature"},
      {"/robot2/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped"},
      {"/robot2/arm_controller/joint_trajectory", "trajectory_msgs/msg/JointTrajectory"},
      {"/robot2/camera/front/image_raw", "sensor_msgs/msg/Image"},
      {"/robot2/camera/rear/image_raw/compressed", "sensor_msgs/msg/CompressedImage"},
      {"/robot2/cmd_vel", "geometry_msgs/msg/Twist"},
      {"/robot2/detector/objects", "vision_msgs/msg/Detection2DArray"},
      {"/robot2/imu", "sensor_msgs/msg/Imu"},
      {"/robot2/joint_states", "sensor_msgs/msg/JointState"},
      {"/robot2/motor/temperature", "sensor_msgs/msg/Temperature"},
      {"/robot2/odom", "nav_msgs/msg/Odometry"},
      {"/robot2/scan", "sensor_msgs/msg/LaserScan"},
      {"/rosout", "rcl_interfaces/msg/Log"},
      {"/tf", "tf2_msgs/msg/TFMessage"},
  };
  // Comparing whole maps makes an extra topic fail as well as a missing or retyped one, so a
  // change to the demo fleet's topics must be made in this list too.
  EXPECT_EQ(types, expected);
  // In thirty seconds every topic has spoken, the gripper's routine (at 30 % of the mission,
  // between two controller stalls) included.
  for (const auto& [name, count] : counts) EXPECT_GT(count, 0) << name;
}

}  // namespace
}  // namespace vantrel
