/*
 * Checks that index_messages lists the messages of a recording in time order and that
 * read_indexed_payload finds each payload again from its entry. The same four messages are written
 * in the same order to a .db3 and an .mcap file, so one set of expected rows serves both. rows_of
 * turns the index into short lines that a failed comparison can show clearly.
 */
#include "bag/message_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

// Messages are stamped relative to this base in nanoseconds, and rows_of subtracts it again so
// that the rows show small numbers of milliseconds.
constexpr std::int64_t k_t0 = 1'714'554'307'000'000'000;

std::vector<std::uint8_t> bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// What the index says, one line a message: "time topic file:ordinal".
std::vector<std::string> rows_of(const core::MessageIndex& index) {
  std::vector<std::string> out;
  for (const auto& m : index.messages) {
    // m.topic is a position in index.topics, not an id from the file. An offset of 20'000'000 ns
    // prints as 20.
    out.push_back(std::to_string((m.time_ns - k_t0) / 1'000'000) + " " +
                  index.topics[m.topic].name + " " + std::to_string(m.file) + ":" +
                  std::to_string(m.ordinal));
  }
  return out;
}

TEST(MessageIndex, EveryTopicOfEitherStorageInTimeOrderAndEachPayloadReadBack) {
  testing::TempDir dir;
  const std::string db3 = dir.file("mixed.db3");
  {
    // The block ends the writer's life before the file is indexed.
    tools::BagWriter bag(db3);
    const auto cmd = bag.add_topic("/robot1/cmd_vel", "geometry_msgs/msg/Twist");
    const auto scan = bag.add_topic("/robot1/scan", "sensor_msgs/msg/LaserScan");
    const auto log = bag.add_topic("/rosout", "rcl_interfaces/msg/Log");
    // The ordinals follow this write order, not time: scan-a is 0, log-first 1, cmd-a 2 and
    // cmd-early 3.
    bag.add_message(scan, k_t0 + 20'000'000, bytes("scan-a"));
    bag.add_message(log, k_t0, bytes("log-first"));
    bag.add_message(cmd, k_t0 + 20'000'000, bytes("cmd-a"));
    bag.add_message(cmd, k_t0 + 10'000'000, bytes("cmd-early"));
  }
  const std::string mcap = dir.file("mixed.mcap");
  {
    tools::McapWriter bag(mcap);
    const auto cmd = bag.add_channel("/robot1/cmd_vel", "geometry_msgs/msg/Twist");
    const auto scan = bag.add_channel("/robot1/scan", "sensor_msgs/msg/LaserScan");
    const auto log = bag.add_channel("/rosout", "rcl_interfaces/msg/Log");
    bag.add_message(scan, k_t0 + 20'000'000, std::string_view("scan-a"));
    bag.add_message(log, k_t0, std::string_view("log-first"));
    bag.add_message(cmd, k_t0 + 20'000'000, std::string_view("cmd-a"));
    bag.add_message(cmd, k_t0 + 10'000'000, std::string_view("cmd-early"));
  }
  for (const std::string& path : {db3, mcap}) {
    SCOPED_TRACE(path);
    auto index = index_messages(path);
    ASSERT_TRUE(index) << index.error().message();
    const core::MessageIndex& got = index.value();
    // Ties in time follow the topics' first appearance, as the mission's events do.
    const std::vector<std::string> want_rows = {"0 /rosout 0:1", "10 /robot1/cmd_vel 0:3",
                                                "20 /robot1/cmd_vel 0:2", "20 /robot1/scan 0:0"};
    // At 20 ms /robot1/cmd_vel precedes /robot1/scan because its topic was added first, although
    // its message has the higher ordinal (2 against 0).
    EXPECT_EQ(rows_of(got), want_rows);
    ASSERT_EQ(got.topics.size(), 3u);
    for (const auto& topic : got.topics) {
      // The robot comes from the first part of the topic name; /rosout has no such part and falls
      // to robot_1. Of the three types here, only the laser scan gets a kind.
      EXPECT_EQ(topic.robot, topic.name == "/rosout" ? "robot_1" : "robot1") << topic.name;
      EXPECT_EQ(topic.kind.has_value(), topic.name == "/robot1/scan") << topic.name;
    }
    const std::vector<std::string> want_payloads = {"log-first", "cmd-early", "cmd-a", "scan-a"};
    std::vector<std::string> payloads;
    for (const auto& m : got.messages) {
      // Reads through the entry alone, so a match shows that its file and ordinal lead to the
      // right message even where time order differs from write order.
      auto payload = read_indexed_payload(path, m);
      ASSERT_TRUE(payload) << payload.error().message();
      payloads.push_back(payload.value());
    }
    EXPECT_EQ(payloads, want_payloads);
    core::IndexedMessage beyond = got.messages.front();
    // The file has four messages, ordinals 0 to 3, so 99 must give an error and not some other
    // payload.
    beyond.ordinal = 99;
    EXPECT_FALSE(read_indexed_payload(path, beyond));
  }
  EXPECT_FALSE(index_messages(dir.file("missing.db3")));
}

}  // namespace
}  // namespace vantrel::bag
