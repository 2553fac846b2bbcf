#include "adapters/ros2.hpp"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <iostream>
#include <unordered_map>

#include <fmt/format.h>

#include "adapters/decode.hpp"
#include "adapters/bag_folder.hpp"
#include "adapters/bag_reader.hpp"
#include "adapters/sqlite.hpp"
#include "core/logging.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"

namespace vantrel::adapters::ros2 {
namespace {

using core::Error;
using core::EventKind;
using core::MissionEvent;
using core::MissionRecord;
using core::Result;
using core::Status;
using core::UtcTime;

spdlog::logger& log() { return core::logging::logger("vantrel::adapters::ros2"); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

using sqlite::text_column;

Result<std::vector<RosTopic>> get_topics(const sqlite::Database& db) {
  auto stmt = sqlite::Statement::prepare(db, "SELECT id, name, type FROM topics");
  if (!stmt) return stmt.error();
  std::vector<RosTopic> topics;
  sqlite3_stmt* s = stmt.value().handle();
  for (;;) {
    const int rc = stmt.value().step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Error{stmt.value().last_error()};
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) {
      return Error{sqlite::invalid_column_type(s, 0)};
    }
    RosTopic topic;
    topic.id = sqlite3_column_int64(s, 0);
    auto name = text_column(s, 1);
    if (!name) return name.error();
    auto type = text_column(s, 2);
    if (!type) return type.error();
    topic.name = std::move(name.value());
    topic.message_type = std::move(type.value());
    topics.push_back(std::move(topic));
  }
  return topics;
}

// The decoder of each topic by its position in the topic list (none for unsupported topics);
// empty when payloads are not decoded.
using Decoders = std::vector<std::optional<decode::TopicDecoder>>;

// The payload of one message row whose data is in `column`: decoded when the topic has a
// decoder, the shared fixed contents otherwise.
std::shared_ptr<const core::EventPayload> payload_of(
    sqlite3_stmt* s, int column, std::optional<decode::TopicDecoder>* decoder,
    const std::shared_ptr<const core::EventPayload>& fixed) {
  if (decoder == nullptr || !decoder->has_value()) return fixed;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  return (*decoder)->decode(std::span<const std::uint8_t>(bytes, bytes == nullptr ? 0 : size));
}

// The straightforward reading: one time-ordered query per topic, appending topic by topic. It
// defines which rows count and which error a damaged bag reports. The single pass below is used
// whenever it can give the same answer, and hands over to this one when the bag is odd.
Status read_per_topic(const sqlite::Database& db, const std::vector<RosTopic>& topics,
                      Decoders& decoders, MissionRecord& record) {
  for (std::size_t position = 0; position < topics.size(); ++position) {
    const RosTopic& topic = topics[position];
    auto* decoder = decoders.empty() ? nullptr : &decoders[position];
    const auto kind = classify_topic(topic.name);
    const auto fixed = kind ? core::default_payload(*kind) : nullptr;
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
      if (kind && decoder != nullptr && decoder->has_value()) {
        payloads.push_back(payload_of(s, 1, decoder, fixed));
      }
    }
    log().debug("Topic {}: found {} messages", topic.name, times.size());
    if (!kind) continue;  // unsupported topic: its messages make no events
    for (std::size_t i = 0; i < times.size(); ++i) {
      record.events.emplace_back(UtcTime::from_unix_nanos(times[i]),
                                 payloads.empty() ? fixed : std::move(payloads[i]));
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
  if (auto p = sqlite::Statement::prepare(db, "PRAGMA page_count"); p && p.value().step() == SQLITE_ROW) {
    pages = sqlite3_column_int64(p.value().handle(), 0);
  }
  if (auto p = sqlite::Statement::prepare(db, "PRAGMA page_size"); p && p.value().step() == SQLITE_ROW) {
    page_size = sqlite3_column_int64(p.value().handle(), 0);
  }
  // A row takes at least a dozen bytes of the file.
  const auto file_bound = static_cast<std::uint64_t>(pages * page_size / 12);
  return std::min(static_cast<std::uint64_t>(max_rowid), file_bound);
}

// Puts events read in storage order into the per-topic reading's order: time, then the topic's
// position, then storage order. Sorts 16-byte keys (unique thanks to the index, so an unstable
// sort gives the stable order) and moves the events along the permutation's cycles in place,
// so no second event array is ever needed.
void order_events(std::vector<MissionEvent>& events, std::vector<std::uint32_t>& positions) {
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
  positions = {};
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.position != b.position) return a.position < b.position;
    return a.index < b.index;
  });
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

enum class PassResult { Done, NeedsPerTopic };

// One pass over the messages in storage order, reading only topic, time and the payload's storage
// class (the bytes only when decoding, one payload at a time). Gives the per-topic reading's
// events in its order: time first, then the topic's position in the topic list, then time order
// within the topic.
Result<PassResult> read_single_pass(const sqlite::Database& db,
                                    const std::vector<RosTopic>& topics, Decoders& decoders,
                                    MissionRecord& record) {
  struct TopicSlot {
    std::uint32_t position;
    std::shared_ptr<const core::EventPayload> payload;  // null: unsupported
    std::size_t count = 0;
  };
  std::unordered_map<std::int64_t, TopicSlot> slots;
  slots.reserve(topics.size() * 2);
  std::int64_t min_id = INT64_MAX, max_id = INT64_MIN;
  for (std::uint32_t i = 0; i < topics.size(); ++i) {
    const auto kind = classify_topic(topics[i].name);
    TopicSlot slot{i, kind ? core::default_payload(*kind) : nullptr};
    // A topic id listed twice would be read twice by the per-topic reading.
    if (!slots.emplace(topics[i].id, std::move(slot)).second) return PassResult::NeedsPerTopic;
    min_id = std::min(min_id, topics[i].id);
    max_id = std::max(max_id, topics[i].id);
  }
  // Topic ids are small consecutive numbers in practice: look rows up in a flat table then.
  std::vector<TopicSlot*> dense;
  if (!topics.empty() && max_id - min_id < 65536) {
    dense.assign(static_cast<std::size_t>(max_id - min_id) + 1, nullptr);
    for (auto& [id, slot] : slots) dense[static_cast<std::size_t>(id - min_id)] = &slot;
  }
  const auto find_slot = [&](std::int64_t id) -> TopicSlot* {
    if (!dense.empty()) {
      if (id < min_id || id > max_id) return nullptr;
      return dense[static_cast<std::size_t>(id - min_id)];
    }
    const auto it = slots.find(id);
    return it == slots.end() ? nullptr : &it->second;
  };

  // The largest row id bounds the row count. Reserving that much costs address space only: pages
  // that are never written never become resident, and the vector never has to move.
  const std::uint64_t expected_rows = estimated_row_count(db);
  record.events.reserve(expected_rows);
  std::vector<std::uint32_t> positions;  // topic position of each event, for tie order
  positions.reserve(expected_rows);

  const bool decoding = !decoders.empty();
  auto stmt = sqlite::Statement::prepare(
      db, decoding ? "SELECT topic_id, timestamp, data FROM messages"
                   : "SELECT topic_id, timestamp, typeof(data) FROM messages");
  if (!stmt) return PassResult::NeedsPerTopic;  // the per-topic query names the exact problem
  sqlite3_stmt* s = stmt.value().handle();

  core::LoadProgress progress(expected_rows);
  std::uint64_t rows = 0;
  bool in_order = true;
  std::int64_t last_time = 0;
  std::uint32_t last_position = 0;
  for (;;) {
    const int rc = stmt.value().step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return PassResult::NeedsPerTopic;
    progress.tick(++rows);
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) return PassResult::NeedsPerTopic;
    TopicSlot* found = find_slot(sqlite3_column_int64(s, 0));
    if (found == nullptr) continue;  // no topic lists it, so no per-topic query would see it
    bool is_blob = false;
    if (decoding) {
      is_blob = sqlite3_column_type(s, 2) == SQLITE_BLOB;
    } else {
      const auto* data_type = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
      is_blob = data_type != nullptr && data_type[0] == 'b';
    }
    if (sqlite3_column_type(s, 1) != SQLITE_INTEGER || !is_blob) return PassResult::NeedsPerTopic;
    TopicSlot& slot = *found;
    ++slot.count;
    if (!slot.payload) continue;
    const std::int64_t t = sqlite3_column_int64(s, 1);
    if (!record.events.empty() &&
        (t < last_time || (t == last_time && slot.position < last_position))) {
      in_order = false;
    }
    last_time = t;
    last_position = slot.position;
    record.events.emplace_back(
        UtcTime::from_unix_nanos(t),
        payload_of(s, 2, decoding ? &decoders[slot.position] : nullptr, slot.payload));
    positions.push_back(slot.position);
  }
  for (const RosTopic& topic : topics) {
    log().debug("Topic {}: found {} messages", topic.name, slots.at(topic.id).count);
  }
  if (!in_order) order_events(record.events, positions);
  return PassResult::Done;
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
    auto type = text_column(s, 0);
    auto encoding = text_column(s, 1);
    auto text = text_column(s, 2);
    if (!type || !encoding || !text || encoding.value() != "ros2msg") continue;
    definitions.emplace(msg_definitions::normalize_type_name(type.value()),
                        std::move(text.value()));
  }
  return definitions;
}

Decoders make_decoders(const sqlite::Database& db, const std::vector<RosTopic>& topics) {
  const decode::BagDefinitions definitions = read_message_definitions(db);
  std::vector<decode::TopicInfo> infos;
  infos.reserve(topics.size());
  for (const RosTopic& topic : topics) infos.push_back({topic.name, topic.message_type});
  const auto robots = decode::robot_ids_for(infos);
  Decoders decoders(topics.size());
  for (std::size_t i = 0; i < topics.size(); ++i) {
    if (const auto kind = classify_topic(topics[i].name)) {
      decoders[i].emplace(topics[i].name, topics[i].message_type, *kind, robots[i], definitions);
    }
  }
  return decoders;
}

Result<MissionRecord> parse_db3_file(const std::string& path, const LoadOptions& options) {
  auto db = sqlite::Database::open_read_only(path);
  if (!db) return db.error();

  const std::string name = mission_name_for(path, UtcTime::now().unix_seconds());
  MissionRecord record = MissionRecord::create(name);

  auto topics = get_topics(db.value());
  if (!topics) return topics.error();
  log().info("Found {} topics in bag", topics.value().size());

  Decoders decoders;
  if (!topics.value().empty()) {
    if (options.decode) decoders = make_decoders(db.value(), topics.value());
    auto pass = read_single_pass(db.value(), topics.value(), decoders, record);
    if (!pass) return pass.error();
    if (pass.value() == PassResult::NeedsPerTopic) {
      record.events.clear();
      record.events.shrink_to_fit();
      if (options.decode) decoders = make_decoders(db.value(), topics.value());
      auto status = read_per_topic(db.value(), topics.value(), decoders, record);
      if (!status) return status.error();
    }
  }
  log().info("Parsed {} events from bag file", record.events.size());
  std::ostream& warnings = options.warnings != nullptr ? *options.warnings : std::cerr;
  for (const auto& decoder : decoders) {
    if (!decoder) continue;
    if (auto warning = decoder->warning()) warnings << *warning << "\n";
  }
  return record;
}

}  // namespace

std::optional<EventKind> classify_topic(std::string_view name) {
  const auto has = [&](std::string_view word) { return name.find(word) != std::string_view::npos; };
  if (has("scan") || has("lidar")) return EventKind::LidarScan;
  if (has("camera") || has("image")) return EventKind::CameraFrame;
  if (has("imu")) return EventKind::ImuData;
  if (has("odom")) return EventKind::OdometryUpdate;
  if (has("pose")) return EventKind::RobotPose;
  return std::nullopt;
}

std::string mission_name_for(const std::string& path, std::int64_t load_unix_seconds) {
  const std::filesystem::path p(path);
  const std::string file_name = p.filename().string();
  std::string stem;
  if (!file_name.empty() && file_name != "." && file_name != "..") stem = p.stem().string();
  if (stem.empty() || !core::is_valid_utf8(stem)) stem = "ros2_mission";
  return fmt::format("{} ({})", stem, load_unix_seconds);
}

std::variant<MissionRecord, AdapterError> Ros2Adapter::parse_bag_file(const std::string& path) {
  return parse_bag_file(path, LoadOptions{});
}

std::variant<MissionRecord, AdapterError> Ros2Adapter::parse_bag_file(const std::string& path,
                                                                     const LoadOptions& options) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || path.empty()) {
    return AdapterError{AdapterError::Kind::FileReadError, "Bag file not found: " + path};
  }
  // Bag folders (split, compressed, any storage) and MCAP files take the storage-neutral reader.
  if (std::filesystem::is_directory(path, ec) || ends_with(path, ".mcap")) {
    auto layout = bag_folder::read_layout(path);
    if (auto* err = std::get_if<AdapterError>(&layout)) return *err;
    const auto& bag = std::get<bag_folder::BagLayout>(layout);
    const std::int64_t now = UtcTime::now().unix_seconds();
    return bag_reader::load_mission(
        bag, bag.is_folder ? fmt::format("{} ({})", bag_folder::folder_stem(path), now)
                           : mission_name_for(path, now),
        options);
  }
  if (!ends_with(path, ".bag") && !ends_with(path, ".db3")) {
    return AdapterError{AdapterError::Kind::InvalidFormat, "Expected .bag or .db3 file"};
  }
  auto record = parse_db3_file(path, options);
  if (!record) return AdapterError{AdapterError::Kind::ParseError, record.error().text};
  return std::move(record.value());
}

}  // namespace vantrel::adapters::ros2
