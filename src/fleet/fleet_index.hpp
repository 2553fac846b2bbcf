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

// Whether the file at `path` is a fleet index (of this or another scan, whatever its name): a
// SQLite database holding the `fleet_format` table. Reads the file without writing anything.
bool is_fleet_index(const std::string& path);

// What the index knows of a mission before reading it again.
struct KnownMission {
  BagIdentity identity;
  std::optional<std::string> error;
  std::optional<std::string> warning;  // a damaged mission's
};

// The fleet index: a SQLite database in WAL mode. Each mission is written in one transaction
// (its row, coverage and findings together), so a scan stopped at any point leaves only whole
// missions. Writers wait for each other (a busy timeout, then retries) rather than fail.
class FleetIndex {
 public:
  // Opens the index at `path` to write it, or creates it when there is no file (or an empty one).
  // An existing file is opened only when it is a fleet index (its tables and version row);
  // anything else, a recording above all, is refused and left byte for byte as it was ("{path}
  // is not a vantrel fleet index (...)"). Fails with "cannot open fleet index {path}: {reason}".
  static core::Result<FleetIndex> open(const std::string& path);
  // Opens an existing index to read it, without writing anything: it works on a read-only file
  // or mount. Fails with "Fleet index not found: {path}" when there is none.
  static core::Result<FleetIndex> open_read_only(const std::string& path);
  FleetIndex(FleetIndex&& other) noexcept : db_(other.db_), path_(std::move(other.path_)) {
    other.db_ = nullptr;
  }
  FleetIndex& operator=(FleetIndex&&) = delete;
  ~FleetIndex();

  // Every mission recorded, by path.
  core::Result<std::map<std::string, KnownMission>> known() const;

  // When a mission replaces what the index holds for its path.
  enum class Rule {
    // A scan has just identified the bag: its result replaces a record of another identity,
    // and one of the same identity only when that one had failed.
    Scan,
    // `scan --force`: always.
    Always,
    // An imported line may be older than the record: a record of a newer bag (a later
    // modification time) is kept; one of the same identity is replaced only when it had failed
    // and the line did not.
    Import,
  };
  // Records `mission` under `rule`. Returns whether it wrote.
  core::Result<bool> record(const MissionSummary& mission, Rule rule);

  // Gives the record of `from` (a bag that is gone) to the bag `to`, found at a new path with
  // the same content: its findings stay, and the bag is not read again. Returns whether there
  // was a record to move. A record already at `to.path` is replaced.
  core::Result<bool> move(const std::string& from, const BagIdentity& to);

  // Removes the missions of `paths` (bags gone from disk) with their coverage and findings, in
  // one transaction. Returns how many there were.
  core::Result<std::size_t> remove(const std::vector<std::string>& paths);

  // Every mission with its coverage and findings, ordered by path.
  core::Result<std::vector<MissionSummary>> missions() const;

 private:
  explicit FleetIndex(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  core::Status exec(const char* sql) const;
  core::Error error(const std::string& what) const;
  // Deletes the mission at `path` and its rows, inside a transaction the caller holds.
  core::Result<bool> delete_mission(const std::string& path);
  sqlite3* db_;
  std::string path_;
};

}  // namespace vantrel::fleet
