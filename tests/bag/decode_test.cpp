/*
 * Checks the path from CDR bytes to mission events, first at the level of single messages, then
 * for one topic's decoder, and finally through the bag reader and the command line. The message
 * tests build payloads with the writer helpers and compare field values or exact error texts. The
 * decoder tests follow how a failed payload falls back to fixed contents and is counted. The later
 * tests write a small bag to a temporary directory and load it with and without decoding, so its
 * topic order, timestamps and one damaged scan are shared expectations.
 */
#include "bag/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "bag/bag_reader.hpp"
#include "bag/cdr.hpp"
#include "bag_writer.hpp"
#include "cdr_writer.hpp"
#include "ros_messages.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag::decode {
namespace {

namespace msgs = tools::ros_messages;
using core::EventKind;
using msg_definitions::builtin_definitions;
using testing::TempDir;
using tools::BagWriter;
using tools::CdrWriter;

// Looks a type up in the built-in definitions and names it in the test output when the lookup
// fails. Later case tables keep the address of the returned schema, so it has to refer into the
// definition set and not to a temporary.
const msg_definitions::MessageSpec& builtin(const char* type) {
  const auto* schema = builtin_definitions()->find(type);
  EXPECT_NE(schema, nullptr) << type;
  return *schema;
}

// Folds a decode result into one string, so a case table can expect "ok" or an exact error text
// through the same comparison.
std::string decode_error(const msg_definitions::MessageSpec& schema,
                         const std::vector<std::uint8_t>& blob) {
  auto r = decode_message(schema, blob);
  return r ? "ok" : r.error().text;
}

TEST(DecodeMessage, NestedTypesReadTheSameInBothByteOrders) {
  // The stamp, position and rotation hold different values, so fields read in the wrong order or
  // with swapped bytes show up as a wrong number.
  msgs::Pose pose{{1700000000, 250, "map"}, {1.5, -2, 3}, {0, 0, 0.6, 0.8}};
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "LE" : "BE");
    // The same pose is written once in each byte order; the decoder has to learn the order from
    // the payload, because the call passes no such argument.
    auto msg = decode_message(builtin("geometry_msgs/msg/PoseWithCovarianceStamped"),
                              msgs::pose_with_covariance_stamped(pose, little));
    // The value may be read only after success, so the test stops here on an error and prints its
    // text.
    ASSERT_TRUE(msg) << msg.error().text;
    const MessageValue& m = msg.value();
    const auto* header = m.field("header")->message();
    EXPECT_EQ(*header->field("frame_id")->text(), "map");
    EXPECT_EQ(header->field("stamp")->message()->field("sec")->number(), 1700000000.0);
    const auto* inner = m.field("pose")->message()->field("pose")->message();
    EXPECT_EQ(inner->field("position")->message()->field("y")->number(), -2.0);
    EXPECT_EQ(inner->field("orientation")->message()->field("w")->number(), 0.8);
    // A fixed array of numbers is held as one vector of doubles and not as separate values;
    // std::get throws if the field holds another alternative. The pose covariance is a 6 by 6
    // matrix, hence 36 entries.
    const auto& cov =
        std::get<std::vector<double>>(m.field("pose")->message()->field("covariance")->data);
    EXPECT_EQ(cov.size(), 36u);
  }
}

// Each case decodes a hand-made payload of a small type and expects success or the exact reason.
TEST(DecodeMessage, LengthsBoundsAndTruncation) {
  // The text before the first separator defines demo/Top, and each later section names its own
  // type. Top mixes one-byte, four-byte and eight-byte fields, so the decoder must skip alignment
  // padding between them.
  const std::string defs =
      "uint8 tag\nstring<=4 name\nint32[<=2] few\nfloat64[2] pair\nInner[] inner\n"
      "===\nMSG: demo/Inner\nint16 a\n===\nMSG: demo/Empty\n";
  auto set = msg_definitions::parse_ros2msg("demo/Top", defs);
  ASSERT_TRUE(set) << set.error().text;
  const auto& top = *set.value()->find("demo/Top");
  const auto& empty = *set.value()->find("demo/Empty");
  // Writes the fields in the order demo/Top declares them, with the two counts and the name left
  // open so a case can go over a bound. The writer does not check bounds, which is what lets it
  // produce invalid payloads.
  const auto good = [](std::uint32_t few, std::uint32_t inner_count, std::string name) {
    CdrWriter w;
    w.u8(1).string(name).length(few);
    for (std::uint32_t i = 0; i < few; ++i) w.i32(static_cast<std::int32_t>(i));
    w.f64(1).f64(2).length(inner_count);
    for (std::uint32_t i = 0; i < inner_count; ++i) w.i16(7);
    return w.take();
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::string want;
  };
  // The full payload is 62 bytes: 4 of encapsulation, then a body whose last int16 starts at body
  // offset 56. Dropping one byte leaves 61, so reading that element needs 2 bytes at offset 60 and
  // finds one.
  auto truncated = good(2, 3, "abcd");
  truncated.pop_back();
  // With no elements the payload ends in the four-byte count of inner. Those bytes are cut off
  // here and replaced below by a huge count, which leaves the total at 40 bytes.
  auto huge_inner = good(0, 0, "ab");
  huge_inner.resize(huge_inner.size() - 4);
  CdrWriter w;
  // A separate writer encodes the count so that it gets the same byte order as the rest of the
  // payload.
  w.u32(0x7fffffff);
  const auto huge = w.data();
  // The second writer's buffer begins with its own 4-byte encapsulation header; copying from
  // offset 4 takes just the count.
  huge_inner.insert(huge_inner.end(), huge.begin() + 4, huge.end());
  const Case cases[] = {
      {"everything at its bound", good(2, 3, "abcd"), "ok"},
      {"sequence one over its bound", good(3, 0, "ab"),
       "sequence of 3 elements exceeds its bound 2"},
      {"string one over its bound", good(0, 0, "abcde"), "string of 5 bytes exceeds its bound 4"},
      {"last byte missing", truncated, "needs 2 bytes at offset 60 of a 61-byte payload"},
      {"element count far past the end", huge_inner,
       "sequence of 2147483647 elements runs past the end of a 40-byte payload"},
      {"header only", {0x00, 0x01, 0x00, 0x00}, "needs 1 bytes at offset 4 of a 4-byte payload"},
      {"parameter-list encapsulation",
       {0x00, 0x03, 0x00, 0x00, 1},
       "unsupported encapsulation 0x0003 (only plain CDR is read)"},
  };
  // Comparing whole messages also pins the reported offset and payload size, which a plain success
  // check would miss.
  for (const auto& c : cases) EXPECT_EQ(decode_error(top, c.blob), c.want) << c.name;
  // An empty type still has one byte on the wire.
  EXPECT_EQ(decode_error(empty, {0x00, 0x01, 0x00, 0x00, 0x00}), "ok");
  // With the placeholder byte gone, the empty type fails at offset 4 just as a type with a
  // one-byte first field does.
  EXPECT_EQ(decode_error(empty, {0x00, 0x01, 0x00, 0x00}),
            "needs 1 bytes at offset 4 of a 4-byte payload");
}

// Gives the whole topic list to robot_ids_for at once and expects one id per topic in the same
// order, with robot_1 where the first segment does not name a robot.
TEST(RobotIds, FirstSegmentOfARobotNamespace) {
  struct Topic {
    const char* name;
    const char* type;
    const char* want;
  };
  // Several rows form contrasts. The arm namespace counts as a robot while arm_controller does
  // not, and front_lidar stays a sensor even though it has a scan topic. A lone segment such as
  // /neato is the topic's own name and not a namespace, and repeated slashes are skipped, so
  // //robot9//imu gives robot9.
  const Topic topics[] = {
      {"/robot2/scan", "sensor_msgs/msg/LaserScan", "robot2"},
      {"/robot2/cmd_vel", "geometry_msgs/msg/Twist", "robot2"},
      {"/robot2/nav/goal", "geometry_msgs/msg/PoseStamped", "robot2"},
      {"/scan", "sensor_msgs/msg/LaserScan", "robot_1"},
      {"/camera/image_raw", "sensor_msgs/msg/Image", "robot_1"},
      {"/arm_controller/commands", "std_msgs/msg/Float64MultiArray", "robot_1"},
      {"/arm/joint_states", "sensor_msgs/JointState", "arm"},
      {"/arm/commands", "std_msgs/msg/Float64MultiArray", "arm"},
      {"/front_lidar/points", "sensor_msgs/msg/PointCloud2", "robot_1"},
      {"/front_lidar/scan", "sensor_msgs/msg/LaserScan", "robot_1"},
      {"/neato/odom", "nav_msgs/msg/Odometry", "neato"},
      {"/neato", "std_msgs/msg/String", "robot_1"},
      {"/tf", "tf2_msgs/msg/TFMessage", "robot_1"},
      {"//robot9//imu", "sensor_msgs/msg/Imu", "robot9"},
  };
  std::vector<TopicInfo> infos;
  for (const auto& t : topics) infos.push_back({t.name, t.type});
  const auto ids = robot_ids_for(infos);
  // The loop below indexes both lists together, so a size mismatch has to stop the test first.
  ASSERT_EQ(ids.size(), infos.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], topics[i].want) << topics[i].name;
}

// Decodes one payload with a fresh decoder and checks that nothing was counted as a failure, so
// callers know they look at decoded contents and not at the fixed ones. The shared pointer keeps
// the payload alive after the decoder is gone.
std::shared_ptr<const core::EventPayload> decode_one(EventKind kind, const char* type,
                                                     const std::vector<std::uint8_t>& blob) {
  // The robot id is passed in, not worked out from the topic name here; tests that expect robot2
  // depend on this argument.
  TopicDecoder decoder("/robot2/topic", type, kind, "robot2", {});
  auto payload = decoder.decode(blob);
  EXPECT_EQ(decoder.failures(), 0u) << type;
  return payload;
}

TEST(EventPayload, LaserScanKeepsAnglesRangesIntensitiesFrameAndStamp) {
  // The scan runs from -1.5 to 1.5 in steps of 0.5, which is 3.0 / 0.5 + 1 = 7 beams, matching the
  // seven ranges.
  msgs::LaserScan scan{{10, 5, "laser"},         -1.5f, 1.5f, 0.5f, 0, 0.1f, 0.2f, 12.0f,
                       {1, 2.5f, 3, 4, 5, 6, 7}, {}};
  auto p = decode_one(EventKind::LidarScan, "sensor_msgs/msg/LaserScan", msgs::laser_scan(scan));
  const auto& s = std::get<core::LidarScan>(*p);
  EXPECT_EQ(s.robot_id, "robot2");
  EXPECT_EQ(s.frame_id, "laser");
  EXPECT_EQ(s.angle_min, -1.5f);
  EXPECT_EQ(s.angle_max, 1.5f);
  EXPECT_EQ(s.angle_increment, 0.5f);
  EXPECT_EQ(s.range_min, 0.2f);
  EXPECT_EQ(s.range_max, 12.0f);
  EXPECT_EQ(s.ranges, (std::vector<float>{1, 2.5f, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(s.intensities.has_value());  // an empty list means the scanner gives none
  // Seconds and nanoseconds join into one count: 10 s * 1,000,000,000 + 5 ns = 10,000,000,005.
  EXPECT_EQ(s.header_stamp, core::UtcTime{10'000'000'005});
  scan.intensities = {9, 8, 7, 6, 5, 4, 3};
  // The second pass fills the intensities and also changes the byte order and uses the type name
  // without its msg part; neither may affect the result.
  auto q = decode_one(EventKind::LidarScan, "sensor_msgs/LaserScan", msgs::laser_scan(scan, false));
  EXPECT_EQ(std::get<core::LidarScan>(*q).intensities, scan.intensities);
}

TEST(EventPayload, ImagesKeepSizeEncodingAndFrameButNoPixels) {
  // The message stores height before width, so 2, 3 means two rows of three pixels, and the six
  // data bytes fit a row step of 3. Unequal sides reveal a swap.
  msgs::Image img{{1, 2, "cam_optical"}, 2, 3, "mono8", 0, 3, {1, 2, 3, 4, 5, 6}};
  auto p = decode_one(EventKind::CameraFrame, "sensor_msgs/Image", msgs::image(img));
  const auto& f = std::get<core::CameraFrame>(*p);
  EXPECT_EQ(f.robot_id, "robot2");
  // Nothing in the message names a camera, so the id stays the fixed one.
  EXPECT_EQ(f.camera_id, "camera_1");
  EXPECT_EQ(f.frame_id, "cam_optical");
  EXPECT_EQ(f.encoding, "mono8");
  EXPECT_EQ(f.width, 3u);
  EXPECT_EQ(f.height, 2u);
  EXPECT_EQ(f.image_data, "");
  // A compressed image message has no size fields. The three bytes are only the beginning of a
  // JPEG, and the expected size of 0 by 0 shows that the decoder does not look for dimensions
  // inside the data.
  msgs::CompressedImage jpeg{{1, 2, "cam"}, "jpeg", {0xff, 0xd8, 0xff}};
  auto c = decode_one(EventKind::CameraFrame, "sensor_msgs/msg/CompressedImage",
                      msgs::compressed_image(jpeg));
  const auto& cf = std::get<core::CameraFrame>(*c);
  EXPECT_EQ(cf.encoding, "jpeg");
  EXPECT_EQ(cf.width, 0u);
  EXPECT_EQ(cf.height, 0u);
  EXPECT_EQ(cf.frame_id, "cam");
}

TEST(EventPayload, ImuOrientationIsAbsentWhenTheSensorSaysSo) {
  // The 0.01 is the first orientation covariance entry; since it is not -1, the orientation counts
  // as measured.
  msgs::Imu m{{3, 0, "imu_link"}, {0.1, 0.2, 0.3, 0.9}, 0.01, {1, 2, 3}, {4, 5, 9.81}};
  auto p = decode_one(EventKind::ImuData, "sensor_msgs/msg/Imu", msgs::imu(m));
  const auto& imu = std::get<core::ImuData>(*p);
  EXPECT_EQ(imu.frame_id, "imu_link");
  ASSERT_TRUE(imu.orientation.has_value());
  EXPECT_EQ(imu.orientation->w, 0.9);
  EXPECT_EQ(imu.angular_velocity.y, 2.0);
  EXPECT_EQ(imu.linear_acceleration.z, 9.81);
  EXPECT_FALSE(imu.auxiliary_vector.has_value());
  // By the sensor_msgs convention, -1 in the first covariance entry means the sensor gives no
  // orientation, so the quaternion in the message must be ignored even though it is filled in.
  m.orientation_covariance0 = -1;
  auto q = decode_one(EventKind::ImuData, "sensor_msgs/msg/Imu", msgs::imu(m));
  EXPECT_FALSE(std::get<core::ImuData>(*q).orientation.has_value());
}

TEST(EventPayload, OdometryAndPoses) {
  // The rotation is a half turn about z, with z = 1 and w = 0. A decoder that reads w first or
  // falls back to the identity would fail the two orientation checks.
  msgs::Odometry o{{5, 0, "odom"}, "base_footprint", {1, 2, 0},
                   {0, 0, 1, 0},   {0.5, 0, 0},      {0, 0, 0.1}};
  auto p = decode_one(EventKind::OdometryUpdate, "nav_msgs/msg/Odometry", msgs::odometry(o));
  const auto& odom = std::get<core::OdometryUpdate>(*p);
  EXPECT_EQ(odom.frame_id, "odom");
  EXPECT_EQ(odom.child_frame_id, "base_footprint");
  EXPECT_EQ(odom.position.y, 2.0);
  EXPECT_EQ(odom.orientation.z, 1.0);
  EXPECT_EQ(odom.orientation.w, 0.0);
  EXPECT_EQ(odom.linear_velocity.x, 0.5);
  EXPECT_EQ(odom.angular_velocity.z, 0.1);

  msgs::Pose pose{{6, 7, "map"}, {3, 4, 5}, {0, 0, 0, 1}};
  // Both message types must give the same event. The second nests its pose one level deeper, next
  // to a covariance, and that covariance is not turned into a confidence.
  for (const auto& [type, blob] :
       {std::pair{"geometry_msgs/msg/PoseStamped", msgs::pose_stamped(pose)},
        std::pair{"geometry_msgs/msg/PoseWithCovarianceStamped",
                  msgs::pose_with_covariance_stamped(pose)}}) {
    SCOPED_TRACE(type);
    auto q = decode_one(EventKind::RobotPose, type, blob);
    const auto& rp = std::get<core::RobotPose>(*q);
    EXPECT_EQ(rp.position.z, 5.0);
    EXPECT_EQ(rp.orientation.w, 1.0);
    EXPECT_FALSE(rp.confidence.has_value());
    EXPECT_EQ(rp.header_stamp, core::UtcTime{6'000'000'007});
  }
}

// A payload that cannot become the topic's kind leaves the fixed contents (with the topic's
// robot) and is counted.
TEST(TopicDecoder, FailuresKeepDefaultsAndAreCounted) {
  // The payload is a valid Twist, so parsing succeeds and the failure comes from the conversion: a
  // Twist has nothing to make a lidar scan from.
  TopicDecoder decoder("/robot2/scan", "geometry_msgs/msg/Twist", EventKind::LidarScan, "robot2",
                       {});
  auto good_type_wrong_kind = decoder.decode(msgs::twist({1, 0, 0}, {0, 0, 0}));
  const auto& s = std::get<core::LidarScan>(*good_type_wrong_kind);
  EXPECT_EQ(s.robot_id, "robot2");
  EXPECT_EQ(s.frame_id, "laser_frame");
  EXPECT_EQ(s.range_max, 30.0f);
  // The missing stamp tells fixed contents from a decoded scan, which would carry one.
  EXPECT_FALSE(s.header_stamp.has_value());
  // The text has no line break; the loading tests further down see one after each warning.
  EXPECT_EQ(decoder.warning(), "⚠️  1 of 1 messages on /robot2/scan could not be decoded");

  TopicDecoder unknown("/scan", "acme_msgs/msg/Scan", EventKind::LidarScan, "robot_1", {});
  auto d = unknown.decode(msgs::twist({1, 0, 0}, {0, 0, 0}));
  // The topic's robot is already the default robot_1, so no copy is needed and the pointers are
  // equal. In the robot2 case above the contents have to differ from the shared ones.
  EXPECT_EQ(d, core::default_payload(EventKind::LidarScan));  // the shared defaults themselves

  // A decoder that keeps nothing learns from its first decoded message whether the type gives
  // the kind, then only checks payloads: the counts must be those of decoding every one.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "counted only");
    TopicDecoder scans("/scan", "sensor_msgs/msg/LaserScan", EventKind::LidarScan, "robot_1", {},
                       keep);
    // The intensities are empty, so the payload ends with their four-byte count, and cutting one
    // byte breaks that count.
    auto blob = msgs::laser_scan({{1, 0, "l"}, 0, 1, 0.5f, 0, 0, 0, 5, {1, 2}, {}});
    auto cut = blob;
    cut.resize(blob.size() - 1);
    // A good payload comes first so that the counting decoder can learn that the type fits; the
    // cut and the empty one then fail, and the last must pass again. That makes 2 failures in 4
    // messages.
    for (const auto& payload : {blob, cut, std::vector<std::uint8_t>{}, blob}) {
      (void)scans.decode(payload);
    }
    EXPECT_EQ(scans.messages(), 4u);
    EXPECT_EQ(scans.failures(), 2u);
    EXPECT_EQ(scans.warning(), "⚠️  2 of 4 messages on /scan could not be decoded");

    TopicDecoder twists("/scan", "geometry_msgs/msg/Twist", EventKind::LidarScan, "robot_1", {},
                        keep);
    // These payloads are well formed, so a check of the bytes alone would pass them. They still
    // count as failures because the type cannot give the kind.
    for (int i = 0; i < 3; ++i) (void)twists.decode(msgs::twist({1, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(twists.failures(), 3u);
  }
}

// Every strict prefix of a valid payload fails cleanly, and flipped bytes never make the decoder
// read outside the payload (the sanitizer build checks the reads).
TEST(TopicDecoder, EveryTruncationFailsAndNoCorruptionEscapes) {
  // Short names and small arrays keep the payloads small, since the loops below decode one for
  // each length and two for each byte after the header.
  msgs::LaserScan scan{{1, 2, "laser"}, -1, 1, 0.5f, 0, 0, 0, 8, {1, 2, 3}, {4, 5, 6}};
  const std::pair<EventKind, std::pair<const char*, std::vector<std::uint8_t>>> cases[] = {
      {EventKind::LidarScan, {"sensor_msgs/msg/LaserScan", msgs::laser_scan(scan)}},
      {EventKind::CameraFrame,
       {"sensor_msgs/msg/Image", msgs::image({{1, 2, "c"}, 1, 2, "mono8", 0, 2, {9, 9}})}},
      {EventKind::ImuData, {"sensor_msgs/msg/Imu", msgs::imu({{1, 2, "i"}, {}, 0, {}, {}})}},
      {EventKind::OdometryUpdate,
       {"nav_msgs/msg/Odometry", msgs::odometry({{1, 2, "o"}, "b", {}, {}, {}, {}})}},
      {EventKind::RobotPose,
       {"geometry_msgs/msg/PoseStamped", msgs::pose_stamped({{1, 2, "m"}, {}, {}})}},
  };
  for (const auto& [kind, typed] : cases) {
    const auto& [type, blob] = typed;
    SCOPED_TRACE(type);
    TopicDecoder decoder("/t", type, kind, "robot_1", {});
    // Lengths run from 0 to one less than the full size, so there are exactly blob.size() prefixes
    // and as many expected failures.
    for (std::size_t n = 0; n < blob.size(); ++n) {
      // Copying the prefix into its own vector makes a read past its end leave the allocation,
      // where a sanitizer can see it; a view into the full blob would hide it.
      const std::vector<std::uint8_t> prefix(blob.begin(), blob.begin() + static_cast<long>(n));
      (void)decoder.decode(prefix);
    }
    EXPECT_EQ(decoder.failures(), blob.size());
    (void)decoder.decode(blob);
    // The count has not moved, which shows that the complete payload decodes and that the failures
    // came from the cuts.
    EXPECT_EQ(decoder.failures(), blob.size());
    // Flipping starts after the 4-byte encapsulation header, so the changes hit field data,
    // lengths and padding.
    for (std::size_t i = 4; i < blob.size(); ++i) {
      for (std::uint8_t flip : {0x80, 0xff}) {
        std::vector<std::uint8_t> bad = blob;
        bad[i] ^= flip;
        // A flipped byte may still leave a valid message, so no failure count is expected here,
        // just that a payload comes back either way.
        EXPECT_NE(decoder.decode(bad), nullptr);
      }
    }
  }
}

// Whether two decoded values hold the same contents, views compared by their bytes.
bool same_value(const Value& a, const Value& b);

// Fields are compared in order through same_value, which calls back here for nested messages. The
// four-iterator form of std::equal also returns false when the field counts differ.
bool same_message(const MessageValue& a, const MessageValue& b) {
  return a.schema == b.schema &&
         std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(), same_value);
}

bool same_value(const Value& a, const Value& b) {
  // Both sides must hold the same alternative before the visit, or std::get on the second value
  // would throw.
  if (a.data.index() != b.data.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.data);
        if constexpr (std::is_same_v<T, Bytes>) {
          return std::equal(x.begin(), x.end(), y.begin(), y.end());
        } else if constexpr (std::is_same_v<T, std::vector<Value>>) {
          // A sequence of non-numeric elements is compared element by element, so nested messages
          // and strings are followed to any depth.
          return std::equal(x.begin(), x.end(), y.begin(), y.end(), same_value);
        } else if constexpr (std::is_same_v<T, MessageValue>) {
          return same_message(x, y);
        } else {
          // Plain equality treats NaN as different from itself, so payloads compared this way must
          // not contain one; the test below writes multiples of 0.5.
          return x == y;
        }
      },
      a.data);
}

// A topic's messages decoded one after another into one value, longer and shorter sequences and
// strings and a failure between them, read exactly as each decoded afresh.
TEST(DecodeMessageInto, ReusedValueReadsAsAFreshOne) {
  auto set = msg_definitions::parse_ros2msg(
      "demo/Top",
      "string name\nint32[] few\nfloat32[] numbers\nInner[] inner\nuint8[] raw\n"
      "===\nMSG: demo/Inner\nint16 a\nstring label\n");
  ASSERT_TRUE(set) << set.error().text;
  const auto& top = *set.value()->find("demo/Top");
  // One count sizes the four sequences and the name is repeated as the label of each inner
  // message, so a single call changes the lengths at both nesting levels.
  const auto payload = [](std::string name, std::uint32_t count) {
    CdrWriter w;
    w.string(name).length(count);
    for (std::uint32_t i = 0; i < count; ++i) w.i32(static_cast<std::int32_t>(i * 3));
    w.length(count);
    for (std::uint32_t i = 0; i < count; ++i) w.f32(0.5f * static_cast<float>(i));
    w.length(count);
    for (std::uint32_t i = 0; i < count; ++i) w.i16(static_cast<std::int16_t>(i)).string(name);
    w.length(count);
    for (std::uint32_t i = 0; i < count; ++i) w.u8(static_cast<std::uint8_t>(i));
    return w.take();
  };
  // The payload ends in four raw bytes, and removing three leaves one. The decode therefore fails
  // in the last field, after the earlier ones have already been written into the reused value.
  auto cut = payload("a label long enough to leave the small-string buffer", 4);
  cut.resize(cut.size() - 3);
  // The counts go 5, 0, a failure at 4, 2 and 7, so the reused value has to shrink to nothing,
  // recover from a half-written state and grow past its earlier size. Leftover elements or labels
  // would show in the comparison.
  const std::vector<std::uint8_t> sequence[] = {
      payload("a label long enough to leave the small-string buffer", 5),
      payload("", 0),
      cut,
      payload("short", 2),
      payload("a label long enough to leave the small-string buffer", 7),
  };
  // Declared outside the loop because carrying its contents from one payload to the next is what
  // is being tested.
  MessageValue reused;
  for (std::size_t i = 0; i < std::size(sequence); ++i) {
    SCOPED_TRACE(i);
    const auto fresh = decode_message(top, sequence[i]);
    const auto into = decode_message_into(top, sequence[i], reused);
    ASSERT_EQ(static_cast<bool>(fresh), static_cast<bool>(into));
    if (!fresh) {
      EXPECT_EQ(fresh.error().text, into.error().text);
      // After a failure the reused value has no promised contents, so it is not compared; the next
      // round decodes over it as it is.
      continue;
    }
    EXPECT_TRUE(same_message(fresh.value(), reused));
  }
}

// The header skim and the bare check walk the whole payload: they must fail on exactly the
// payloads the full decode fails on (every prefix, flipped bytes, bounds), and the skim must give
// the same header where both succeed.
TEST(DecodeMessageHeader, FailsExactlyWhereDecodingFailsAndKeepsTheHeader) {
  // This type adds bounded fields and has no header, so the skim must still check everything and
  // report the same missing stamp and frame as the full decode.
  auto bounded = msg_definitions::parse_ros2msg(
      "demo/Top", "uint8 tag\nstring<=4 name\nint32[<=2] few\nfloat64[2] pair\n");
  ASSERT_TRUE(bounded) << bounded.error().text;
  msgs::LaserScan scan{{1, 2, "laser"}, -1, 1, 0.5f, 0, 0, 0, 8, {1, 2, 3}, {4, 5, 6}};
  // The last case sits exactly at its bounds, with a four-character name and two elements, so a
  // small change to a length can push it over.
  const std::pair<const msg_definitions::MessageSpec*, std::vector<std::uint8_t>> cases[] = {
      {&builtin("sensor_msgs/msg/LaserScan"), msgs::laser_scan(scan)},
      {&builtin("sensor_msgs/msg/LaserScan"), msgs::laser_scan(scan, /*little=*/false)},
      {&builtin("sensor_msgs/msg/Image"), msgs::image({{1, 2, "c"}, 1, 2, "mono8", 0, 2, {9, 9}})},
      {&builtin("sensor_msgs/msg/Imu"), msgs::imu({{1, 2, "i"}, {}, 0, {}, {}})},
      {&builtin("nav_msgs/msg/Odometry"), msgs::odometry({{1, 2, "o"}, "b", {}, {}, {}, {}})},
      {&builtin("geometry_msgs/msg/PoseWithCovarianceStamped"),
       msgs::pose_with_covariance_stamped({{7, 8, "map"}, {1, 2, 3}, {0, 0, 0, 1}})},
      {bounded.value()->find("demo/Top"),
       CdrWriter().u8(1).string("abcd").length(2).i32(1).i32(2).f64(1).f64(2).take()},
  };
  for (const auto& [schema, blob] : cases) {
    SCOPED_TRACE(schema->name);
    std::vector<std::vector<std::uint8_t>> variants;
    // The upper limit is inclusive, so the untouched payload is among the variants and at least
    // one success is compared.
    for (std::size_t n = 0; n <= blob.size(); ++n)
      variants.emplace_back(blob.begin(), blob.begin() + static_cast<long>(n));
    for (std::size_t i = 4; i < blob.size(); ++i) {
      // Flipping the lowest bit makes near misses: an element count of 2 becomes 3, one over the
      // bound. The other two masks give large jumps. For the 52-byte bounded payload this makes 53
      // prefixes and 48 * 3 = 144 flips, 197 variants in all.
      for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
        variants.push_back(blob);
        variants.back()[i] ^= flip;
      }
    }
    for (const auto& v : variants) {
      const auto full = decode_message(*schema, v);
      const auto skim = decode_message_header(*schema, v);
      // The three functions are compared with each other, not with a fixed expectation, since a
      // flipped payload may be valid or not. Stopping here also protects the value() calls below.
      ASSERT_EQ(static_cast<bool>(full), static_cast<bool>(skim))
          << "payload of " << v.size() << " bytes";
      ASSERT_EQ(static_cast<bool>(full), payload_decodes(*schema, v))
          << "payload of " << v.size() << " bytes";
      if (!full) continue;
      EXPECT_EQ(header_stamp_ns(full.value()), header_stamp_ns(skim.value()));
      EXPECT_EQ(header_frame_id(full.value()), header_frame_id(skim.value()));
      // The skim may keep the header alone or nothing; any more fields would mean it stores what
      // it should just walk over.
      EXPECT_LE(skim.value().fields.size(), 1u);
    }
  }
}

// --- through the reader -------------------------------------------------------------------

void add_definition(BagWriter& bag, const std::string& type, const std::string& text) {
  // Creating the table on demand lets a bag without own definitions stay without it.
  bag.exec(
      "CREATE TABLE IF NOT EXISTS message_definitions(id INTEGER PRIMARY KEY, topic_type "
      "TEXT NOT NULL, encoding TEXT NOT NULL, encoded_message_definition TEXT NOT NULL, "
      "type_description_hash TEXT NOT NULL)");
  // The text is placed inside a quoted SQL literal, so it must not contain a single quote.
  bag.exec(
      "INSERT INTO message_definitions(topic_type, encoding, encoded_message_definition, "
      "type_description_hash) VALUES ('" +
      type + "', 'ros2msg', '" + text + "', '')");
}

// Writes four topics and five messages, with a tie at t=1000 and one damaged scan at t=3000. The
// file lies inside the given directory, so callers keep that directory alive while they read it.
std::string write_fleet_bag(const TempDir& dir) {
  const std::string path = dir.file("fleet.db3");
  BagWriter bag(path);
  // The order of these calls matters: it decides how the tie is sorted, and a later test lists the
  // pose topic again under id 4.
  const auto scan = bag.add_topic("/robot2/scan", "sensor_msgs/msg/LaserScan");
  const auto imu = bag.add_topic("/imu", "sensor_msgs/Imu");
  const auto odd = bag.add_topic("/robot2/odom", "acme_msgs/msg/Odom");
  const auto pose = bag.add_topic("/robot2/pose", "geometry_msgs/msg/PoseStamped");
  // The bag's own definition of a type the project does not know.
  add_definition(
      bag, "acme_msgs/msg/Odom",
      "uint8 version\\nstd_msgs/Header header\\nstring child_frame_id\\n"
      "geometry_msgs/PoseWithCovariance pose\\ngeometry_msgs/TwistWithCovariance twist\\n"
      "===\\nMSG: std_msgs/Header\\nbuiltin_interfaces/Time stamp\\nstring frame_id\\n"
      "===\\nMSG: geometry_msgs/PoseWithCovariance\\nPose pose\\nfloat64[36] covariance\\n"
      "===\\nMSG: geometry_msgs/Pose\\nPoint position\\nQuaternion orientation\\n"
      "===\\nMSG: geometry_msgs/Point\\nfloat64 x\\nfloat64 y\\nfloat64 z\\n"
      "===\\nMSG: geometry_msgs/Quaternion\\nfloat64 x\\nfloat64 y\\nfloat64 z\\nfloat64 w\\n"
      "===\\nMSG: geometry_msgs/TwistWithCovariance\\nTwist twist\\nfloat64[36] covariance\\n"
      "===\\nMSG: geometry_msgs/Twist\\nVector3 linear\\nVector3 angular\\n"
      "===\\nMSG: geometry_msgs/Vector3\\nfloat64 x\\nfloat64 y\\nfloat64 z\\n");
  // The definition was inserted with a backslash and an n in place of each line break. This turns
  // the pairs into real line breaks, which the definition parser needs to separate fields.
  bag.exec(
      "UPDATE message_definitions SET encoded_message_definition = "
      "replace(encoded_message_definition, '\\n', char(10))");
  bag.add_message(scan, 1000,
                  msgs::laser_scan({{1, 0, "laser"}, -1, 1, 0.5f, 0, 0, 0, 8, {2, 3, 4, 5}, {}}));
  bag.add_message(imu, 1000, msgs::imu({{1, 0, "imu"}, {0, 0, 0, 1}, 0, {0, 0, 0.5}, {0, 0, 9.8}}));
  // Written field by field in the order of the definition above: version, header, child frame,
  // pose with 36 covariance values, then twist with another 36. The leading version byte shifts
  // what follows, so reading it as a standard Odometry would fail.
  tools::CdrWriter odom;
  odom.u8(2).header(1, 0, "odom").string("base").vec3(7, 8, 9).quaternion(0, 0, 0, 1);
  odom.zeros_f64(36).vec3(1, 0, 0).vec3(0, 0, 0).zeros_f64(36);
  bag.add_message(odd, 2000, odom.data());
  // One byte follows the encapsulation header, too few even for the seconds of the stamp, so this
  // scan cannot decode.
  bag.add_message(scan, 3000, std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00, 0x01});
  bag.add_message(pose, 4000, msgs::pose_stamped({{1, 0, "map"}, {1, 1, 0}, {0, 0, 0, 1}}));
  return path;
}

TEST(DecodeThroughReader, FillsEventsAndWarnsPerTopic) {
  TempDir dir;
  const std::string path = write_fleet_bag(dir);
  std::ostringstream warnings;
  // Warnings go to a string stream here so that their exact text can be checked.
  auto loaded = load_mission(path, {.decode = true, .warnings = &warnings});
  ASSERT_TRUE(static_cast<bool>(loaded));
  const auto& events = loaded.value().events;
  // The damaged scan still becomes an event; decoding must not change how many events a mission
  // has.
  ASSERT_EQ(events.size(), 5u);
  // Ties at t=1000 follow the topic list: /robot2/scan before /imu.
  const auto& scan = *events[0].get<core::LidarScan>();
  EXPECT_EQ(scan.robot_id, "robot2");
  EXPECT_EQ(scan.ranges, (std::vector<float>{2, 3, 4, 5}));
  const auto& imu = *events[1].get<core::ImuData>();
  EXPECT_EQ(imu.robot_id, "robot_1");
  EXPECT_EQ(imu.linear_acceleration.z, 9.8);
  // Position and child frame come from a type known just through the bag's own definition, so
  // these checks cover that lookup.
  const auto& odom = *events[2].get<core::OdometryUpdate>();
  EXPECT_EQ(odom.robot_id, "robot2");
  EXPECT_EQ(odom.position.x, 7.0);
  EXPECT_EQ(odom.child_frame_id, "base");
  // The broken scan holds the fixed frame and no ranges, yet keeps the robot of its topic.
  const auto& broken = *events[3].get<core::LidarScan>();
  EXPECT_EQ(broken.robot_id, "robot2");
  EXPECT_TRUE(broken.ranges.empty());
  EXPECT_EQ(broken.frame_id, "laser_frame");
  EXPECT_EQ(events[4].get<core::RobotPose>()->position.y, 1.0);
  // One line for the one topic with a failure and nothing for the other three, with both scans in
  // the total.
  EXPECT_EQ(warnings.str(), "⚠️  1 of 2 messages on /robot2/scan could not be decoded\n");
}

TEST(DecodeThroughReader, WithoutDecodingEverythingKeepsItsFixedContents) {
  TempDir dir;
  const std::string path = write_fleet_bag(dir);
  std::ostringstream warnings;
  auto loaded = load_mission(path, {.decode = false, .warnings = &warnings});
  const auto& events = loaded.value().events;
  ASSERT_EQ(events.size(), 5u);
  // The fixed contents, with the robot of the topic's namespace as decoding would name it.
  std::vector<std::string> robots;
  for (const auto& e : events) {
    robots.emplace_back(e.robot_id().value_or(""));
    if (robots.back() == "robot_1") {
      // Comparing addresses proves that the shared default is used without a copy. Events of other
      // robots need their own contents and are not checked this way.
      EXPECT_EQ(&e.payload(), core::default_payload(e.kind()).get()) << e.event_type();
    }
  }
  auto decoded = load_mission(path, {.decode = true, .warnings = &warnings});
  std::vector<std::string> decoded_robots;
  for (const auto& e : decoded.value().events)
    decoded_robots.emplace_back(e.robot_id().value_or(""));
  // Turning decoding on must not move an event to another robot, so the ids are compared in event
  // order.
  EXPECT_EQ(robots, decoded_robots);
  // Without this check the lists would also match if both loads named robot_1 throughout.
  EXPECT_NE(std::find(robots.begin(), robots.end(), "robot2"), robots.end());
  // The decoding load above has written its warning into the same stream, so it is emptied before
  // checking that a plain load writes none.
  warnings.str("");
  (void)load_mission(path, {.decode = false, .warnings = &warnings});
  EXPECT_EQ(warnings.str(), "");
}

// Bags whose storage order or layout sends the reader down its per-topic path decode the same.
TEST(DecodeThroughReader, PerTopicPathDecodesToo) {
  TempDir dir;
  const std::string path = write_fleet_bag(dir);
  // A topic id listed twice makes the reader read topic by topic.
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The table is rebuilt with a plain id column, because a primary key would reject the second
    // row with id 4. The detour through t2 keeps the original rows.
    sqlite3_exec(db,
                 "CREATE TABLE t2 AS SELECT * FROM topics; DROP TABLE topics; "
                 "CREATE TABLE topics(id INTEGER, name TEXT, type TEXT); "
                 "INSERT INTO topics SELECT id, name, type FROM t2; "
                 "INSERT INTO topics VALUES (4, '/robot2/pose', 'geometry_msgs/msg/PoseStamped');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::ostringstream warnings;
  auto loaded = load_mission(path, {.decode = true, .warnings = &warnings});
  ASSERT_TRUE(static_cast<bool>(loaded));
  const auto& events = loaded.value().events;
  // The pose topic is now listed twice and its single message is read once for each listing, so
  // five events become six.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].get<core::LidarScan>()->ranges.size(), 4u);
  EXPECT_EQ(events[2].get<core::OdometryUpdate>()->position.z, 9.0);
  // The extra pose event shares t=4000 with the first, so it comes last.
  EXPECT_EQ(events[5].get<core::RobotPose>()->position.x, 1.0);
  EXPECT_EQ(warnings.str(), "⚠️  1 of 2 messages on /robot2/scan could not be decoded\n");
}

// Every recorded bag loads with decoding into the same events as without, each recognised message
// decoded (none of them is damaged).
TEST(DecodeThroughReader, RecordedBagsDecodeCompletely) {
  namespace fs = std::filesystem;
  const fs::path root = VANTREL_SHARED_FIXTURES;
  // Skipping keeps the test usable in a checkout without the recorded bags and makes the gap
  // visible in the results.
  if (!fs::is_directory(root)) GTEST_SKIP() << "no recorded bags at " << root;
  std::size_t decoded = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".db3") continue;
    SCOPED_TRACE(entry.path().string());
    TempDir dir;
    // Loading a copy keeps files that SQLite may write next to a database out of the fixture tree.
    // A new directory per bag also avoids clashes between equal file names.
    const std::string copy = dir.file(entry.path().filename().string());
    fs::copy_file(entry.path(), copy);
    std::ostringstream warnings;
    auto plain = load_mission(copy);
    auto with = load_mission(copy, {.decode = true, .warnings = &warnings});
    ASSERT_TRUE(static_cast<bool>(with));
    const auto& a = plain.value().events;
    const auto& b = with.value().events;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].timestamp(), b[i].timestamp());
      EXPECT_EQ(a[i].kind(), b[i].kind());
      // A payload at another address than the shared default shows that the event got contents of
      // its own.
      EXPECT_NE(&b[i].payload(), core::default_payload(b[i].kind()).get());
    }
    EXPECT_EQ(warnings.str(), "");
    decoded += b.size();
  }
  // Guards against passing without having tested anything, as would happen if the tree held no bag
  // with events.
  EXPECT_GT(decoded, 0u);
}

TEST(DecodeCommandLine, ListAndAnalyzeCountTheSameAndWarnOnStandardError) {
  TempDir dir;
  const std::string path = write_fleet_bag(dir);
  // Both commands load the same bag with its one damaged message, so they must still exit with 0
  // and print the same warning.
  for (const char* command : {"list", "analyze"}) {
    SCOPED_TRACE(command);
    const auto plain = testing::run_vantrel({command, path});
    const auto decoded = testing::run_vantrel({command, path, "--decode"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(decoded.status, 0);
    // Log lines also go to standard error and are filtered out first, leaving just the decoder's
    // warnings.
    EXPECT_EQ(testing::without_log_lines(plain.err), "");
    EXPECT_EQ(testing::without_log_lines(decoded.err),
              "⚠️  1 of 2 messages on /robot2/scan could not be decoded\n");
    // Only the mission name's load time may differ.
    const auto strip_name = [](std::string s) {
      // Removes the text from the first " (" up to the next closing bracket, which itself stays:
      // "fleet (12 ms) 5" becomes "fleet) 5". Output without such a bracket is returned as it is.
      const auto at = s.find(" (");
      return at == std::string::npos ? s : s.substr(0, at) + s.substr(s.find(')', at));
    };
    EXPECT_EQ(strip_name(decoded.out), strip_name(plain.out));
  }
  for (const char* command : {"list", "analyze", "replay"}) {
    const auto help = testing::run_vantrel({command, "--help"});
    // The match includes the line break before the option and the column spacing, so a change of
    // help layout fails here too.
    EXPECT_NE(help.out.find("\n  --decode                      Decode message payloads of known "
                            "types (CDR) for real event contents\n"),
              std::string::npos)
        << help.out;
  }
}

}  // namespace
}  // namespace vantrel::bag::decode
