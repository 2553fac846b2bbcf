/*
 * Builds a bag through one SQLite connection and one insert statement that is reused for every
 * message. The constructor creates the tables, opens a transaction and prepares that statement;
 * topics and messages then go into the transaction until finish() commits it. Messages refer to
 * topics by the ids add_topic returns, and SQLite failures surface as exceptions, except in the
 * destructor.
 */
#include "bag_writer.hpp"

#include <filesystem>
#include <stdexcept>

namespace vantrel::tools {
namespace {

void check(sqlite3* db, int rc, const char* what) {
  // A successful sqlite3_step reports DONE or ROW rather than OK, so all three count as success.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

}  // namespace

BagWriter::BagWriter(const std::string& path, Options options) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // WAL side files left from an earlier bag belong to a database that is gone and must not be
  // paired with the new one.
  std::filesystem::remove(path + "-wal", ec);
  std::filesystem::remove(path + "-shm", ec);
  check(db_, sqlite3_open(path.c_str(), &db_), "open");
  if (options.wal) exec("PRAGMA journal_mode=WAL");
  // Skips waiting for the disk to sync, trading durability on power loss for speed.
  exec("PRAGMA synchronous=OFF");
  if (options.with_schema_extras) {
    exec("CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL)");
    exec("INSERT INTO schema VALUES (3, 'humble')");
    exec(
        "CREATE TABLE metadata(id INTEGER PRIMARY KEY, metadata_version INTEGER NOT NULL, "
        "metadata TEXT NOT NULL)");
    exec(
        "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
        "serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL)");
  } else {
    exec("CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL)");
  }
  exec(
      "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, "
      "timestamp INTEGER NOT NULL, data BLOB NOT NULL)");
  exec("CREATE INDEX timestamp_idx ON messages (timestamp ASC)");
  // Without an open transaction each insert would commit by itself, which is far slower. The
  // journal mode is set earlier because SQLite cannot switch to WAL inside a transaction.
  exec("BEGIN");
  check(db_,
        sqlite3_prepare_v2(db_, "INSERT INTO messages(topic_id, timestamp, data) VALUES (?, ?, ?)",
                           -1, &insert_, nullptr),
        "prepare");
  options_extras_ = options.with_schema_extras;
}

BagWriter::~BagWriter() {
  try {
    finish();
  } catch (...) {
  }
  // The statement goes before the connection: sqlite3_close refuses to close while a prepared
  // statement is still alive.
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

std::int64_t BagWriter::add_topic(const std::string& name, const std::string& type,
                                  const std::string& serialization_format) {
  const std::int64_t id = next_topic_++;
  sqlite3_stmt* stmt = nullptr;
  const char* sql = options_extras_ ? "INSERT INTO topics(id, name, type, serialization_format, "
                                      "offered_qos_profiles) VALUES (?, ?, ?, ?, '')"
                                    : "INSERT INTO topics(id, name, type) VALUES (?, ?, ?)";
  check(db_, sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), "prepare topic");
  sqlite3_bind_int64(stmt, 1, id);
  sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, type.data(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
  if (options_extras_) {
    sqlite3_bind_text(stmt, 4, serialization_format.c_str(), -1, SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(stmt);
  // Finalized before the result is checked, so a throw does not leak the statement.
  sqlite3_finalize(stmt);
  check(db_, rc, "insert topic");
  return id;
}

void BagWriter::add_message(std::int64_t topic_id, std::int64_t timestamp_ns,
                            const std::vector<std::uint8_t>& data) {
  // A statement that has been stepped must be reset before it accepts new bindings.
  sqlite3_reset(insert_);
  sqlite3_bind_int64(insert_, 1, topic_id);
  sqlite3_bind_int64(insert_, 2, timestamp_ns);
  // SQLITE_STATIC makes no copy; the bytes need to live only until the step below has run.
  sqlite3_bind_blob(insert_, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
  check(db_, sqlite3_step(insert_), "insert message");
}

void BagWriter::add_message(std::int64_t topic_id, std::int64_t timestamp_ns,
                            std::size_t payload_bytes) {
  // The buffer only grows. After a 300,000-byte message, a 320-byte one binds just its first 320
  // bytes and allocates nothing here.
  if (scratch_.size() < payload_bytes) scratch_.resize(payload_bytes, 0x5a);
  sqlite3_reset(insert_);
  sqlite3_bind_int64(insert_, 1, topic_id);
  sqlite3_bind_int64(insert_, 2, timestamp_ns);
  sqlite3_bind_blob(insert_, 3, scratch_.data(), static_cast<int>(payload_bytes), SQLITE_STATIC);
  check(db_, sqlite3_step(insert_), "insert message");
}

void BagWriter::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error(sql + ": " + msg);
  }
}

void BagWriter::finish() {
  // Autocommit is off only inside a transaction, so a second call does nothing. No new transaction
  // is begun, so inserts after this commit one at a time.
  if (sqlite3_get_autocommit(db_) == 0) exec("COMMIT");
}

}  // namespace vantrel::tools
