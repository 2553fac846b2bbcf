#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bag/bag_reader.hpp"
#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

// Everything a handler was told, one line per call.
struct Transcript {
  std::vector<std::string> lines;
  MessageHandler handler() {
    MessageHandler h;
    h.with_payload = true;
    h.on_file = [this](const DataFile& f) {
      lines.push_back("file " + f.name);
      return core::ok();
    };
    h.on_topic = [this](const BagTopic& t) {
      lines.push_back("topic " + t.name + " " + t.type + " " + t.definition);
      return core::ok();
    };
    h.on_message = [this](std::size_t topic, std::int64_t time, std::string_view payload) {
      lines.push_back("message " + std::to_string(topic) + " " + std::to_string(time) + " " +
                      std::string(payload));
      return core::ok();
    };
    return h;
  }
};

// The mission's reading hands its tap what a reading of its own would give, for every storage,
// with and without decoding, and says when the tap saw it all.
TEST(MessageTap, SeesWhatReadMessagesGives) {
  testing::TempDir dir;
  const std::string db3 = dir.file("one.db3");
  {
    tools::BagWriter bag(db3);
    const auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    const auto cmd = bag.add_topic("/cmd_vel", "geometry_msgs/msg/Twist");
    const auto again = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");  // joined by name
    bag.add_message(scan, 3'000, std::vector<std::uint8_t>{'a'});
    bag.add_message(cmd, 1'000, std::vector<std::uint8_t>{'b', 'c'});
    bag.add_message(again, 2'000, std::vector<std::uint8_t>{'d'});
    bag.add_message(99, 2'500, std::vector<std::uint8_t>{'x'});  // no topic lists it
  }
  const std::string mcap = dir.file("one.mcap");
  {
    tools::McapWriter writer(mcap);
    const auto imu = writer.add_channel("/imu", "sensor_msgs/msg/Imu");
    const auto odom = writer.add_channel("/odom", "nav_msgs/msg/Odometry");
    writer.add_message(odom, 5'000, "o1");
    writer.add_message(imu, 4'000, "i1");
    writer.finish();
  }
  for (const std::string& path : {db3, mcap}) {
    for (bool decode : {false, true}) {
      SCOPED_TRACE(path + (decode ? " decoded" : ""));
      auto layout = read_layout(path);
      ASSERT_TRUE(layout);
      Transcript alone;
      ASSERT_TRUE(read_messages(layout.value(), alone.handler()));
      ASSERT_GE(alone.lines.size(), 4u);

      Transcript tapped;
      MessageTap tap{tapped.handler()};
      std::ostringstream warnings;
      auto mission =
          load_mission(path, LoadOptions{.decode = decode, .warnings = &warnings, .tap = &tap});
      ASSERT_TRUE(mission) << mission.error().text;
      EXPECT_TRUE(tap.complete);
      EXPECT_EQ(tapped.lines, alone.lines);
    }
  }
}

// A .db3 whose rows do not all have the expected shape is read a second way: the tap is told it
// did not see a whole reading.
TEST(MessageTap, IncompleteWhenTheBagIsReadASecondWay) {
  testing::TempDir dir;
  const std::string path = dir.file("odd.db3");
  {
    tools::BagWriter bag(path);
    const auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    bag.add_message(scan, 1'000, std::vector<std::uint8_t>{'a'});
    bag.exec("INSERT INTO messages (topic_id, timestamp, data) VALUES ('x', 2000, x'00')");
  }
  Transcript tapped;
  MessageTap tap{tapped.handler()};
  std::ostringstream warnings;
  auto mission = load_mission(path, LoadOptions{.warnings = &warnings, .tap = &tap});
  ASSERT_TRUE(mission) << mission.error().text;
  EXPECT_FALSE(tap.complete);
}

}  // namespace
}  // namespace vantrel::bag
