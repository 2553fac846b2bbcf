// libFuzzer target: any bytes given to the ROS 1 bag reader, and every message it reads given to
// the ROS 1 decoder with its connection's definition, end in messages or in an error, never in a
// crash, a sanitizer report or an unbounded allocation. Build with -DVANTREL_FUZZ=ON and clang
// (see scripts/fuzz.sh); seed it with .bag files. Every input is read twice: strictly, and
// salvaging what survives damage; then counted, which must see the messages the salvaging
// reading saw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/ros1_bag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  namespace defs = bag::msg_definitions;
  std::size_t bytes = 0;
  std::uint64_t read = 0;  // messages the salvaging reading handed over
  for (const bool salvage : {false, true}) {
    auto reader = bag::ros1::Reader::from_bytes(
        std::string(reinterpret_cast<const char*>(data), size), salvage);
    if (!reader) continue;
    std::unordered_map<std::uint32_t, std::shared_ptr<const defs::DefinitionSet>> sets;
    (void)reader.value().read_messages(
        [&](const bag::ros1::Connection& c) {
          auto set = defs::parse_definition(bag::ros1::ros2_type_name(c.type),
                                            defs::mark_ros1_definition(c.definition));
          if (set) sets[c.id] = set.value();
          return core::ok();
        },
        [&](const bag::ros1::MessageView& m) {
          if (salvage) ++read;
          bytes += m.data.size() + m.connection.topic.size();
          const auto it = sets.find(m.connection.id);
          if (it == sets.end()) return core::ok();
          const auto* spec = it->second->find(
              defs::normalize_type_name(bag::ros1::ros2_type_name(m.connection.type)));
          if (spec == nullptr) return core::ok();
          auto msg = bag::decode::decode_message(
              *spec, {reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()});
          if (msg) bytes += msg.value().fields.size();
          return core::ok();
        });
    if (const auto& damage = reader.value().damage()) bytes += damage->messages;
  }
  // Counting (what `list` does) sees the messages the salvaging reading saw, no more, no fewer.
  auto counter =
      bag::ros1::Reader::from_bytes(std::string(reinterpret_cast<const char*>(data), size), true);
  if (counter) {
    std::uint64_t counted = 0;
    const auto status = counter.value().count_messages(
        [](const bag::ros1::Connection&) { return core::ok(); },
        [&](std::span<const bag::ros1::ConnectionTally> tallies) {
          for (const auto& t : tallies) {
            if (t.count == 0 || t.first > t.last) __builtin_trap();
            counted += t.count;
          }
          return core::ok();
        });
    if (status && counted != read) __builtin_trap();
  }
  return bytes == SIZE_MAX ? 1 : 0;
}
