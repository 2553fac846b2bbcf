/*
 * Loads every recorded .db3 below the fixture directory and compares the number of events with a
 * count taken by plain SQL, which bypasses the reader under test. The two sides share
 * classify_topic, so they agree on which topics count.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "bag/bag_reader.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

namespace fs = std::filesystem;

// Messages of recognised topics, counted straight from the database.
std::size_t expected_events(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // The LEFT JOIN keeps topics without messages, and COUNT(m.id) gives 0 for them because it skips
  // nulls.
  sqlite3_prepare_v2(db,
                     "SELECT t.name, t.type, COUNT(m.id) FROM topics t LEFT JOIN messages m ON "
                     "m.topic_id = t.id GROUP BY t.id",
                     -1, &stmt, nullptr);
  std::size_t total = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Copied into a string because SQLite's pointer is valid just until the next step.
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    if (classify_topic(name, type))
      total += static_cast<std::size_t>(sqlite3_column_int64(stmt, 2));
  }
  // The statement goes first: sqlite3_close refuses while one is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return total;
}

TEST(RealBags, EveryRecordedDb3LoadsWithTheTopicTableCounts) {
  const fs::path root = VANTREL_SHARED_FIXTURES;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no recorded bags at " << root;
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".db3") continue;
    SCOPED_TRACE(entry.path().string());
    // The originals are read-only and many are in WAL mode: work on a private copy.
    testing::TempDir dir;
    const std::string copy = dir.file(entry.path().filename().string());
    fs::copy_file(entry.path(), copy);
    const auto loaded = load_mission(copy);
    ASSERT_TRUE(static_cast<bool>(loaded)) << loaded.error().text;
    const auto& mission = loaded.value();
    EXPECT_EQ(mission.events.size(), expected_events(copy));
    // Comparing with < lets events share a timestamp.
    EXPECT_TRUE(
        std::is_sorted(mission.events.begin(), mission.events.end(),
                       [](const auto& a, const auto& b) { return a.timestamp() < b.timestamp(); }));
    ++seen;
  }
  // A directory that exists but holds no .db3 must fail rather than pass without a check.
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace vantrel::bag
