/*
 * Encodes messages with the test tools, decodes them with the built-in definitions and compares
 * the printed tree line by line. One test covers the layout of nested fields, arrays and strings,
 * the other the limits on listed items and total lines.
 */
#include "report/message_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bag/msg_definitions.hpp"
#include "ros_messages.hpp"

namespace vantrel::report {
namespace {

namespace ros = tools::ros_messages;

// Decodes `payload` as the built-in `type` and returns its tree.
std::vector<std::string> tree_of(std::string_view type, const std::vector<std::uint8_t>& payload,
                                 const MessageTreeLimits& limits = {}) {
  const auto definitions = bag::msg_definitions::builtin_definitions();
  const auto* spec = definitions->find(type);
  EXPECT_NE(spec, nullptr) << type;
  // EXPECT_NE records a failure but lets the function go on, so this return prevents the null
  // dereference below.
  if (spec == nullptr) return {};
  auto decoded = bag::decode::decode_message(*spec, payload);
  EXPECT_TRUE(decoded) << decoded.error().message();
  if (!decoded) return {};
  return message_tree_lines(decoded.value(), limits);
}

TEST(MessageTree, NestedMessagesIndentLongArraysSummariseLongStringsAreCut) {
  ros::JointState joints;
  joints.header = ros::stamp_at(1'714'554'307'250'000'000, "base_link");
  joints.name = {"left_wheel", "right_wheel"};
  joints.position = {0.5, -1.25};
  // Ten values running from -1 to 9 * 0.5 - 1 = 3.5, which the tree reduces to a count and range.
  // The two positions stay written out.
  for (int i = 0; i < 10; ++i) joints.velocity.push_back(i * 0.5 - 1);
  const std::vector<std::string> want = {
      "header:",
      "  stamp:",
      "    sec: 1714554307",
      "    nanosec: 250000000",
      "  frame_id: \"base_link\"",
      "name: [2]",
      "  [0]: \"left_wheel\"",
      "  [1]: \"right_wheel\"",
      "position: [0.5, -1.25]",
      "velocity: [10] min -1 max 3.5",
      "effort: []",
  };
  EXPECT_EQ(tree_of("sensor_msgs/JointState", ros::joint_state(joints)), want);

  ros::CompressedImage image;
  image.format = std::string(70, 'j');
  image.data.assign(4096, 0xAB);
  const auto lines = tree_of("sensor_msgs/CompressedImage", ros::compressed_image(image));
  // Five header lines come first, then format and data. The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "format: \"" + std::string(60, 'j') + "…\" (70 chars)");
  EXPECT_EQ(lines[6], "data: 4096 bytes");
}

TEST(MessageTree, ListsShowTheirFirstItemsAndTheLinesAreBounded) {
  ros::JointState joints;
  for (int i = 0; i < 30; ++i) joints.name.push_back("j" + std::to_string(i));
  auto lines = tree_of("sensor_msgs/JointState", ros::joint_state(joints),
                       MessageTreeLimits{.listed_items = 3});
  // Skips the five header lines and takes the name heading, three items and the line counting the
  // other 30 - 3 = 27.
  const std::vector<std::string> middle(lines.begin() + 5, lines.begin() + 10);
  EXPECT_EQ(middle, (std::vector<std::string>{"name: [30]", "  [0]: \"j0\"", "  [1]: \"j1\"",
                                              "  [2]: \"j2\"", "  … 27 more"}));
  lines = tree_of("sensor_msgs/JointState", ros::joint_state(joints),
                  MessageTreeLimits{.max_lines = 4});
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "    …");  // in place of the fourth line, at its depth
}

}  // namespace
}  // namespace vantrel::report
