#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "fleet/mission_summary.hpp"

namespace vantrel::fleet {

// The schema of the fleet index; README.md documents it for people who query it with sqlite3.
extern const char* const k_index_schema;

// What the index knows of a mission before reading it again.
struct KnownMission {
  BagIdentity identity;
  std::optional<std::string> error;
};

// The fleet index: a SQLite database in WAL mode. Each mission is written in one transaction
// (its row, coverage and findings together), so a scan stopped at any point leaves only whole
// missions. Writers wait for each other (a busy timeout, then retries) rather than fail.
class FleetIndex {
 public:
  // Opens or creates the index at `path`; fails with "cannot open fleet index {path}: {reason}".
  static core::Result<FleetIndex> open(const std::string& path);
  FleetIndex(FleetIndex&& other) noexcept : db_(other.db_), path_(std::move(other.path_)) {
    other.db_ = nullptr;
  }
  FleetIndex& operator=(FleetIndex&&) = delete;
  ~FleetIndex();

  // Every mission recorded, by path.
  core::Result<std::map<std::string, KnownMission>> known() const;

  // Records `mission`, replacing what the index holds for its path, unless the index already
  // holds the same identity and `replace_same` is false. Returns whether it wrote.
  core::Result<bool> record(const MissionSummary& mission, bool replace_same);

  // Every mission with its coverage and findings, ordered by path.
  core::Result<std::vector<MissionSummary>> missions() const;

 private:
  explicit FleetIndex(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  core::Status exec(const char* sql) const;
  core::Error error(const std::string& what) const;
  sqlite3* db_;
  std::string path_;
};

}  // namespace vantrel::fleet
