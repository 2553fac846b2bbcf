#include "bag/bag_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "ros1_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

// A load that only counts gives, kind by kind, the events a full load makes, and no events,
// whatever the storage and however it is read (a .db3 of odd shape is read topic by topic). The
// recording span and the warnings stay those of the full load.
TEST(LoadMission, CountingGivesTheFullLoadsKinds) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const std::vector<Case> cases = {
      {"in_order.db3",
       [](const std::string& path) {
         tools::BagWriter bag(path);
         const auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
         const auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
         const auto cmd = bag.add_topic("/cmd_vel", "geometry_msgs/msg/Twist");
         for (std::int64_t i = 0; i < 10; ++i) {
           bag.add_message(i % 3 == 0 ? scan : imu, 1'000 * i, std::vector<std::uint8_t>{1});
           bag.add_message(cmd, 1'000 * i + 5, std::vector<std::uint8_t>{2});
         }
       }},
      {"odd_shape.db3",
       [](const std::string& path) {
         tools::BagWriter bag(path);
         const auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
         const auto odom = bag.add_topic("/odom", "nav_msgs/msg/Odometry");
         bag.add_message(odom, 3'000, std::vector<std::uint8_t>{1});
         bag.add_message(scan, 1'000, std::vector<std::uint8_t>{1});
         bag.add_message(scan, 2'000, std::vector<std::uint8_t>{1});
         // A row whose topic id is text: the single pass hands over to the per-topic reading,
         // which makes the events itself.
         bag.exec("INSERT INTO messages (topic_id, timestamp, data) VALUES ('x', 2500, x'00')");
       }},
      {"one.mcap",
       [](const std::string& path) {
         tools::McapWriter writer(path);
         const auto imu = writer.add_channel("/imu", "sensor_msgs/msg/Imu");
         const auto odom = writer.add_channel("/odom", "nav_msgs/msg/Odometry");
         writer.add_message(odom, 5'000, "o1");
         writer.add_message(imu, 4'000, "i1");
         writer.add_message(imu, 6'000, "i2");
         writer.finish();
       }},
      {"one.bag",
       [](const std::string& path) {
         tools::Ros1Writer bag(path, {.compression = "none"});
         const auto imu = bag.add_connection("/imu", "sensor_msgs/Imu", "uint8[] data\n");
         const auto tf = bag.add_connection("/tf", "tf2_msgs/TFMessage", "uint8[] data\n");
         const auto scan = bag.add_connection("/scan", "sensor_msgs/LaserScan", "uint8[] data\n");
         for (std::int64_t i = 0; i < 9; ++i) {
           bag.add_message(i % 3 == 0 ? imu : (i % 3 == 1 ? tf : scan), 1'000'000 * (9 - i),
                           "x");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.write(path);
    std::ostringstream full_warnings, counted_warnings;
    auto full = load_mission(path, {.keep_payloads = false, .warnings = &full_warnings});
    ASSERT_TRUE(full) << full.error().text;
    core::KindCounts expected{};
    for (const core::MissionEvent& e : full.value().events) {
      ++expected[static_cast<std::size_t>(e.kind())];
    }
    core::KindCounts counts{};
    counts[0] = 1234;  // whatever the caller held is replaced
    auto counted = load_mission(path, {.keep_payloads = false,
                                       .warnings = &counted_warnings,
                                       .kind_counts = &counts});
    ASSERT_TRUE(counted) << counted.error().text;
    EXPECT_EQ(counts, expected);
    EXPECT_FALSE(full.value().events.empty());
    EXPECT_TRUE(counted.value().events.empty());
    EXPECT_TRUE(counted.value().event_topics.empty());
    EXPECT_EQ(counted.value().first_message_time, full.value().first_message_time);
    EXPECT_EQ(counted.value().last_message_time, full.value().last_message_time);
    EXPECT_EQ(counted_warnings.str(), full_warnings.str());
  }
}

}  // namespace
}  // namespace vantrel::bag
