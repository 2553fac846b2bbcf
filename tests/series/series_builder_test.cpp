/*
 * Small bags are written message by message, turned into series by build_series_from_bag and
 * compared with values worked out by hand. The helpers at the top produce serialized payloads, and
 * series_of runs the builder and hands back one analysis per robot. In these analyses, sensors,
 * joints and commands are stored as ids, so the tests look each id up in the names table of the
 * same robot before comparing. Three tests go beyond the builder: one gives hand-made series to
 * analyze_robots, and two run the command line program.
 */
#include "series/series_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "bag/bag_reader.hpp"
#include "bag/msg_definitions.hpp"
#include "bag_writer.hpp"
#include "cdr_writer.hpp"
#include "mcap_writer.hpp"
#include "ros_messages.hpp"
#include "support/recording_clock.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::series {
namespace {

namespace msgs = tools::ros_messages;
using analyzers::MissionAnalysisData;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;
using tools::BagWriter;
using tools::CdrWriter;

constexpr std::int64_t k_start_ns = testing::k_recording_start_ns;
using testing::at;
using testing::stamp;

// Only the header matters to the tests that use this payload; the other fields keep their
// defaults. The same holds for scan and odometry.
std::vector<std::uint8_t> imu(msgs::Stamp s) {
  msgs::Imu m;
  m.header = std::move(s);
  return msgs::imu(m);
}
std::vector<std::uint8_t> scan(msgs::Stamp s) {
  msgs::LaserScan m;
  m.header = std::move(s);
  return msgs::laser_scan(m);
}
std::vector<std::uint8_t> odometry(msgs::Stamp s) {
  msgs::Odometry m;
  m.header = std::move(s);
  return msgs::odometry(m);
}
std::vector<std::uint8_t> twist(double x) { return msgs::twist({x, 0, 0}, {0, 0, 0}); }
std::vector<std::uint8_t> temperature(const msgs::Stamp& s, double celsius) {
  // The second number is the variance, which the message type places after the temperature.
  return CdrWriter().header(s.sec, s.nanosec, s.frame_id).f64(celsius).f64(0).take();
}
// Two by two pixels of one byte each: a row step of 2 and four data bytes, so size and data agree.
std::vector<std::uint8_t> mono_image(const msgs::Stamp& s) {
  msgs::Image m{s, 2, 2, "mono8", 0, 2, {1, 2, 3, 4}};
  return msgs::image(m);
}
// One detected object with a score per hypothesis. An empty list of scores makes a detection
// without any hypothesis.
struct Det {
  std::vector<double> scores;
  double x = 0, y = 0;
};
// Written field by field in the order of the message type. CDR carries no field names, so one
// value left out or moved would shift all that follows it.
std::vector<std::uint8_t> detections(const msgs::Stamp& s, const std::vector<Det>& dets) {
  CdrWriter w;
  w.header(s.sec, s.nanosec, s.frame_id).length(static_cast<std::uint32_t>(dets.size()));
  for (const Det& d : dets) {
    // Each detection has a header of its own besides that of the array; both get the same stamp
    // here.
    w.header(s.sec, s.nanosec, s.frame_id).length(static_cast<std::uint32_t>(d.scores.size()));
    for (double score : d.scores) {
      w.string("thing").f64(score);                          // hypothesis
      w.vec3(0, 0, 0).quaternion(0, 0, 0, 1).zeros_f64(36);  // pose with covariance
    }
    w.f64(d.x).f64(d.y).f64(0).f64(10).f64(10);  // bbox: centre, theta, size
    w.string("");
  }
  return w.take();
}
// Builds a trajectory with a single point that holds positions only.
std::vector<std::uint8_t> trajectory(const std::vector<std::string>& joints,
                                     const std::vector<double>& first_positions) {
  CdrWriter w;
  w.header(0, 0, "").length(static_cast<std::uint32_t>(joints.size()));
  for (const auto& j : joints) w.string(j);
  // The first length is the number of points, the second the number of positions in that one
  // point.
  w.length(1).length(static_cast<std::uint32_t>(first_positions.size()));
  for (double p : first_positions) w.f64(p);
  // Empty velocities, accelerations and efforts, then the time from start as seconds and
  // nanoseconds. They have to be written although they are empty, or the payload would end too
  // early.
  w.length(0).length(0).length(0).i32(0).u32(0);
  return w.take();
}
std::vector<std::uint8_t> multi_array(const std::vector<double>& values) {
  CdrWriter w;
  // An empty list of dimensions and a zero data offset form the layout, which comes before the
  // values.
  w.length(0).u32(0).length(static_cast<std::uint32_t>(values.size()));
  for (double v : values) w.f64(v);
  return w.take();
}

// A failed build is recorded as a test failure and gives an empty list. Callers therefore assert
// the number of robots before they index into it.
std::vector<MissionAnalysisData> series_of(const std::string& path, double wheel_radius = 0.033) {
  auto robots = build_series_from_bag(path, "m", SeriesOptions{.wheel_radius = wheel_radius});
  EXPECT_TRUE(robots) << (robots ? "" : robots.error().text);
  return robots ? std::move(robots.value()) : std::vector<MissionAnalysisData>{};
}

TEST(GapSeries, MessageTimesAreReceiveTimesInRecordingOrderWithSmallReorderingRepaired) {
  TempDir dir;
  const std::string path = dir.file("b.db3");
  {
    // The inner block destroys the writer before the bag is read back; the other tests that write
    // bags follow the same pattern.
    BagWriter bag(path);
    const auto imu_topic = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
    const auto scan_topic = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    const auto chatter = bag.add_topic("/chatter", "std_msgs/msg/String");
    // This message gives no time of its own in the result, yet the times count from it: the /imu
    // message received at 1.0 comes out as 1.0 and not as 0.
    bag.add_message(chatter, at(0.0), std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0, 0, 0, 0});
    bag.add_message(imu_topic, at(1.0), imu(stamp(1.0)));
    bag.add_message(imu_topic, at(1.25), imu(stamp(0.5)));  // header stamps play no part
    // Recorded after the imu message but 0.05 s earlier: moves back before it.
    bag.add_message(scan_topic, at(1.2), scan(stamp(1.2)));
    // Sets the latest time to 1.5, so the scan that follows at 1.4 is exactly 0.1 s back. The
    // earlier scan was only 1.25 - 1.2 = 0.05 s back and is moved.
    bag.add_message(imu_topic, at(1.5), imu(stamp(1.5)));
    // 0.1 s earlier (at the limit) and 0.3 s earlier: real reversals, kept in place.
    bag.add_message(scan_topic, at(1.4), scan(stamp(1.4)));
    // The payload is too short to decode, but a receive time needs no payload, so 1.7 still
    // appears in the expected list.
    bag.add_message(imu_topic, at(1.7), std::vector<std::uint8_t>{1, 2, 3});  // undecodable
    bag.add_message(scan_topic, at(1.4), scan(stamp(1.4)));
  }
  const auto robots = series_of(path);
  ASSERT_EQ(robots.size(), 1u);
  EXPECT_EQ(robots[0].robot_id, "robot_1");
  std::vector<std::pair<std::string, float>> got;
  for (const auto& m : robots[0].message_timestamps)
    got.emplace_back(robots[0].names[m.sensor_id], m.timestamp);
  const std::vector<std::pair<std::string, float>> want = {
      {"/imu", 1.0f},  {"/scan", 1.2f}, {"/imu", 1.25f}, {"/imu", 1.5f},
      {"/scan", 1.4f}, {"/imu", 1.7f},  {"/scan", 1.4f}};
  EXPECT_EQ(got, want);
  // Only /imu and /scan are sensor kinds: the duration runs from 1.0 s to 1.7 s.
  EXPECT_EQ(robots[0].duration_seconds, 0.0f);
}

// Message times are dropped when a clock topic exists or when more than half of the stamped
// messages have a stamp far from their receive time.
TEST(GapSeries, SimulationTimeRecordingsGiveNoMessageTimes) {
  struct Case {
    const char* name;
    bool clock_topic;
    int far_stamps;  // of 4 stamped messages
    bool expect_times;
  };
  // Two far stamps of four are exactly half and keep the times; three of four drop them. The last
  // case has no far stamp at all, so only the clock topic can decide it.
  for (const Case& c : {Case{"real", false, 0, true}, Case{"half far", false, 2, true},
                        Case{"most far", false, 3, false}, Case{"clock topic", true, 0, false}}) {
    TempDir dir;
    const std::string path = dir.file("b.db3");
    {
      BagWriter bag(path);
      const auto imu_topic = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
      // The topic is added but never gets a message: its presence in the bag is enough.
      if (c.clock_topic) bag.add_topic("/clock", "rosgraph_msgs/msg/Clock");
      for (int i = 0; i < 4; ++i) {
        // The first far_stamps messages claim a time of 12 s, nowhere near their receive time,
        // while the rest carry a stamp equal to it.
        const msgs::Stamp s = i < c.far_stamps ? msgs::Stamp{12, 0, ""} : stamp(i);
        bag.add_message(imu_topic, at(i), imu(s));
      }
    }
    // A robot without series is still returned alone, to say why it has none.
    const auto robots = series_of(path);
    ASSERT_EQ(robots.size(), 1u) << c.name;
    EXPECT_EQ(robots[0].message_timestamps.size(), c.expect_times ? 4u : 0u) << c.name;
    EXPECT_EQ(robots[0].simulation_time, !c.expect_times) << c.name;
  }
}

TEST(GapSeries, JointsGroupedByNameWheelsLastWithSameSignWheelSpeedsAndMotorLoads) {
  TempDir dir;
  const std::string path = dir.file("b.db3");
  {
    BagWriter bag(path);
    const auto joints = bag.add_topic("/joint_states", "sensor_msgs/msg/JointState");
    // Names and positions are the same in each message; only velocities and efforts vary. Both
    // lists may be shorter than the list of names, and values belong to the names by position.
    const auto js = [&](double t, std::vector<double> velocity, std::vector<double> effort) {
      bag.add_message(joints, at(t),
                      msgs::joint_state(msgs::JointState{stamp(t),
                                                         {"left_wheel", "arm", "right_wheel"},
                                                         {1, 2, 3},
                                                         std::move(velocity),
                                                         std::move(effort)}));
    };
    // With a radius of 0.5 the speeds are 10 × 0.5 = 5 and 20 × 0.5 = 10. The effort of -1 becomes
    // a load of 1, since loads carry no sign.
    js(0, {10, 0.5, 20}, {-1, 2});      // both wheels forward; right_wheel has no effort
    js(1, {-10, 0.5, 20}, {1, -2, 3});  // turning in place: no wheel readings
    js(2, {-10, 0.5, -20}, {});         // both backward
    js(3, {0, 0.5, 20}, {});            // a wheel at rest: no wheel readings
    // Only left_wheel gets a velocity. The other two joints become NaN, and with one wheel speed
    // unknown there is no wheel reading for this time either.
    js(4, {10}, {});                    // velocities missing: NaN
  }
  const auto robots = series_of(path, 0.5);
  ASSERT_EQ(robots.size(), 1u);
  const auto& d = robots[0];
  std::vector<std::string> names;
  std::vector<float> times;
  for (const auto& j : d.joint_states) {
    names.push_back(d.names[j.joint_name]);
    times.push_back(j.timestamp);
  }
  // Each message lists arm between the wheels, but the result has all of arm first and then each
  // wheel, five entries per joint.
  EXPECT_EQ(names,
            (std::vector<std::string>{"arm", "arm", "arm", "arm", "arm", "left_wheel", "left_wheel",
                                      "left_wheel", "left_wheel", "left_wheel", "right_wheel",
                                      "right_wheel", "right_wheel", "right_wheel", "right_wheel"}));
  // Within one joint the entries stay in time order, which makes the indexes below predictable: 4,
  // 9 and 14 are the last entries of arm, left_wheel and right_wheel.
  EXPECT_EQ(times, (std::vector<float>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(d.joint_states[0].position, 2.0f);
  EXPECT_TRUE(std::isnan(d.joint_states[4].velocity));
  // The one velocity present at 4 s is kept as recorded; the wheel radius is applied to wheel
  // readings and not to joint states.
  EXPECT_EQ(d.joint_states[9].velocity, 10.0f);
  EXPECT_TRUE(std::isnan(d.joint_states[14].velocity));

  std::vector<std::tuple<std::string, float, float>> wheels;
  for (const auto& w : d.wheel_readings)
    wheels.emplace_back(d.names[w.wheel_id], w.timestamp, w.velocity);
  // Only times 0 and 2 remain, where both wheels turn the same way. Unlike the joint states, these
  // readings are ordered by time and then by wheel.
  EXPECT_EQ(wheels, (std::vector<std::tuple<std::string, float, float>>{{"left_wheel", 0, 5},
                                                                        {"right_wheel", 0, 10},
                                                                        {"left_wheel", 2, -5},
                                                                        {"right_wheel", 2, -10}}));

  std::vector<std::tuple<std::string, float, float>> motors;
  for (const auto& m : d.motor_readings)
    motors.emplace_back(d.names[m.motor_id], m.timestamp, m.load);
  // Times 2 to 4 are missing because their messages carry no effort. At 0 s right_wheel is left
  // out instead of being given a load of zero.
  EXPECT_EQ(motors, (std::vector<std::tuple<std::string, float, float>>{{"left_wheel", 0, 1},
                                                                        {"arm", 0, 2},
                                                                        {"left_wheel", 1, 1},
                                                                        {"arm", 1, 2},
                                                                        {"right_wheel", 1, 3}}));
  // A JointState topic is a periodic sensor, but no event kind: the duration falls back to the
  // span of all the robot's messages.
  EXPECT_EQ(d.message_timestamps.size(), 5u);
  // From the first message at 0 s to the last at 4 s.
  EXPECT_EQ(d.duration_seconds, 4.0f);
}

TEST(GapSeries, ControlCommandsFromCmdVelTrajectoriesAndCommandArrays) {
  TempDir dir;
  const std::string path = dir.file("b.db3");
  {
    BagWriter bag(path);
    const auto cmd = bag.add_topic("/cmd_vel", "geometry_msgs/msg/Twist");
    // Has the same type as /cmd_vel but another name, and its value 9 must not show up: the type
    // alone does not make a topic a command source.
    const auto other_twist = bag.add_topic("/target_twist", "geometry_msgs/msg/Twist");
    const auto traj = bag.add_topic("/arm/joint_trajectory", "trajectory_msgs/msg/JointTrajectory");
    const auto cmds = bag.add_topic("/arm_controller/commands", "std_msgs/msg/Float64MultiArray");
    const auto not_cmds = bag.add_topic("/arm_controller/state", "std_msgs/msg/Float64MultiArray");
    bag.add_message(cmd, at(0), twist(0.25));
    bag.add_message(other_twist, at(0.5), twist(9));
    // One message gives one command per joint, named after the joint and not the topic, with the
    // position of the first point as its value.
    bag.add_message(traj, at(1), trajectory({"shoulder", "elbow"}, {0.5, -0.5}));
    // Array values have no names, so the target is the topic followed by the index in brackets.
    bag.add_message(cmds, at(2), multi_array({1.5, 2.5}));
    bag.add_message(not_cmds, at(2.5), multi_array({7}));
    // Too short to hold any field. No command can be made without a value, so unlike an
    // undecodable /imu message this one leaves no entry.
    bag.add_message(cmd, at(3), std::vector<std::uint8_t>{0, 1, 0, 0});  // undecodable
  }
  const auto robots = series_of(path);
  ASSERT_EQ(robots.size(), 1u);
  std::vector<std::tuple<std::string, float, float>> got;
  for (const auto& c : robots[0].control_messages) {
    got.emplace_back(robots[0].names[c.target], c.timestamp, c.command_value);
  }
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, float, float>>{
                     {"/cmd_vel", 0, 0.25f},
                     {"shoulder", 1, 0.5f},
                     {"elbow", 1, -0.5f},
                     {"/arm_controller/commands[0]", 2, 1.5f},
                     {"/arm_controller/commands[1]", 2, 2.5f}}));
  // Commands do not count as periodic sensor messages, so a recording made of them alone has no
  // message times.
  EXPECT_TRUE(robots[0].message_timestamps.empty());
}

// The stamp is tried first, then the frame id settles a tie between frames with that stamp. Only
// without such a frame does the receive time decide. A linked detection takes over the index and
// the time of its frame.
TEST(GapSeries, DetectionsLinkToTheFrameWithTheirStampElseTheLatestEarlierFrame) {
  TempDir dir;
  const std::string path = dir.file("b.db3");
  {
    BagWriter bag(path);
    const auto front = bag.add_topic("/camera_front/image_raw", "sensor_msgs/msg/Image");
    const auto rear = bag.add_topic("/camera_rear/image_raw", "sensor_msgs/msg/Image");
    const auto dets = bag.add_topic("/detections", "vision_msgs/msg/Detection2DArray");
    // Before any frame: skipped.
    bag.add_message(dets, at(0), detections(stamp(0), {{{0.9}, 1, 1}}));
    // Frame numbers run across both cameras in recording order, so an index alone identifies a
    // frame within the robot.
    bag.add_message(front, at(1), mono_image(stamp(1, "front")));  // frame 0
    bag.add_message(rear, at(1), mono_image(stamp(1, "rear")));    // frame 1, same receive time
    // No frame has its stamp: the latest frame received before it, the later-recorded of two.
    bag.add_message(dets, at(1.5),
                    detections(stamp(1.4, "rear"), {{{0.2, 0.8, 0.5}, 10, 20}, {{}, 5, 5}}));
    // The frame with the same stamp is recorded after the detections; two frames carry that
    // stamp and the one with the same frame id wins.
    bag.add_message(dets, at(2.05), detections(stamp(2, "rear"), {{{0.7}, 30, 40}}));
    // Recorded before frame 3 with the same stamp, so it would be taken for the detection at 2.05
    // s if frame ids were ignored.
    bag.add_message(front, at(2.1), mono_image(stamp(2, "front")));  // frame 2
    bag.add_message(rear, at(2.1), mono_image(stamp(2, "rear")));    // frame 3
    // Same stamp, no frame id match: the first frame with the stamp.
    bag.add_message(dets, at(2.2), detections(stamp(2, "other"), {{{0.6}, 50, 60}}));
    // Shares its camera with frames 0 and 2 and still takes its place in the list as frame 4, even
    // though it cannot be measured.
    bag.add_message(front, at(3), msgs::image(msgs::Image{stamp(3), 1, 1, "yuv422", 0, 2, {1, 2}}));
  }
  const auto robots = series_of(path);
  ASSERT_EQ(robots.size(), 1u);
  const auto& d = robots[0];
  std::vector<std::tuple<std::string, std::uint64_t, float, bool>> frames;
  for (const auto& f : d.camera_frames) {
    frames.emplace_back(d.names[f.camera_id], f.frame_index, f.timestamp, f.entropy.has_value());
  }
  // The image measurement belongs to image_stats; an unsupported encoding never has one.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(std::get<0>(frames[4]), "/camera_front/image_raw");
  EXPECT_EQ(std::get<1>(frames[4]), 4u);
  EXPECT_EQ(std::get<2>(frames[4]), 3.0f);
  EXPECT_FALSE(std::get<3>(frames[4]));

  std::vector<std::tuple<std::uint64_t, float, float, float, float>> got;
  for (const auto& r : d.detections)
    got.emplace_back(r.frame_index, r.timestamp, r.confidence, r.x, r.y);
  // The first row shows the best of three scores, 0.8, and the frame's time 1.0 instead of 1.5.
  // Its neighbour without scores gives no row, nor does the detection received before any frame.
  // The rows keep the order of the detections, so frame 3 comes before frame 2.
  EXPECT_EQ(got, (std::vector<std::tuple<std::uint64_t, float, float, float, float>>{
                     {1, 1.0f, 0.8f, 10, 20}, {3, 2.1f, 0.7f, 30, 40}, {2, 2.1f, 0.6f, 50, 60}}));
}

// Topics are divided by the robot in their first path part, and those without one go to robot_1.
TEST(GapSeries, OdometryTemperatureAndOneAnalysisPerRobot) {
  TempDir dir;
  const std::string path = dir.file("b.db3");
  {
    BagWriter bag(path);
    const auto odom = bag.add_topic("/robot2/odom", "nav_msgs/msg/Odometry");
    const auto temp2 = bag.add_topic("/robot2/motor_temp", "sensor_msgs/msg/Temperature");
    const auto imu1 = bag.add_topic("/robot1/imu", "sensor_msgs/msg/Imu");
    const auto temp = bag.add_topic("/ambient", "sensor_msgs/msg/Temperature");
    bag.add_topic("/robot3/imu", "sensor_msgs/msg/Imu");  // no messages: no analysis
    bag.add_message(temp, at(0), temperature(stamp(0), 21.5));
    bag.add_message(odom, at(1), odometry(stamp(1)));
    bag.add_message(temp2, at(2), temperature(stamp(2, "left_motor"), 40));
    bag.add_message(imu1, at(3), imu(stamp(3)));
    bag.add_message(odom, at(13.5), odometry(stamp(13.5)));
  }
  const auto robots = series_of(path);
  ASSERT_EQ(robots.size(), 3u);
  // Neither sorted by name nor by first message: the earliest message is that of /ambient, yet its
  // robot comes last.
  EXPECT_EQ(robots[0].robot_id, "robot2");
  EXPECT_EQ(robots[1].robot_id, "robot1");
  EXPECT_EQ(robots[2].robot_id, "robot_1");
  EXPECT_EQ(robots[0].motion_samples.size(), 2u);
  // The fraction is dropped: 12.5 s become 12, just as 0.7 s become 0 in the test of message
  // times.
  EXPECT_EQ(robots[0].duration_seconds, 12.0f);  // its odometry, 1 s to 13.5 s
  ASSERT_EQ(robots[0].thermal_readings.size(), 1u);
  // A reading is named after the frame id in its header when there is one. The stamp of /ambient
  // has none, so there the topic name is used.
  EXPECT_EQ(robots[0].names[robots[0].thermal_readings[0].sensor_id], "left_motor");
  EXPECT_EQ(robots[0].thermal_readings[0].timestamp, 2.0f);
  ASSERT_EQ(robots[2].thermal_readings.size(), 1u);
  EXPECT_EQ(robots[2].names[robots[2].thermal_readings[0].sensor_id], "/ambient");
  EXPECT_EQ(robots[2].thermal_readings[0].temperature, 21.5f);
  EXPECT_EQ(robots[1].message_timestamps.size(), 1u);
}

// The series are filled by hand, without a bag, so that each robot has just one fault.
TEST(GapSeries, FindingsOfSeveralRobotsCarryTheRobotIdAndAreOrderedTogether) {
  MissionAnalysisData stalled;
  stalled.robot_id = "robot2";
  stalled.duration_seconds = 100;
  for (int i = 0; i < 30; ++i) {
    // Fifteen commands from 0 to 1.4 s and fifteen from 50 to 51.4 s leave a silence of 48.6 s in
    // a steady rhythm of 0.1 s.
    stalled.control_messages.push_back(
        {stalled.names.id("/robot2/cmd_vel"), i < 15 ? i * 0.1f : 50 + i * 0.1f, 0});
  }
  MissionAnalysisData reversed;
  reversed.robot_id = "robot1";
  const analyzers::NameId imu = reversed.names.id("/robot1/imu");
  // The second time lies 1 s before the first, which is the reversal.
  reversed.message_timestamps = {{imu, 2}, {imu, 1}};
  const auto both = analyze_robots({stalled, reversed});
  ASSERT_EQ(both.size(), 2u);
  // The robot passed in second comes first, so the findings are put in a common order and not
  // simply appended robot by robot.
  EXPECT_EQ(both[0].finding_type, "robot1: Timestamp Reversal");
  EXPECT_EQ(both[1].finding_type, "robot2: Control Loop Stall");
  // With a single robot there is nothing to tell apart, and the type carries no robot id.
  const auto one = analyze_robots({stalled});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].finding_type, "Control Loop Stall");
}

// The same payloads at the same times go into both formats, so any difference in the series would
// come from how the file is read.
TEST(GapSeries, McapBagsGiveTheSameSeriesAndDecodeForTheMission) {
  TempDir dir;
  const std::string db3 = dir.file("b.db3"), mcap = dir.file("b.mcap");
  {
    BagWriter bag(db3);
    tools::McapWriter m(mcap);
    const auto a = bag.add_topic("/robot2/imu", "sensor_msgs/msg/Imu");
    // The schema carries the definition as ros2 bags store it: the type, then its dependencies.
    std::string definition(*bag::msg_definitions::builtin_definition_text("sensor_msgs/Imu"));
    // The types nested in an Imu message. Each is appended after a line of 80 equals signs and a
    // MSG line with its name, so that the definition in the file is complete.
    for (const char* dep :
         {"std_msgs/Header", "geometry_msgs/Quaternion", "geometry_msgs/Vector3"}) {
      definition += "\n" + std::string(80, '=') + "\nMSG: " + dep + "\n" +
                    std::string(*bag::msg_definitions::builtin_definition_text(dep));
    }
    const auto b = m.add_channel("/robot2/imu", "sensor_msgs/msg/Imu", definition);
    for (int i = 0; i < 3; ++i) {
      const auto payload = imu(stamp(i));
      bag.add_message(a, at(i), payload);
      m.add_message(
          b, at(i),
          std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    }
  }
  const auto from_db3 = series_of(db3), from_mcap = series_of(mcap);
  ASSERT_EQ(from_db3.size(), 1u);
  ASSERT_EQ(from_mcap.size(), 1u);
  EXPECT_EQ(from_mcap[0].robot_id, "robot2");
  EXPECT_EQ(from_mcap[0].message_timestamps.size(), from_db3[0].message_timestamps.size());

  // Loading the mission decodes MCAP payloads too.
  std::ostringstream warnings;
  auto loaded = bag::load_mission(mcap, bag::LoadOptions{.decode = true, .warnings = &warnings});
  ASSERT_TRUE(static_cast<bool>(loaded));
  const auto& events = loaded.value().events;
  ASSERT_EQ(events.size(), 3u);
  // The second event, received at 1 s; a stamp of 0 s could not show that the seconds were
  // decoded. The pointer is null if the payload was kept in another form, hence the check before
  // it is used.
  const auto* first = std::get_if<core::ImuData>(&events[1].payload());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->robot_id, "robot2");
  EXPECT_EQ(first->header_stamp, core::UtcTime::from_unix_nanos(at(1)));
  // Loading reports its problems through this stream, so it has to stay empty for a file that
  // decodes in full.
  EXPECT_EQ(warnings.str(), "");
}

TEST(GapSeries, AnalyzeDecodeReportsOnlyTheStalledRobot) {
  TempDir dir;
  const std::string path = dir.file("fleet.db3");
  {
    BagWriter bag(path);
    const auto r1 = bag.add_topic("/robot1/cmd_vel", "geometry_msgs/msg/Twist");
    const auto r2 = bag.add_topic("/robot2/cmd_vel", "geometry_msgs/msg/Twist");
    // Neither scan topic gets a message, and the single finding expected at the end shows that
    // this alone is not reported.
    bag.add_topic("/robot1/scan", "sensor_msgs/msg/LaserScan");
    bag.add_topic("/robot2/scan", "sensor_msgs/msg/LaserScan");
    // Commands every 0.1 s for 20 s. The last of robot2 before its pause is at 7.91 s and the next
    // at 14.01 s, while robot1 never pauses.
    for (int i = 0; i < 200; ++i) {
      bag.add_message(r1, at(i * 0.1), twist(0.2));
      // robot2 goes quiet for 6 s in the middle.
      if (i < 80 || i >= 140) bag.add_message(r2, at(i * 0.1 + 0.01), twist(0.2));
    }
  }
  // Without --decode the detectors read the same series.
  const auto plain = run_vantrel({"analyze", path, "--detect-gaps"});
  EXPECT_NE(without_log_lines(plain.out).find("robot2: Control Loop Stall"), std::string::npos);
  const auto r = run_vantrel({"analyze", path, "--detect-gaps", "--decode", "--format", "json"});
  // A finding does not change the exit status; the command still ends with 0.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = r.out;
  EXPECT_NE(out.find("\"finding_type\":\"robot2: Control Loop Stall\""), std::string::npos) << out;
  // The closing brace belongs to the search text: without it a total of 10 or 12 would match as
  // well.
  EXPECT_NE(out.find("\"total\":1}"), std::string::npos) << out;
}

TEST(GapSeries, WheelRadiusOptionIsShownWithItsDefault) {
  const auto help = run_vantrel({"analyze", "--help"});
  // The default shown here is the same radius that series_of passes when a test names none.
  EXPECT_NE(help.out.find("--wheel-radius METERS=0.033"), std::string::npos) << help.out;
  // A negative radius ends the command with status 2. No file x.db3 is made for this call.
  const auto bad = run_vantrel({"analyze", "x.db3", "--wheel-radius", "-1"});
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace vantrel::series
