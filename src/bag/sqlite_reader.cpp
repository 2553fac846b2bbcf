#include "bag/sqlite_reader.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/sqlite.hpp"
#include "core/logging.hpp"
#include "core/progress.hpp"

namespace vantrel::bag {
namespace {

using core::Error;
using core::MissionEvent;
using core::MissionRecord;
using core::Result;
using core::Status;
using core::UtcTime;

spdlog::logger& log() { return core::logging::logger(k_log_target); }

// One row of the bag's `topics` table.
struct DbTopic {
  std::int64_t id = 0;
  std::string name;
  std::string type;
  std::string serialization_format;  // empty unless asked for and present
};

// The topics table in row order. With `with_format`, also the serialization format when the
// table has that column (the oldest bags do not); it is only shown by `info`.
Result<std::vector<DbTopic>> read_topics(const sqlite::Database& db, bool with_format) {
  auto stmt = [&] {
    if (with_format) {
      auto full =
          sqlite::Statement::prepare(db, "SELECT id, name, type, serialization_format FROM topics");
      if (full) return full;
      with_format = false;
    }
    return sqlite::Statement::prepare(db, "SELECT id, name, type FROM topics");
  }();
  if (!stmt) return stmt.error();
  std::vector<DbTopic> topics;
  sqlite3_stmt* s = stmt.value().handle();
  for (;;) {
    const int rc = stmt.value().step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Error{stmt.value().last_error()};
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) {
      return Error{sqlite::invalid_column_type(s, 0)};
    }
    DbTopic topic;
    topic.id = sqlite3_column_int64(s, 0);
    auto name = sqlite::text_column(s, 1);
    if (!name) return name.error();
    auto type = sqlite::text_column(s, 2);
    if (!type) return type.error();
    topic.name = std::move(name.value());
    topic.type = std::move(type.value());
    if (with_format && sqlite3_column_type(s, 3) == SQLITE_TEXT) {
      auto format = sqlite::text_column(s, 3);
      if (!format) return format.error();
      topic.serialization_format = std::move(format.value());
    }
    topics.push_back(std::move(topic));
  }
  return topics;
}

// The bag's own ros2msg definitions by type name, when it has a message_definitions table. Rows
// that cannot be read are skipped: decoding then falls back to the built-in definitions.
decode::BagDefinitions read_message_definitions(const sqlite::Database& db) {
  decode::BagDefinitions definitions;
  auto stmt = sqlite::Statement::prepare(
      db, "SELECT topic_type, encoding, encoded_message_definition FROM message_definitions");
  if (!stmt) return definitions;  // older bags have no such table
  sqlite3_stmt* s = stmt.value().handle();
  while (stmt.value().step() == SQLITE_ROW) {
    auto type = sqlite::text_column(s, 0);
    auto encoding = sqlite::text_column(s, 1);
    auto text = sqlite::text_column(s, 2);
    if (!type || !encoding || !text || encoding.value() != "ros2msg") continue;
    definitions.emplace(msg_definitions::normalize_type_name(type.value()),
                        std::move(text.value()));
  }
  return definitions;
}

// Topic ids to the reader's topic numbers. Ids are small consecutive numbers in practice, so
// rows are looked up in a flat table then, and in a hash map otherwise.
class TopicIndex {
 public:
  // Lists `id` as topic `number`; false (keeping the first) when the id is listed already.
  bool add(std::int64_t id, std::uint32_t number) {
    if (!by_id_.emplace(id, number).second) return false;
    min_id_ = std::min(min_id_, id);
    max_id_ = std::max(max_id_, id);
    return true;
  }

  // Builds the flat table; call once all ids are listed.
  void finish() {
    if (by_id_.empty()) return;
    const std::uint64_t span =
        static_cast<std::uint64_t>(max_id_) - static_cast<std::uint64_t>(min_id_);
    if (span >= k_max_dense_span) return;
    dense_.assign(static_cast<std::size_t>(span) + 1, k_none);
    for (const auto& [id, number] : by_id_) dense_[static_cast<std::size_t>(id - min_id_)] = number;
  }

  bool empty() const { return by_id_.empty(); }

  // The topic number of `id`, or nothing when no topic lists it.
  std::optional<std::uint32_t> find(std::int64_t id) const {
    if (!dense_.empty()) {
      if (id < min_id_ || id > max_id_) return std::nullopt;
      const std::uint32_t number = dense_[static_cast<std::size_t>(id - min_id_)];
      if (number == k_none) return std::nullopt;
      return number;
    }
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr std::uint64_t k_max_dense_span = 65536;
  static constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();
  std::unordered_map<std::int64_t, std::uint32_t> by_id_;
  std::int64_t min_id_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_id_ = std::numeric_limits<std::int64_t>::min();
  std::vector<std::uint32_t> dense_;
};

// Whether SQLite's message says the file's pages are damaged (as opposed to a schema or a value
// of the wrong shape, whose errors stay errors).
bool is_corruption(std::string_view message) { return message == sqlite3_errstr(SQLITE_CORRUPT); }

// Opens a database and reads its topics. When salvaging a file SQLite refuses as malformed (a
// file cut short, whose header counts more pages than it holds), it is opened again with
// writable_schema, which makes SQLite read the pages that are there instead of refusing the file.
struct OpenDatabase {
  std::optional<sqlite::Database> db;
  std::vector<DbTopic> topics;
};
Result<OpenDatabase> open_with_topics(const std::string& path, bool with_format, bool salvage) {
  OpenDatabase out;
  auto db = sqlite::Database::open_read_only(path);
  if (!db) return db.error();
  out.db.emplace(std::move(db.value()));
  auto topics = read_topics(*out.db, with_format);
  if (topics) {
    out.topics = std::move(topics.value());
    return out;
  }
  if (!salvage || !is_corruption(topics.error().text)) return topics.error();
  auto again = sqlite::Database::open_read_only(path);
  if (!again) return topics.error();
  sqlite3_exec(again.value().handle(), "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
  auto tolerant = read_topics(again.value(), with_format);
  if (!tolerant) return topics.error();
  out.db.emplace(std::move(again.value()));
  out.topics = std::move(tolerant.value());
  return out;
}

// What a database that became unreadable after `rows` rows lost. A file shorter than its header
// says was cut short at its end; otherwise SQLite does not say where the damage is.
Damage sqlite_damage(const std::string& path, std::uint64_t rows, std::string reason) {
  Damage damage;
  damage.messages = rows;
  damage.rest_of_file = true;
  damage.reason = std::move(reason);
  damage.position_known = false;
  struct stat st {};
  unsigned char header[32] = {};
  std::ifstream in(path, std::ios::binary);
  if (::stat(path.c_str(), &st) != 0 || !in.read(reinterpret_cast<char*>(header), 32)) {
    return damage;
  }
  std::uint64_t page_size = (std::uint64_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  const std::uint64_t pages = (std::uint64_t{header[28]} << 24) |
                              (std::uint64_t{header[29]} << 16) | (std::uint64_t{header[30]} << 8) |
                              header[31];
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (page_size != 0 && pages != 0 && pages <= UINT64_MAX / page_size && pages * page_size > size) {
    damage.at = size;
    damage.lost_bytes = pages * page_size - size;
    damage.position_known = true;
  }
  return damage;
}

std::span<const std::uint8_t> blob_of(sqlite3_stmt* s, int column) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  return {bytes, bytes == nullptr ? 0 : size};
}

// The one scan of the messages table: every row in storage order, as (topic number, time,
// payload) for `on_row`. Rows of topics `index` does not list are skipped. With `with_payload`
// the payload bytes are handed over; otherwise only typeof(data) is read, which keeps the bytes on
// disk, and the payload is empty. Fails with SQLite's message, with "Invalid column type ..." for
// a row of the wrong shape, or with the error `on_row` returns. With `corruption`, rows that
// become unreadable midway end the scan successfully, SQLite's message in `*corruption`.
template <typename OnRow>
Status scan_messages(const sqlite::Database& db, const TopicIndex& index, bool with_payload,
                     core::LoadProgress* progress, OnRow&& on_row,
                     std::optional<std::string>* corruption = nullptr) {
  auto stmt = sqlite::Statement::prepare(
      db, with_payload ? "SELECT topic_id, timestamp, data FROM messages"
                       : "SELECT topic_id, timestamp, typeof(data) FROM messages");
  if (!stmt) return stmt.error();
  sqlite3_stmt* s = stmt.value().handle();
  std::uint64_t rows = 0;
  for (;;) {
    const int rc = stmt.value().step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string message = stmt.value().last_error();
      if (corruption != nullptr && is_corruption(message)) {
        *corruption = std::move(message);
        break;
      }
      return Error{std::move(message)};
    }
    if (progress != nullptr) progress->tick(++rows);
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) {
      return Error{sqlite::invalid_column_type(s, 0)};
    }
    const auto topic = index.find(sqlite3_column_int64(s, 0));
    if (!topic) continue;  // no topic lists it
    if (sqlite3_column_type(s, 1) != SQLITE_INTEGER) {
      return Error{sqlite::invalid_column_type(s, 1)};
    }
    std::string_view payload;
    if (with_payload) {
      if (sqlite3_column_type(s, 2) != SQLITE_BLOB) return Error{sqlite::invalid_column_type(s, 2)};
      const auto blob = blob_of(s, 2);
      payload = std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size());
    } else {
      // typeof() gives "null", "integer", "real", "text" or "blob".
      const auto* storage_class = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
      if (storage_class == nullptr || storage_class[0] != 'b') {
        // The message capitalizes the class, as for the other columns.
        std::string name = storage_class == nullptr ? "null" : storage_class;
        if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return Error{fmt::format("Invalid column type {} at index: 2, name: data", name)};
      }
    }
    if (auto st = on_row(*topic, sqlite3_column_int64(s, 1), payload); !st) return st;
  }
  return core::ok();
}

// The decoder of each topic by its position in the topic list (none for unsupported topics);
// empty when payloads are not decoded.
using Decoders = std::vector<std::optional<decode::TopicDecoder>>;

Decoders make_decoders(const sqlite::Database& db, const std::vector<DbTopic>& topics, bool keep) {
  const decode::BagDefinitions definitions = read_message_definitions(db);
  std::vector<decode::TopicInfo> infos;
  infos.reserve(topics.size());
  for (const DbTopic& topic : topics) infos.push_back({topic.name, topic.type});
  const auto robots = decode::robot_ids_for(infos);
  Decoders decoders(topics.size());
  for (std::size_t i = 0; i < topics.size(); ++i) {
    if (const auto kind = classify_topic(topics[i].name, topics[i].type)) {
      decoders[i].emplace(topics[i].name, topics[i].type, *kind, robots[i], definitions, keep);
    }
  }
  return decoders;
}

// The fixed contents of each topic's events, carrying the robot of its namespace (the same robot
// a decoded payload names); null for topics that are not sensor data.
std::vector<std::shared_ptr<const core::EventPayload>> fixed_payloads(
    const std::vector<DbTopic>& topics) {
  std::vector<decode::TopicInfo> infos;
  infos.reserve(topics.size());
  for (const DbTopic& topic : topics) infos.push_back({topic.name, topic.type});
  const auto robots = decode::robot_ids_for(infos);
  std::vector<std::shared_ptr<const core::EventPayload>> payloads(topics.size());
  for (std::size_t i = 0; i < topics.size(); ++i) {
    const auto kind = classify_topic(topics[i].name, topics[i].type);
    if (kind) payloads[i] = core::default_payload(*kind, robots[i]);
  }
  return payloads;
}

// The straightforward reading: one time-ordered query per topic, appending topic by topic. It
// defines which rows count and which error a damaged bag reports. The single pass is used
// whenever it can give the same answer, and hands over to this one when the bag is odd.
Status read_per_topic(const sqlite::Database& db, const std::vector<DbTopic>& topics,
                      Decoders& decoders, MissionRecord& record, SkippedTopics& skipped) {
  const auto fixed_of = fixed_payloads(topics);
  for (std::size_t position = 0; position < topics.size(); ++position) {
    const DbTopic& topic = topics[position];
    auto* decoder = decoders.empty() ? nullptr : &decoders[position];
    const auto& fixed = fixed_of[position];
    const bool kind = fixed != nullptr;
    std::vector<std::shared_ptr<const core::EventPayload>> payloads;  // decoded ones only
    auto stmt = sqlite::Statement::prepare(
        db, "SELECT timestamp, data FROM messages WHERE topic_id = ? ORDER BY timestamp");
    if (!stmt) return stmt.error();
    stmt.value().bind_int64(1, topic.id);
    sqlite3_stmt* s = stmt.value().handle();
    std::vector<std::int64_t> times;
    for (;;) {
      const int rc = stmt.value().step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Error{stmt.value().last_error()};
      if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) {
        return Error{sqlite::invalid_column_type(s, 0)};
      }
      if (sqlite3_column_type(s, 1) != SQLITE_BLOB) {
        return Error{sqlite::invalid_column_type(s, 1)};
      }
      times.push_back(sqlite3_column_int64(s, 0));
      record.note_message_time(UtcTime::from_unix_nanos(times.back()));
      if (kind && decoder != nullptr && decoder->has_value()) {
        payloads.push_back((*decoder)->decode(blob_of(s, 1)));
      }
    }
    log().debug("Topic {}: found {} messages", topic.name, times.size());
    if (!kind) {  // not sensor data: its messages make no events
      skipped.add(topic.name, times.size());
      continue;
    }
    const auto topic_index = core::MissionRecord::narrow_topic_index(position);
    for (std::size_t i = 0; i < times.size(); ++i) {
      record.events.emplace_back(UtcTime::from_unix_nanos(times[i]),
                                 payloads.empty() ? fixed : std::move(payloads[i]));
      record.event_topics.push_back(topic_index);
    }
  }
  record.sort_by_timestamp();
  return core::ok();
}

// An upper bound of the messages table's row count, read from the rowid index in no time.
// Capped by what the file could hold, in case the ids are sparse.
std::uint64_t estimated_row_count(const sqlite::Database& db) {
  auto stmt = sqlite::Statement::prepare(db, "SELECT max(rowid) FROM messages");
  if (!stmt || stmt.value().step() != SQLITE_ROW) return 0;
  const std::int64_t max_rowid = sqlite3_column_int64(stmt.value().handle(), 0);
  if (max_rowid <= 0) return 0;
  sqlite3_int64 pages = 0, page_size = 0;
  if (auto p = sqlite::Statement::prepare(db, "PRAGMA page_count");
      p && p.value().step() == SQLITE_ROW) {
    pages = sqlite3_column_int64(p.value().handle(), 0);
  }
  if (auto p = sqlite::Statement::prepare(db, "PRAGMA page_size");
      p && p.value().step() == SQLITE_ROW) {
    page_size = sqlite3_column_int64(p.value().handle(), 0);
  }
  // A row takes at least a dozen bytes of the file.
  const auto file_bound = static_cast<std::uint64_t>(pages * page_size / 12);
  return std::min(static_cast<std::uint64_t>(max_rowid), file_bound);
}

// Orders the events of each run of equal times by topic position, then storage order: for a
// recording already in time order, where only messages of one instant from several topics can be
// out of place, this is all the sorting there is, and it needs memory for one run only.
void order_ties(std::vector<MissionEvent>& events, std::vector<std::uint16_t>& positions) {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> run;  // position, index
  std::vector<MissionEvent> moved;
  for (std::size_t begin = 0; begin < events.size();) {
    const std::int64_t t = events[begin].timestamp().unix_ns;
    std::size_t end = begin + 1;
    while (end < events.size() && events[end].timestamp().unix_ns == t) ++end;
    if (end - begin > 1 && !std::is_sorted(positions.begin() + static_cast<std::ptrdiff_t>(begin),
                                           positions.begin() + static_cast<std::ptrdiff_t>(end))) {
      run.clear();
      for (std::size_t i = begin; i < end; ++i) {
        run.emplace_back(positions[i], static_cast<std::uint32_t>(i));
      }
      std::sort(run.begin(), run.end());
      moved.clear();
      for (const auto& [position, i] : run) moved.push_back(std::move(events[i]));
      for (std::size_t k = 0; k < run.size(); ++k) {
        events[begin + k] = std::move(moved[k]);
        positions[begin + k] = run[k].first;
      }
    }
    begin = end;
  }
}

// Puts events read in storage order into the per-topic reading's order: time, then the topic's
// position, then storage order. When the times are already in order only the runs of equal times
// are sorted (see order_ties). Otherwise sorts 16-byte keys (unique thanks to the index, so an
// unstable sort gives the stable order) and moves the events along the permutation's cycles in
// place, so no second event array is ever needed. `positions` ends in the new order too.
void order_events(std::vector<MissionEvent>& events, std::vector<std::uint16_t>& positions) {
  if (std::is_sorted(events.begin(), events.end(),
                     [](const MissionEvent& a, const MissionEvent& b) {
                       return a.timestamp().unix_ns < b.timestamp().unix_ns;
                     })) {
    order_ties(events, positions);
    return;
  }
  struct Key {
    std::int64_t time;
    std::uint32_t position;
    std::uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(events.size());
  for (std::uint32_t i = 0; i < events.size(); ++i) {
    keys.push_back({events[i].timestamp().unix_ns, positions[i], i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.position != b.position) return a.position < b.position;
    return a.index < b.index;
  });
  for (std::size_t i = 0; i < keys.size(); ++i) {
    positions[i] = static_cast<std::uint16_t>(keys[i].position);
  }
  // keys[i].index is the event that belongs at i; a moved-in slot is marked with its own index.
  for (std::uint32_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    MissionEvent held = std::move(events[start]);
    std::uint32_t hole = start;
    for (;;) {
      const std::uint32_t from = keys[hole].index;
      keys[hole].index = hole;
      if (from == start) {
        events[hole] = std::move(held);
        break;
      }
      events[hole] = std::move(events[from]);
      hole = from;
    }
  }
}

// One pass over the messages in storage order (see scan_messages), decoding one payload at a time
// when decoding. Gives the per-topic reading's events in its order: time first, then the topic's
// position in the topic list, then time order within the topic. False when the bag is odd (an id
// listed twice, a row of the wrong shape, a query SQLite refuses): the per-topic reading then
// decides, and names the exact problem.
//
// With `tap`, every row read is handed to it too, its topic being `tap_topics[position]`.
//
// With `kind_counts`, no events are made: the events of each kind are counted there instead.
bool read_single_pass(const sqlite::Database& db, const std::vector<DbTopic>& topics,
                      Decoders& decoders, MissionRecord& record, SkippedTopics& skipped,
                      std::optional<std::string>* corruption, std::uint64_t& rows_read,
                      const MessageHandler* tap, const std::vector<std::uint32_t>& tap_topics,
                      core::KindCounts* kind_counts) {
  struct TopicSlot {
    std::shared_ptr<const core::EventPayload> payload;  // null: unsupported
    std::size_t count = 0;
  };
  // Event topics are 16-bit; a bag with more topics than that is left to the per-topic reading.
  if (topics.size() >= core::MissionRecord::k_no_topic) return false;
  std::vector<TopicSlot> slots;
  slots.reserve(topics.size());
  TopicIndex index;
  auto fixed = fixed_payloads(topics);
  for (std::uint32_t i = 0; i < topics.size(); ++i) {
    slots.push_back(TopicSlot{std::move(fixed[i])});
    // A topic id listed twice would be read twice by the per-topic reading.
    if (!index.add(topics[i].id, i)) return false;
  }
  index.finish();

  // The largest row id bounds the row count. Reserving that much costs address space only: pages
  // that are never written never become resident, and the vector never has to move.
  const std::uint64_t expected_rows = estimated_row_count(db);
  // The topic position of each event: the record's event topics, and the tie order.
  std::vector<std::uint16_t>& positions = record.event_topics;
  if (kind_counts == nullptr) {
    record.events.reserve(expected_rows);
    positions.reserve(expected_rows);
  }

  const bool decoding = !decoders.empty();
  // Decoding every payload takes long enough to deserve a bar with the time left.
  core::LoadProgress progress(expected_rows, /*bar=*/decoding || tap != nullptr);
  bool in_order = true;
  std::int64_t last_time = 0;
  std::uint32_t last_position = 0;
  const auto scanned = scan_messages(
      db, index, decoding || (tap != nullptr && tap->with_payload), &progress,
      [&](std::uint32_t position, std::int64_t t, std::string_view payload) -> Status {
        if (tap != nullptr) {
          if (auto st = tap->on_message(tap_topics[position], t, payload); !st) return st;
        }
        record.note_message_time(UtcTime::from_unix_nanos(t));
        TopicSlot& slot = slots[position];
        ++slot.count;
        ++rows_read;
        if (!slot.payload) return core::ok();
        auto* decoder = decoding ? &decoders[position] : nullptr;
        if (kind_counts != nullptr) {
          // Decoded for its warnings only.
          if (decoder != nullptr && decoder->has_value()) {
            (void)(*decoder)->decode(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
          }
          return core::ok();
        }
        if (!record.events.empty() &&
            (t < last_time || (t == last_time && position < last_position))) {
          in_order = false;
        }
        last_time = t;
        last_position = position;
        record.events.emplace_back(
            UtcTime::from_unix_nanos(t),
            decoder != nullptr && decoder->has_value()
                ? (*decoder)->decode(std::span<const std::uint8_t>(
                      reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()))
                : slot.payload);
        positions.push_back(static_cast<std::uint16_t>(position));
        return core::ok();
      },
      corruption);
  if (!scanned) return false;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    log().debug("Topic {}: found {} messages", topics[i].name, slots[i].count);
    if (!slots[i].payload) {
      skipped.add(topics[i].name, slots[i].count);
    } else if (kind_counts != nullptr) {
      (*kind_counts)[slots[i].payload->index()] += slots[i].count;
    }
  }
  if (!in_order) order_events(record.events, positions);
  return true;
}

}  // namespace

// Announces the topics rows to `handler`, joined by name, with their ros2msg definitions, and gives
// each row's topic index.
Result<std::vector<std::uint32_t>> announce_topics(const sqlite::Database& db,
                                                   const std::vector<DbTopic>& topics,
                                                   const MessageHandler& handler) {
  const auto definitions = read_message_definitions(db);
  std::vector<std::uint32_t> index_of_row;
  std::unordered_map<std::string, std::uint32_t> index_of_name;
  for (const DbTopic& row : topics) {
    auto [it, fresh] =
        index_of_name.try_emplace(row.name, static_cast<std::uint32_t>(index_of_name.size()));
    if (fresh) {
      BagTopic topic{row.name, row.type, row.serialization_format, ""};
      if (const auto d = definitions.find(msg_definitions::normalize_type_name(topic.type));
          d != definitions.end()) {
        topic.definition = d->second;
      }
      if (auto st = handler.on_topic(topic); !st) return st.error();
    }
    index_of_row.push_back(it->second);
  }
  return index_of_row;
}

Status read_sqlite_messages(const std::string& path, const MessageHandler& handler,
                            const StoredMessage& deliver, std::optional<Damage>* damage) {
  auto opened = open_with_topics(path, /*with_format=*/true, damage != nullptr);
  if (!opened) return opened.error();
  const sqlite::Database& db = *opened.value().db;
  auto announced = announce_topics(db, opened.value().topics, handler);
  if (!announced) return announced.error();
  TopicIndex index;
  for (std::size_t i = 0; i < opened.value().topics.size(); ++i) {
    // An id listed twice keeps its first topic.
    index.add(opened.value().topics[i].id, announced.value()[i]);
  }
  if (index.empty()) return core::ok();  // no topics: the messages table is never needed
  index.finish();
  std::optional<std::string> corruption;
  std::uint64_t rows = 0;
  auto scanned = scan_messages(
      db, index, handler.with_payload, nullptr,
      [&](std::uint32_t topic, std::int64_t time, std::string_view payload) {
        ++rows;
        return deliver(topic, time, payload);
      },
      damage != nullptr ? &corruption : nullptr);
  if (scanned && corruption) *damage = sqlite_damage(path, rows, *corruption);
  return scanned;
}

std::uint64_t estimated_sqlite_message_count(const std::string& path) {
  auto db = sqlite::Database::open_read_only(path);
  return db ? estimated_row_count(db.value()) : 0;
}

Result<MissionRecord> load_sqlite_mission(const std::string& path, const std::string& name,
                                          const LoadOptions& options) {
  auto opened = open_with_topics(path, /*with_format=*/false, !options.strict);
  if (!opened) return opened.error();
  const sqlite::Database& db = *opened.value().db;
  const std::vector<DbTopic>& topics = opened.value().topics;
  MissionRecord record = MissionRecord::create(name);
  log().info("Found {} topics in bag", topics.size());
  for (const DbTopic& topic : topics) record.topics.push_back(topic.name);

  Decoders decoders;
  std::optional<std::string> corruption;
  std::uint64_t rows = 0;
  SkippedTopics skipped;
  const MessageHandler* tap = options.tap != nullptr ? &options.tap->handler : nullptr;
  std::vector<std::uint32_t> tap_topics;
  if (tap != nullptr && !topics.empty()) {
    auto announced = announce_topics(db, topics, *tap);
    if (!announced) return announced.error();
    tap_topics = std::move(announced.value());
  }
  if (topics.empty() && options.tap != nullptr) options.tap->complete = true;
  if (!topics.empty()) {
    if (options.decode) decoders = make_decoders(db, topics, options.keep_payloads);
    const bool single = read_single_pass(db, topics, decoders, record, skipped,
                                         options.strict ? nullptr : &corruption, rows, tap,
                                         tap_topics, options.kind_counts);
    if (single && options.tap != nullptr) options.tap->complete = true;
    if (!single) {
      record.first_message_time.reset();
      record.last_message_time.reset();
      record.events.clear();
      record.events.shrink_to_fit();
      record.event_topics.clear();
      record.event_topics.shrink_to_fit();
      corruption.reset();
      skipped = {};
      if (options.decode) decoders = make_decoders(db, topics, options.keep_payloads);
      auto status = read_per_topic(db, topics, decoders, record, skipped);
      if (!status) return status.error();
      // The per-topic reading makes the events; a load that only counts keeps their counts.
      if (options.kind_counts != nullptr) {
        for (const MissionEvent& e : record.events) {
          ++(*options.kind_counts)[static_cast<std::size_t>(e.kind())];
        }
        record.events = {};
        record.event_topics = {};
      }
    }
  }
  std::size_t events = record.events.size();
  if (options.kind_counts != nullptr) {
    events = 0;
    for (const std::size_t n : *options.kind_counts) events += n;
  }
  log().info("Parsed {} events from bag file", events);
  if (auto note = skipped.note()) log().info("{}", *note);
  std::ostream& warnings = options.warnings != nullptr ? *options.warnings : std::cerr;
  if (corruption) warnings << damage_warning(sqlite_damage(path, rows, *corruption)) << "\n";
  for (const auto& decoder : decoders) {
    if (!decoder) continue;
    if (auto warning = decoder->warning()) warnings << *warning << "\n";
  }
  return record;
}

}  // namespace vantrel::bag
