#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bag/bag_reader.hpp"
#include "bag/damage.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

// The .db3 (SQLite) backend of the bag reader. Both readings below scan the messages table the
// same way: one query in storage order, reading topic, time and, unless payloads are wanted, only
// the payload's storage class, so the payload bytes never leave the file.
namespace vantrel::bag {

// Receives one message of a .db3 file: the file's topic index (as announced to `on_topic`), the
// receive time in Unix nanoseconds and the payload as stored (empty unless payloads are wanted).
using StoredMessage =
    std::function<core::Status(std::size_t topic, std::int64_t time, std::string_view stored)>;

// The .db3 part of `read_messages`: announces the topics table's topics to `handler.on_topic`
// (joined by name, with their ros2msg definitions from the message_definitions table when the bag
// has one) and hands every message of a listed topic to `deliver`. Fails with SQLite's message,
// or "Invalid column type {class} at index: {i}, name: {column}" for a row of the wrong shape.
//
// With `damage` (salvaging), a database whose rows become unreadable midway ("database disk image
// is malformed") keeps the rows read before, and one cut short is read up to where it ends; what
// was lost is set in `*damage`. Other errors stay errors.
core::Status read_sqlite_messages(const std::string& path, const MessageHandler& handler,
                                  const StoredMessage& deliver,
                                  std::optional<Damage>* damage = nullptr);

// About how many messages the .db3 file at `path` holds, from its largest row id (bounded by the
// file's size), without reading the rows; 0 when the file cannot say.
std::uint64_t estimated_sqlite_message_count(const std::string& path);

// The mission of a single .db3 file, named `name` (see `load_mission`). Each row of the topics
// table is a topic position of its own; ties in time are ordered by that position, then by time
// order within the topic. A bag whose rows do not all have the expected shape is read again with
// one time-ordered query per topic, which decides which rows count and names the exact problem.
// Fails with SQLite's message (without the parse_error prefix). Unless `options.strict`, a damaged
// database is salvaged as `read_sqlite_messages` does and the loss is reported on
// `options.warnings` (see damage.hpp).
core::Result<core::MissionRecord> load_sqlite_mission(const std::string& path,
                                                      const std::string& name,
                                                      const LoadOptions& options);

}  // namespace vantrel::bag
