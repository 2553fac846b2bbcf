#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::bag::sqlite {

// An open database handle, closed on destruction (also when opening failed).
class Database {
 public:
  // Opens `path` read-only. The path is a plain file name, never a URI. On failure the error's
  // text is SQLite's own message. When the file's folder is not writable (a read-only medium, or
  // a shared folder without write access) SQLite could not create the side files a WAL-mode
  // database needs, so the file is opened as immutable instead, through a URI built from the
  // percent-encoded absolute path.
  static core::Result<Database> open_read_only(const std::string& path);

  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  ~Database();

  sqlite3* handle() const { return db_; }
  std::string last_error() const { return sqlite3_errmsg(db_); }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A prepared statement, finalized on destruction.
class Statement {
 public:
  static core::Result<Statement> prepare(const Database& db, std::string_view sql);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  ~Statement();

  // SQLITE_ROW, SQLITE_DONE or an error code; the error text is then the database's message.
  int step() { return sqlite3_step(stmt_); }
  void bind_int64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  sqlite3_stmt* handle() const { return stmt_; }
  std::string last_error() const { return sqlite3_errmsg(db_); }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// "file:/abs/path?immutable=1" for `path`, every byte but unreserved ones and "/" percent-encoded,
// so that no character of the path ("?", "#", "%") can add URI parameters.
std::string immutable_uri(const std::string& path);

// Reads a TEXT column as UTF-8; fails with "Invalid column type ..." for another storage class
// and "Invalid UTF-8 text at index: {}, name: {}" for malformed text.
core::Result<std::string> text_column(sqlite3_stmt* stmt, int index);

// "Null", "Integer", "Real", "Text" or "Blob" for a SQLite storage class.
std::string_view storage_class_name(int type);

// The message for a value of the wrong storage class:
// "Invalid column type {} at index: {}, name: {}".
std::string invalid_column_type(sqlite3_stmt* stmt, int index);

}  // namespace vantrel::bag::sqlite
