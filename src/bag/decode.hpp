#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bag/msg_definitions.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::bag::decode {

// A decoded message, as a tree that follows its definition. Views (Bytes) point into the payload
// they were decoded from and are valid only while it lives.
struct Value;
using Bytes = std::span<const std::uint8_t>;  // uint8, int8, byte and char arrays
struct MessageValue {
  const msg_definitions::MessageSpec* schema = nullptr;
  std::vector<Value> fields;  // in the order of schema->fields
  // The field of that name, or nullptr.
  const Value* field(std::string_view name) const;
};
struct Value {
  // Scalars widen to bool, int64, uint64, double or string; float32/float64 arrays become
  // numbers, other arrays lists.
  std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Bytes, std::vector<double>,
               std::vector<Value>, MessageValue>
      data;

  // The number held by a bool/integer/float scalar, or nothing.
  std::optional<double> number() const;
  const std::string* text() const { return std::get_if<std::string>(&data); }
  const MessageValue* message() const { return std::get_if<MessageValue>(&data); }
};

// The value at a path of field names into nested messages, such as {"header", "stamp", "sec"};
// nullptr when a step is missing or a step before the last is not a message.
const Value* value_at(const MessageValue& msg, std::initializer_list<std::string_view> path);

// What `value_at` finds, as a number (see Value::number), a text, a float array or a list;
// nothing (nullptr) when it is absent or of another kind.
std::optional<double> field_number(const MessageValue& msg,
                                   std::initializer_list<std::string_view> path);
const std::string* field_text(const MessageValue& msg,
                              std::initializer_list<std::string_view> path);
const std::vector<double>* field_numbers(const MessageValue& msg,
                                         std::initializer_list<std::string_view> path);
const std::vector<Value>* field_list(const MessageValue& msg,
                                     std::initializer_list<std::string_view> path);

// The header stamp (header.stamp.sec and .nanosec) in Unix nanoseconds, when the message has one.
std::optional<std::int64_t> header_stamp_ns(const MessageValue& msg);

// The header's frame_id; empty when the message has none.
std::string header_frame_id(const MessageValue& msg);

// Checks a payload exactly as `decode_message` does (it fails where that fails) but keeps only
// the message's leading `header` field, when it has one; the other fields are absent from the
// result. For readers that need a message's stamp and whether it decodes, not its contents.
core::Result<MessageValue> decode_message_header(const msg_definitions::MessageSpec& schema,
                                                 std::span<const std::uint8_t> blob);

// Whether a payload decodes: the same walk over the wire as `decode_message`, failing exactly
// where it fails, but building nothing. For readers that count failures and keep no values.
bool payload_decodes(const msg_definitions::MessageSpec& schema,
                     std::span<const std::uint8_t> blob);

// Decodes one CDR payload of the message type `schema` (from a linked set), or a payload in the
// ROS 1 serialization when the type's definition came from a ROS 1 bag (MessageSpec::wire). Fails
// with the reason when the payload is truncated, a length runs past its end, a bounded sequence or
// string is longer than its bound, or the encapsulation is not plain CDR. Never reads outside
// `blob`.
core::Result<MessageValue> decode_message(const msg_definitions::MessageSpec& schema,
                                          std::span<const std::uint8_t> blob);
// Decodes like `decode_message`, into `out`: a value that held a message of the same type keeps
// its strings and arrays, so a reader decoding a topic's messages one after another into one
// value allocates next to nothing. After a failure `out` holds partial contents.
core::Status decode_message_into(const msg_definitions::MessageSpec& schema,
                                 std::span<const std::uint8_t> blob, MessageValue& out);

// The robot id of topics outside any robot namespace.
inline constexpr std::string_view k_default_robot_id = "robot_1";

struct TopicInfo {
  std::string_view name;
  std::string_view type;
};

// The robot id of each topic, in the order given. A topic belongs to the robot named by its
// first namespace segment when it has at least two segments and that segment is a robot
// namespace: some topic under it is of a recognised event kind or a sensor_msgs/JointState, and
// the segment itself would not classify as a kind. Every other topic belongs to "robot_1".
std::vector<std::string> robot_ids_for(std::span<const TopicInfo> topics);

// Fills the event payload of `kind` from a decoded message, or fails when the message lacks the
// fields that kind needs. Decoded poses carry no confidence.
core::Result<core::EventPayload> event_payload_from(core::EventKind kind, const MessageValue& msg,
                                                    std::string robot_id);

// The ros2msg definitions a bag carries, by type name ("pkg/Type"), as read from its
// message_definitions table (or any other storage's equivalent); a ROS 1 bag's are marked as such
// (msg_definitions::mark_ros1_definition), and their types decode ROS 1 payloads.
using BagDefinitions = std::unordered_map<std::string, std::string>;

// The definitions to decode `type` with: the bag's own when it has a usable one, otherwise the
// built-in ones when they know the type; nullptr when neither does.
std::shared_ptr<const msg_definitions::DefinitionSet> definitions_for(
    std::string_view type, const BagDefinitions& bag_definitions);

// Turns the payloads of one topic into event payloads of its kind, counting what it could not
// decode. Storage-neutral: readers hand it one payload at a time.
class TopicDecoder {
 public:
  // A decoder that does not `keep` still decodes every payload and counts the failures, but hands
  // back the default contents: for readers whose output never shows the decoded values.
  TopicDecoder(std::string topic, std::string type, core::EventKind kind, std::string robot_id,
               const BagDefinitions& bag_definitions, bool keep = true);

  // The decoded payload, or the kind's default contents (with this topic's robot id) when the
  // payload cannot be decoded or is not kept. Never null.
  std::shared_ptr<const core::EventPayload> decode(std::span<const std::uint8_t> blob);

  std::size_t messages() const { return messages_; }
  std::size_t failures() const { return failures_; }
  const std::string& topic() const { return topic_; }
  // "⚠️  {n} of {m} messages on {topic} could not be decoded" when any failed.
  std::optional<std::string> warning() const;

 private:
  std::string topic_;
  core::EventKind kind_;
  std::string robot_id_;
  std::shared_ptr<const msg_definitions::DefinitionSet> definitions_;
  const msg_definitions::MessageSpec* spec_ = nullptr;
  std::shared_ptr<const core::EventPayload> fallback_;
  // Whether this topic's decoded messages give its kind's payload, known from the first one that
  // decodes: the fields a kind reads are found or missed by the type alone, so a decoder that
  // keeps nothing then only checks that each further payload decodes.
  std::optional<bool> gives_payload_;
  std::size_t messages_ = 0;
  std::size_t failures_ = 0;
  bool keep_ = true;
};

}  // namespace vantrel::bag::decode
