#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/event.hpp"

namespace vantrel::core {

// One message of a recording as a compact index entry: when it was received, on which topic, and
// where its payload is (its data file and its position in that file's storage order), so a
// timeline of millions of messages holds no payloads and reads one back when it is needed.
struct IndexedMessage {
  std::int64_t time_ns = 0;  // receive time, Unix nanoseconds
  std::uint32_t ordinal = 0;  // position in its file's storage order (k_no_ordinal past 2³²−2)
  std::uint16_t topic = 0;    // index into MessageIndex::topics
  std::uint16_t file = 0;     // index into the recording's data files
  static constexpr std::uint32_t k_no_ordinal = 0xFFFFFFFF;
};
static_assert(sizeof(IndexedMessage) == 16, "the index stays 16 bytes a message");

// A topic of the index, joined by name across the files of a recording.
struct IndexedTopic {
  std::string name{};
  std::string type{};                // "pkg/msg/Type" as the bag lists it
  std::optional<EventKind> kind{};   // the sensor or pose kind the reader makes events of
  std::string robot{};               // the robot the topic belongs to
  std::string definition{};          // the type's definition as the bag carries it; may be empty
  std::uint64_t message_count = 0;
};

// Every message of a recording in time order (ties by the topic's first appearance, then by
// storage order: the order the mission's events follow).
struct MessageIndex {
  std::vector<IndexedTopic> topics;
  std::vector<IndexedMessage> messages;
};

}  // namespace vantrel::core
