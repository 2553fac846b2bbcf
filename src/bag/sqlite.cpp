/*
 * Opens SQLite files read-only and turns handles, result codes and column values into owning
 * objects and error results. Opening and preparing both wrap the raw handle before checking the
 * result code, so early returns release it. A statement borrows the connection for its error text,
 * so the database must stay open while that is used. Column helpers read the statement's current
 * row.
 */
#include "bag/sqlite.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/text.hpp"

namespace vantrel::bag::sqlite {
namespace {

bool folder_is_writable(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name such as "run.db3" has an empty parent, which means the current directory.
  if (folder.empty()) folder = ".";
  return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::string immutable_uri(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) absolute = path;
  std::string uri = "file:";
  // Unsigned, so a byte above 127 formats as two hex digits: "a b?é" in UTF-8 ends as
  // "a%20b%3F%C3%A9".
  for (unsigned char c : absolute) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + "?immutable=1";
}

core::Result<Database> Database::open_read_only(const std::string& path) {
  // c_str() would end at the nul, and a different, shorter path would be opened.
  if (path.find('\0') != std::string::npos) {
    return core::Error{"path contains an interior nul byte"};
  }
  // SQLite would block forever opening a FIFO and read nonsense from a device; only regular files
  // (and directories, which SQLite itself refuses) go on.
  struct stat st {};
  // When stat itself fails, the open below goes ahead and SQLite reports the error.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return core::Error{"not a regular file"};
  }
  sqlite3* db = nullptr;
  const bool immutable = !folder_is_writable(path);
  const int rc =
      immutable
          ? sqlite3_open_v2(immutable_uri(path).c_str(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr)
          : sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Database owned(db);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before `owned` closes it. Without a
    // handle only the code's generic text is left.
    return core::Error{db != nullptr ? std::string(sqlite3_errmsg(db)) : sqlite3_errstr(rc)};
  }
  return owned;
}

Database::~Database() {
  // The v2 close defers the release while statements are still unfinalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

core::Result<Statement> Statement::prepare(const Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  Statement owned(db.handle(), stmt);
  if (rc != SQLITE_OK) return core::Error{db.last_error()};
  return owned;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

core::Result<std::string> text_column(sqlite3_stmt* stmt, int index) {
  // Checked first, since sqlite3_column_text would convert a number to text.
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) {
    return core::Error{invalid_column_type(stmt, index)};
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // Taking the byte count keeps nul bytes inside the text.
  std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  if (!core::is_valid_utf8(value)) {
    const char* name = sqlite3_column_name(stmt, index);
    return core::Error{fmt::format("Invalid UTF-8 text at index: {}, name: {}", index,
                                   name != nullptr ? name : "")};
  }
  return value;
}

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string invalid_column_type(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return fmt::format("Invalid column type {} at index: {}, name: {}",
                     storage_class_name(sqlite3_column_type(stmt, index)), index,
                     name != nullptr ? name : "");
}

}  // namespace vantrel::bag::sqlite
