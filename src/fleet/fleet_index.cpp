/*
 * Stores mission summaries in a SQLite database and reads them back, refusing to write to a file
 * that is not such an index. Opening goes from the file's first bytes (look_at) to its tables and
 * version row (check_ours), and only then to a writable connection, which the FleetIndex owns and
 * closes. Each change runs between BEGIN IMMEDIATE and COMMIT: a mission's row is written first,
 * and its coverage and findings then refer to it by id. Statements are prepared, bound and
 * finalized through Stmt; an error's text is taken from the connection before the ROLLBACK, which
 * would replace it.
 */
#include "fleet/fleet_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace vantrel::fleet {
namespace {

// SQLite itself waits this long for a lock inside one call; FleetIndex::exec repeats the call
// after that.
constexpr int k_busy_timeout_ms = 5000;
// After the busy timeout, how long a writer keeps trying before it gives up.
constexpr auto k_retry_for = std::chrono::minutes(2);

// A prepared statement, finalized on destruction.
class Stmt {
 public:
  // A failed prepare leaves stmt_ null, which sqlite3_finalize accepts, so callers test ok() and
  // the destructor needs no check.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }
  // Parameters are numbered from 1, while the columns read below are numbered from 0.
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
  void text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void i64(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void null(int i) { sqlite3_bind_null(stmt_, i); }
  int step() { return sqlite3_step(stmt_); }
  // NULL reads as an empty string; where the two must differ, ask col_null first. The byte count
  // is taken after the text, so it is the length of the UTF-8 form.
  std::string col_text(int i) const {
    const auto* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  std::int64_t col_i64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double col_real(int i) const { return sqlite3_column_double(stmt_, i); }
  bool col_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Gives severities a numeric order for SQL, since sorted as text MEDIUM would come after HIGH and
// CRITICAL. Any other word, or a different case such as "high", ranks 0.
int severity_rank(const std::string& severity) {
  if (severity == "CRITICAL") return 3;
  if (severity == "HIGH") return 2;
  if (severity == "MEDIUM") return 1;
  return 0;
}

// The row that tells a fleet index from any other SQLite file: a bag (.db3) is SQLite too, and
// an index path mistyped onto a recording must never change it.
constexpr const char* k_format_name = "vantrel fleet index";
// Compared as text for equality, so an index with any other version value is refused, not
// converted.
constexpr const char* k_format_version = "1";

constexpr char k_sqlite_header[] = "SQLite format 3";  // 16 bytes with its NUL

// What is at `path` before SQLite opens it: nothing (or an empty file) to create, a SQLite
// database to look into, or something else to refuse.
enum class Found { Nothing, Sqlite, Other };

// Classifies by content and never by file name. Only ENOENT means there is nothing; another stat
// failure, such as a folder without permission, is an error, so it is not mistaken for a free
// path.
core::Result<Found> look_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Found::Nothing;
    return core::Error{"cannot open fleet index " + path + ": " + std::strerror(errno)};
  }
  // Checked before the open, since opening a FIFO to read could block until a writer appears.
  if (!S_ISREG(st.st_mode)) return Found::Other;
  if (st.st_size == 0) return Found::Nothing;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Error{"cannot open fleet index " + path + ": " + std::strerror(errno)};
  char header[sizeof k_sqlite_header] = {};
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  // A file shorter than 16 bytes gives a short read and falls through to Other.
  if (got == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header, k_sqlite_header, sizeof header) == 0) {
    return Found::Sqlite;
  }
  return Found::Other;
}

// The shared wording for every refusal; `why` is the part in parentheses.
core::Error not_an_index(const std::string& path, const std::string& why) {
  return core::Error{path + " is not a vantrel fleet index (" + why +
                     "); it was left as it is: give --index a new file or an existing index"};
}

// Whether the open database is a fleet index of ours: its tables and its version row. Reads only.
core::Status check_ours(sqlite3* db, const std::string& path, bool& empty) {
  // Gathers all table names first, so that a database without tables, one with other tables and
  // one with the fleet tables can be told apart.
  std::set<std::string> tables;
  {
    Stmt q(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!q.ok()) return core::Error{"cannot open fleet index " + path + ": " + sqlite3_errmsg(db)};
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) tables.insert(q.col_text(0));
    // Stopping for any reason but SQLITE_DONE means the list may be incomplete, and an incomplete
    // list could look like an empty database and get the schema written into it.
    if (rc != SQLITE_DONE) {
      return core::Error{"cannot open fleet index " + path + ": " + sqlite3_errmsg(db)};
    }
  }
  // An empty database is not an error here: open creates the schema in it, while open_read_only
  // refuses it.
  empty = tables.empty();
  if (empty) return core::ok();
  // Both cases are refused; the three old table names only select a message that tells the user to
  // scan again.
  if (!tables.contains("fleet_format")) {
    if (tables.contains("missions") && tables.contains("findings") && tables.contains("coverage")) {
      return not_an_index(path,
                          "an index of an earlier vantrel, without its version row: scan "
                          "again into a new index");
    }
    return not_an_index(path, "a SQLite database of other tables");
  }
  Stmt q(db, "SELECT value FROM fleet_format WHERE key = ?1");
  if (!q.ok()) return not_an_index(path, "its version row cannot be read");
  q.text(1, "format");
  if (q.step() != SQLITE_ROW || q.col_text(0) != k_format_name) {
    return not_an_index(path, "no vantrel version row");
  }
  // The statement stopped on a row, and SQLite rejects a bind until it is reset. The same query
  // then serves the second key.
  sqlite3_reset(q.get());
  q.text(1, "version");
  if (q.step() != SQLITE_ROW || q.col_text(0) != k_format_version) {
    return not_an_index(path, "an index of another vantrel version");
  }
  return core::ok();
}

// A URI for `path` that SQLite opens read-only without writing anything, even its side files.
std::string immutable_uri(const std::string& path) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    // "?" would start the URI's query, "#" its fragment and "%" an escape, so each is written as
    // two hex digits: "run#1.db3" becomes "run%231.db3". A space is 0x20 and stays as it is.
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7f) {
      static constexpr char digits[] = "0123456789abcdef";
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

// UNIQUE on missions.path is what lets the methods treat a path as at most one record. The
// references declare no cascade, so code that deletes a mission must delete its coverage and
// findings itself. Columns without NOT NULL, such as start_ns and time_s, hold NULL when the
// summary has no value.
const char* const k_index_schema = R"sql(
CREATE TABLE IF NOT EXISTS fleet_format (
  key           TEXT PRIMARY KEY,
  value         TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS missions (
  id            INTEGER PRIMARY KEY,
  path          TEXT NOT NULL UNIQUE,
  size          INTEGER NOT NULL,
  mtime_ns      INTEGER NOT NULL,
  fingerprint   TEXT NOT NULL,
  status        TEXT NOT NULL,
  error         TEXT,
  warning       TEXT,
  storage       TEXT NOT NULL,
  start_ns      INTEGER,
  duration_s    REAL NOT NULL,
  message_count INTEGER NOT NULL,
  robots        TEXT NOT NULL,
  topics        TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS coverage (
  mission_id    INTEGER NOT NULL REFERENCES missions(id),
  robot         TEXT NOT NULL,
  check_name    TEXT NOT NULL,
  series        TEXT NOT NULL,
  samples       INTEGER NOT NULL,
  unit          TEXT NOT NULL,
  reason        TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS findings (
  mission_id    INTEGER NOT NULL REFERENCES missions(id),
  robot         TEXT NOT NULL,
  check_name    TEXT NOT NULL,
  title         TEXT NOT NULL,
  severity      TEXT NOT NULL,
  severity_rank INTEGER NOT NULL,
  confidence    REAL NOT NULL,
  score         REAL NOT NULL,
  time_s        REAL,
  subject       TEXT NOT NULL,
  description   TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS coverage_mission ON coverage(mission_id);
CREATE INDEX IF NOT EXISTS findings_mission ON findings(mission_id);
CREATE INDEX IF NOT EXISTS findings_robot_check ON findings(robot, check_name);
)sql";

bool is_fleet_index(const std::string& path) {
  // A path that is missing, unreadable or not SQLite answers false, with no error reported. The
  // header check also spares other files a SQLite open.
  auto found = look_at(path);
  if (!found || found.value() != Found::Sqlite) return false;
  // The immutable form: a recording looked at here must not gain side files.
  sqlite3* db = nullptr;
  bool ours = false;
  if (sqlite3_open_v2(immutable_uri(path).c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK) {
    // The table alone decides; its format and version rows are not read, so an index of another
    // version counts too.
    Stmt q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fleet_format'");
    ours = q.ok() && q.step() == SQLITE_ROW;
  }
  // Stmt ends with the block above because sqlite3_close refuses a connection with a live
  // statement. The close also runs after a failed open, which can still leave a handle.
  sqlite3_close(db);
  return ours;
}

// Reads the connection's latest message, so it has to be called before another statement runs on
// db_.
core::Error FleetIndex::error(const std::string& what) const {
  return core::Error{"fleet index " + path_ + ": " + what + ": " + sqlite3_errmsg(db_)};
}

core::Status FleetIndex::exec(const char* sql) const {
  // Waits past the busy timeout too: another scan holding the lock is no reason to fail.
  const auto give_up = std::chrono::steady_clock::now() + k_retry_for;
  for (;;) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return core::ok();
    // Only a held lock is retried; any other code fails at once. The deadline is looked at after
    // an attempt, so the last wait can run past the two minutes.
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > give_up) {
      return error("cannot run the statement");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

core::Result<FleetIndex> FleetIndex::open(const std::string& path) {
  // Looked at before SQLite opens it for writing: opening alone can change a database's bytes.
  auto found = look_at(path);
  if (!found) return found.error();
  if (found.value() == Found::Other) return not_an_index(path, "not a SQLite database");
  // The read-only connection is used just for its checks and closes at the end of this block,
  // before the writable one is opened.
  if (found.value() == Found::Sqlite) {
    auto reading = open_read_only(path);
    if (!reading) return reading.error();
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. Without a handle, the
    // text comes from the result code.
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return core::Error{"cannot open fleet index " + path + ": " + reason};
  }
  // From here `index` owns the connection, and every return below closes it through the
  // destructor. `db` stays as a plain alias for the calls in between.
  FleetIndex index(db, path);
  sqlite3_busy_timeout(db, k_busy_timeout_ms);
  const auto failed = [&]() {
    return core::Error{"cannot open fleet index " + path + ": " + sqlite3_errmsg(db)};
  };
  // Two scans may create the same index at once: the one that comes second finds it made.
  if (auto s = index.exec("BEGIN IMMEDIATE"); !s) return failed();
  bool empty = false;
  // Asked again now that the write lock is held: another process may have filled the file since
  // look_at saw it.
  if (auto s = check_ours(db, path, empty); !s) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return s.error();
  }
  // The schema and the version row are created in the same transaction, so another process sees
  // either no tables or a complete index.
  if (empty) {
    const std::string create = std::string(k_index_schema) +
                               "INSERT INTO fleet_format (key, value) VALUES ('format', '" +
                               k_format_name + "'), ('version', '" + k_format_version + "');";
    // Runs without the retries of exec, as the transaction already holds the write lock.
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      core::Error e = failed();
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return e;
    }
  }
  if (auto s = index.exec("COMMIT"); !s) {
    core::Error e = failed();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  }
  // Comes after the COMMIT because SQLite cannot switch to WAL inside a transaction. The journal
  // mode is stored in the file, but synchronous belongs to the connection and is set at each open.
  if (auto s = index.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !s) {
    return failed();
  }
  return index;
}

core::Result<FleetIndex> FleetIndex::open_read_only(const std::string& path) {
  auto found = look_at(path);
  if (!found) return found.error();
  if (found.value() == Found::Nothing) return core::Error{"Fleet index not found: " + path};
  if (found.value() == Found::Other) return not_an_index(path, "not a SQLite database");
  // A plain read-only open sees the writes of a scan still running; on a read-only file or
  // mount a WAL database cannot be opened that way (its shared-memory file cannot be made), and
  // the immutable form reads it as it is.
  sqlite3* db = nullptr;
  // The plain form goes first because the immutable one ignores locks and the WAL file, and so
  // would miss writes not yet moved into the main file.
  for (const bool immutable : {false, true}) {
    const std::string name = immutable ? immutable_uri(path) : path;
    const int flags =
        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, k_busy_timeout_ms);
      // SQLite opens lazily: this query makes it read the file, so a WAL database it cannot use
      // fails here, while the other form can still be tried.
      rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) break;
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    db = nullptr;
    // Only the second failure is returned; the first one's reason is dropped.
    if (immutable) return core::Error{"cannot open fleet index " + path + ": " + reason};
  }
  FleetIndex index(db, path);
  bool empty = false;
  if (auto s = check_ours(db, path, empty); !s) return s.error();
  // A database without tables is refused, and since open calls this method for an existing SQLite
  // file, it will not turn one into an index either.
  if (empty) return not_an_index(path, "an empty database");
  return index;
}

FleetIndex::~FleetIndex() {
  // db_ is null after a move, which leaves the close to the new owner.
  if (db_) sqlite3_close(db_);
}

core::Result<std::map<std::string, KnownMission>> FleetIndex::known() const {
  Stmt q(db_, "SELECT path, size, mtime_ns, fingerprint, status, error, warning FROM missions");
  if (!q.ok()) return error("cannot read the missions");
  std::map<std::string, KnownMission> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    KnownMission k;
    k.identity.path = q.col_text(0);
    k.identity.size = static_cast<std::uint64_t>(q.col_i64(1));
    k.identity.mtime_ns = q.col_i64(2);
    k.identity.fingerprint = q.col_text(3);
    // The status decides which text is filled, as in missions(). A failed mission whose error
    // column is NULL still gets an error, an empty one, so it does not pass for a good one.
    if (q.col_text(4) == "damaged") {
      k.warning = q.col_text(6);
    } else if (q.col_text(4) != "ok") {
      k.error = q.col_text(5);
    }
    out.emplace(k.identity.path, std::move(k));
  }
  // A read that breaks off is an error, because a partial map would make recorded missions look
  // new.
  if (rc != SQLITE_DONE) return error("cannot read the missions");
  return out;
}

// Replaces a mission by deleting its old rows and inserting new ones under a new row, all in one
// transaction. The write lock is taken before the old record is read, so no other scan can change
// it between the decision and the write.
core::Result<bool> FleetIndex::record(const MissionSummary& m, Rule rule) {
  if (auto s = exec("BEGIN IMMEDIATE"); !s) return s.error();
  // Builds the error before the ROLLBACK, which would overwrite SQLite's message.
  auto fail = [&](const std::string& what) -> core::Result<bool> {
    core::Error e = error(what);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  };
  std::optional<std::int64_t> old_id;
  {
    Stmt q(db_, "SELECT id, size, mtime_ns, fingerprint, status FROM missions WHERE path = ?1");
    if (!q.ok()) return fail("cannot read the missions");
    q.text(1, m.identity.path);
    if (q.step() == SQLITE_ROW) {
      old_id = q.col_i64(0);
      const bool same = static_cast<std::uint64_t>(q.col_i64(1)) == m.identity.size &&
                        q.col_i64(2) == m.identity.mtime_ns &&
                        q.col_text(3) == m.identity.fingerprint;
      // Only a recorded failure can be mended, and only by a result without an error; a damaged
      // record of the same identity is kept.
      const bool mends = q.col_text(4) == "failed" && !m.error;
      // Reads top down. Always never keeps. With the same identity the record stays unless the new
      // result mends it. With another identity Scan replaces, and Import keeps only a strictly
      // later record: a recorded mtime of 200 beats an imported 100, while equal times with
      // different fingerprints are replaced.
      const bool keep = rule == Rule::Always ? false
                        : same               ? !mends
                               : rule == Rule::Import && q.col_i64(2) > m.identity.mtime_ns;
      if (keep) {
        // Nothing was written; the COMMIT just ends the transaction and frees the lock.
        if (auto s = exec("COMMIT"); !s) return s.error();
        return false;
      }
    }
  }
  // The rows that refer to the mission go before the mission itself. SQLite may give a deleted
  // highest id to the next insert, so rows left behind would attach themselves to the new mission.
  if (old_id) {
    for (const char* sql :
         {"DELETE FROM coverage WHERE mission_id = ?1",
          "DELETE FROM findings WHERE mission_id = ?1", "DELETE FROM missions WHERE id = ?1"}) {
      Stmt d(db_, sql);
      d.i64(1, *old_id);
      if (!d.ok() || d.step() != SQLITE_DONE) return fail("cannot replace a mission");
    }
  }
  std::int64_t id = 0;
  {
    Stmt ins(db_,
             "INSERT INTO missions (path, size, mtime_ns, fingerprint, status, error, storage, "
             "start_ns, duration_s, message_count, robots, topics, warning) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!ins.ok()) return fail("cannot add a mission");
    ins.text(1, m.identity.path);
    ins.i64(2, static_cast<std::int64_t>(m.identity.size));
    ins.i64(3, m.identity.mtime_ns);
    ins.text(4, m.identity.fingerprint);
    ins.text(5, mission_status(m));
    if (m.error)
      ins.text(6, *m.error);
    else
      ins.null(6);
    ins.text(7, m.storage);
    if (m.start_ns)
      ins.i64(8, *m.start_ns);
    else
      ins.null(8);
    ins.real(9, m.duration_s);
    ins.i64(10, static_cast<std::int64_t>(m.message_count));
    // The lists are stored as compact JSON arrays. Names may hold bytes that are not valid UTF-8;
    // the replace handler substitutes them where the default would throw and leave the transaction
    // open.
    const auto json_text = [](const std::vector<std::string>& v) {
      return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    ins.text(11, json_text(m.robots));
    ins.text(12, json_text(m.topics));
    if (m.warning)
      ins.text(13, *m.warning);
    else
      ins.null(13);
    if (ins.step() != SQLITE_DONE) return fail("cannot add a mission");
    // Read before the inserts below, since each of them changes the connection's last row id.
    id = sqlite3_last_insert_rowid(db_);
  }
  {
    Stmt ins(db_,
             "INSERT INTO coverage (mission_id, robot, check_name, series, samples, unit, reason) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!ins.ok()) return fail("cannot add coverage");
    for (const auto& c : m.coverage) {
      // One statement serves all rows; after a step it must be reset before it accepts new values.
      // On the first pass the reset does nothing.
      sqlite3_reset(ins.get());
      ins.i64(1, id);
      ins.text(2, c.robot);
      ins.text(3, c.check);
      ins.text(4, c.series);
      ins.i64(5, static_cast<std::int64_t>(c.samples));
      ins.text(6, c.unit);
      ins.text(7, c.reason);
      if (ins.step() != SQLITE_DONE) return fail("cannot add coverage");
    }
  }
  {
    Stmt ins(db_,
             "INSERT INTO findings (mission_id, robot, check_name, title, severity, "
             "severity_rank, confidence, score, time_s, subject, description) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!ins.ok()) return fail("cannot add findings");
    for (const auto& f : m.findings) {
      sqlite3_reset(ins.get());
      ins.i64(1, id);
      ins.text(2, f.robot);
      ins.text(3, f.check);
      ins.text(4, f.title);
      ins.text(5, f.severity);
      // Derived from the severity text at each write; missions() does not read it back.
      ins.i64(6, severity_rank(f.severity));
      ins.real(7, f.confidence);
      ins.real(8, f.score);
      // A reset keeps the old bindings, so without the explicit null a finding with no time would
      // inherit the previous one's.
      if (f.time_s)
        ins.real(9, *f.time_s);
      else
        ins.null(9);
      ins.text(10, f.subject);
      ins.text(11, f.description);
      if (ins.step() != SQLITE_DONE) return fail("cannot add findings");
    }
  }
  if (auto s = exec("COMMIT"); !s) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return s.error();
  }
  return true;
}

// Neither begins nor ends a transaction. On an error, move and remove do the ROLLBACK, which also
// undoes deletions already made here. An unknown path returns false and is no error.
core::Result<bool> FleetIndex::delete_mission(const std::string& path) {
  std::optional<std::int64_t> id;
  {
    Stmt q(db_, "SELECT id FROM missions WHERE path = ?1");
    if (!q.ok()) return error("cannot read the missions");
    q.text(1, path);
    if (q.step() == SQLITE_ROW) id = q.col_i64(0);
  }
  if (!id) return false;
  for (const char* sql :
       {"DELETE FROM coverage WHERE mission_id = ?1", "DELETE FROM findings WHERE mission_id = ?1",
        "DELETE FROM missions WHERE id = ?1"}) {
    Stmt d(db_, sql);
    d.i64(1, *id);
    if (!d.ok() || d.step() != SQLITE_DONE) return error("cannot remove a mission");
  }
  return true;
}

// Changes the path and identity in place and keeps the row's id, so coverage and findings follow
// without being touched.
core::Result<bool> FleetIndex::move(const std::string& from, const BagIdentity& to) {
  if (auto s = exec("BEGIN IMMEDIATE"); !s) return s.error();
  auto fail = [&](core::Error e) -> core::Result<bool> {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  };
  // The path column is UNIQUE, so a record already at the target would make the UPDATE fail.
  if (auto gone = delete_mission(to.path); !gone) return fail(gone.error());
  Stmt u(db_,
         "UPDATE missions SET path = ?2, size = ?3, mtime_ns = ?4, fingerprint = ?5 "
         "WHERE path = ?1");
  if (!u.ok()) return fail(error("cannot move a mission"));
  u.text(1, from);
  u.text(2, to.path);
  u.i64(3, static_cast<std::int64_t>(to.size));
  u.i64(4, to.mtime_ns);
  u.text(5, to.fingerprint);
  if (u.step() != SQLITE_DONE) return fail(error("cannot move a mission"));
  // An UPDATE that matches no row still succeeds; the change count tells whether `from` had a
  // record.
  const bool moved = sqlite3_changes(db_) > 0;
  if (auto s = exec("COMMIT"); !s) return fail(s.error());
  return moved;
}

// All or nothing: an error at one path restores those already deleted. An empty list returns
// before any lock is taken.
core::Result<std::size_t> FleetIndex::remove(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::size_t{0};
  if (auto s = exec("BEGIN IMMEDIATE"); !s) return s.error();
  std::size_t removed = 0;
  for (const auto& path : paths) {
    auto gone = delete_mission(path);
    if (!gone) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return gone.error();
    }
    // Counts records, not paths: an unknown path adds 0, and so does the second mention of a
    // repeated one.
    removed += gone.value() ? 1 : 0;
  }
  if (auto s = exec("COMMIT"); !s) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return s.error();
  }
  return removed;
}

// Runs one query per table and joins the rows in memory, so a mission with many findings is not
// repeated once for each of them.
core::Result<std::vector<MissionSummary>> FleetIndex::missions() const {
  std::vector<MissionSummary> out;
  // Maps a mission's row id to its position in `out`. A position stays right when the vector
  // grows, where a pointer would not.
  std::map<std::int64_t, std::size_t> by_id;
  {
    Stmt q(db_,
           "SELECT id, path, size, mtime_ns, fingerprint, status, error, storage, start_ns, "
           "duration_s, message_count, robots, topics, warning FROM missions ORDER BY path");
    if (!q.ok()) return error("cannot read the missions");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      MissionSummary m;
      m.identity.path = q.col_text(1);
      m.identity.size = static_cast<std::uint64_t>(q.col_i64(2));
      m.identity.mtime_ns = q.col_i64(3);
      m.identity.fingerprint = q.col_text(4);
      const std::string status = q.col_text(5);
      // The same reading of the status as in known(): "damaged" carries a warning, "ok" neither
      // text, and anything else an error.
      if (status == "damaged") {
        m.warning = q.col_text(13);
      } else if (status != "ok") {
        m.error = q.col_text(6);
      }
      m.storage = q.col_text(7);
      if (!q.col_null(8)) m.start_ns = q.col_i64(8);
      m.duration_s = q.col_real(9);
      m.message_count = static_cast<std::uint64_t>(q.col_i64(10));
      // Undoes json_text of record(). Parsing without exceptions turns malformed text into a value
      // that is no array, which gives an empty list; elements that are not strings are skipped.
      const auto list = [](const std::string& text) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        std::vector<std::string> v;
        if (j.is_array()) {
          for (const auto& e : j)
            if (e.is_string()) v.push_back(e.get<std::string>());
        }
        return v;
      };
      m.robots = list(q.col_text(11));
      m.topics = list(q.col_text(12));
      by_id[q.col_i64(0)] = out.size();
      out.push_back(std::move(m));
    }
    if (rc != SQLITE_DONE) return error("cannot read the missions");
  }
  {
    // Row ids grow with each insert, so this order gives back a mission's rows as record() was
    // handed them.
    Stmt q(db_,
           "SELECT mission_id, robot, check_name, series, samples, unit, reason FROM coverage "
           "ORDER BY rowid");
    if (!q.ok()) return error("cannot read the coverage");
    while (q.step() == SQLITE_ROW) {
      auto it = by_id.find(q.col_i64(0));
      // A row whose mission the first query did not return has nowhere to go and is passed over.
      if (it == by_id.end()) continue;
      out[it->second].coverage.push_back(CoverageRow{q.col_text(1), q.col_text(2), q.col_text(3),
                                                     static_cast<std::uint64_t>(q.col_i64(4)),
                                                     q.col_text(5), q.col_text(6)});
    }
  }
  {
    Stmt q(db_,
           "SELECT mission_id, robot, check_name, title, severity, confidence, score, time_s, "
           "subject, description FROM findings ORDER BY rowid");
    if (!q.ok()) return error("cannot read the findings");
    while (q.step() == SQLITE_ROW) {
      auto it = by_id.find(q.col_i64(0));
      if (it == by_id.end()) continue;
      FindingRow f;
      f.robot = q.col_text(1);
      f.check = q.col_text(2);
      f.title = q.col_text(3);
      f.severity = q.col_text(4);
      f.confidence = q.col_real(5);
      f.score = q.col_real(6);
      // NULL leaves time_s unset; read without this check it would become 0, a real time.
      if (!q.col_null(7)) f.time_s = q.col_real(7);
      f.subject = q.col_text(8);
      f.description = q.col_text(9);
      out[it->second].findings.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace vantrel::fleet
