#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::tools {

// Writes a `.db3` bag in the rosbag2 SQLite layout (topics, messages and the timestamp index),
// for the demo generator, tests and benchmarks.
class BagWriter {
 public:
  struct Options {
    bool wal = false;                // journal_mode=WAL, as rosbag2 records
    bool with_schema_extras = true;  // serialization_format / offered_qos_profiles columns
  };

  // Creates (or replaces) the bag at `path`. Throws std::runtime_error on SQLite failures: this is
  // tooling, and a failed fixture should stop the test loudly.
  explicit BagWriter(const std::string& path) : BagWriter(path, Options{}) {}
  BagWriter(const std::string& path, Options options);
  BagWriter(const BagWriter&) = delete;
  ~BagWriter();

  // Adds a topic and returns its id (1, 2, ...).
  std::int64_t add_topic(const std::string& name, const std::string& type,
                         const std::string& serialization_format = "cdr");
  void add_message(std::int64_t topic_id, std::int64_t timestamp_ns,
                   const std::vector<std::uint8_t>& data);
  void add_message(std::int64_t topic_id, std::int64_t timestamp_ns, std::size_t payload_bytes);
  // Runs any SQL (for fixtures that break the layout on purpose).
  void exec(const std::string& sql);
  // Commits what was written; the destructor does it too.
  void finish();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::int64_t next_topic_ = 1;
  std::vector<std::uint8_t> scratch_;
  bool options_extras_ = true;
};

}  // namespace vantrel::tools
