#include "bag/message_index.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <tuple>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "bag/decode.hpp"
#include "bag/topic_kind.hpp"

namespace vantrel::bag {
namespace fs = std::filesystem;
namespace {

// Stops a pass once the wanted message has been seen; never shown.
constexpr std::string_view k_found = "\x01found";

// Room for the messages the bag says it holds, bounded by its size in bytes (every message takes
// at least one). Growing by doubling instead would hold the old and the new array at once, up to
// three times the index at the last step. Pages never written are never resident, so a count
// that overstates costs address space only; one that understates falls back to growing.
std::uint64_t messages_to_reserve(const BagLayout& bag) {
  std::uint64_t bytes = 0;
  for (const DataFile& file : bag.files) {
    std::error_code ec;
    const auto size = fs::file_size(file.path, ec);
    if (!ec) bytes += size;
  }
  return std::min(expected_message_count(bag), bytes);
}

core::Result<BagLayout> layout_of(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || path.empty()) return read_error("Bag file not found: " + path);
  return read_layout(path);
}

}  // namespace

core::Result<core::MessageIndex> index_messages(const std::string& path,
                                                const LoadOptions& options) {
  auto layout = layout_of(path);
  if (!layout) return layout.error();
  const BagLayout& bag = layout.value();
  if (options.strict && bag.strict_error) return *bag.strict_error;
  std::ostream& warnings = options.warnings != nullptr ? *options.warnings : std::cerr;
  for (const std::string& w : bag.warnings) warnings << w << "\n";

  core::MessageIndex index;
  index.messages.reserve(static_cast<std::size_t>(messages_to_reserve(bag)));
  std::unordered_map<std::string, std::uint16_t> position_of;
  std::vector<std::uint16_t> file_topics;  // this file's topic numbers to index positions
  std::size_t file = 0;
  std::uint64_t ordinal = 0;
  bool first_file = true;
  MessageHandler handler;
  handler.strict = options.strict;
  handler.warnings = options.warnings;
  handler.on_file = [&](const DataFile&) {
    if (!first_file) ++file;
    first_file = false;
    ordinal = 0;
    file_topics.clear();
    return core::ok();
  };
  handler.on_topic = [&](const BagTopic& t) -> core::Status {
    auto [it, fresh] = position_of.try_emplace(t.name, 0);
    if (fresh) {
      // Topics beyond what 16 bits number share the last slot rather than grow without bound.
      if (index.topics.size() >= std::numeric_limits<std::uint16_t>::max()) {
        it->second = std::numeric_limits<std::uint16_t>::max() - 1;
      } else {
        it->second = static_cast<std::uint16_t>(index.topics.size());
        index.topics.push_back(core::IndexedTopic{
            .name = t.name,
            .type = t.type,
            .kind = classify_topic(t.name, t.type),
            .definition = t.definition});
      }
    }
    file_topics.push_back(it->second);
    return core::ok();
  };
  handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view) {
    const std::uint16_t position = topic < file_topics.size() ? file_topics[topic] : 0;
    if (topic >= file_topics.size() || position >= index.topics.size()) return core::ok();
    ++index.topics[position].message_count;
    index.messages.push_back(core::IndexedMessage{
        .time_ns = time,
        .ordinal = ordinal < core::IndexedMessage::k_no_ordinal
                       ? static_cast<std::uint32_t>(ordinal)
                       : core::IndexedMessage::k_no_ordinal,
        .topic = position,
        .file = static_cast<std::uint16_t>(std::min<std::size_t>(file, 0xFFFE))});
    ++ordinal;
    return core::ok();
  };
  if (auto s = read_messages(bag, handler); !s) return parse_error(s.error().text);

  std::vector<decode::TopicInfo> infos;
  infos.reserve(index.topics.size());
  for (const auto& t : index.topics) infos.push_back({t.name, t.type});
  auto robots = decode::robot_ids_for(infos);
  for (std::size_t i = 0; i < index.topics.size(); ++i) index.topics[i].robot = std::move(robots[i]);

  // The key is unique (a file's ordinals are), so an unstable sort gives one order and needs no
  // buffer beside the index.
  std::sort(index.messages.begin(), index.messages.end(),
            [](const core::IndexedMessage& a, const core::IndexedMessage& b) {
              return std::tie(a.time_ns, a.topic, a.file, a.ordinal) <
                     std::tie(b.time_ns, b.topic, b.file, b.ordinal);
            });
  return index;
}

core::Result<std::string> read_indexed_payload(const std::string& path,
                                               const core::IndexedMessage& message) {
  auto layout = layout_of(path);
  if (!layout) return layout.error();
  BagLayout& bag = layout.value();
  if (message.file >= bag.files.size() || message.ordinal == core::IndexedMessage::k_no_ordinal) {
    return read_error("Message not found in " + path);
  }
  BagLayout one = bag;
  one.is_folder = false;
  one.warnings.clear();
  one.files = {bag.files[message.file]};
  std::ostringstream quiet;  // the damage was reported when the bag was indexed
  std::string payload;
  std::uint64_t ordinal = 0;
  bool found = false;
  MessageHandler handler;
  handler.with_payload = true;
  handler.warnings = &quiet;
  handler.on_topic = [](const BagTopic&) { return core::ok(); };
  handler.on_message = [&](std::size_t, std::int64_t, std::string_view bytes) -> core::Status {
    if (ordinal++ != message.ordinal) return core::ok();
    payload.assign(bytes);
    found = true;
    return core::Error{std::string(k_found)};
  };
  const core::Status read = read_messages(one, handler);
  if (found) return payload;
  if (!read) return parse_error(read.error().text);
  return read_error("Message not found in " + one.files.front().name);
}

}  // namespace vantrel::bag
