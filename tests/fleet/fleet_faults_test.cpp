// The fleet index under the faults an operator meets: a mistyped --index, damaged and unreadable
// bags, an empty folder, the index inside the scanned tree, a CPU limit. Each case runs the
// binary and checks its status, what the index holds and that no recording changed by a byte.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "demo_fleet.hpp"
#include "fleet/mission_summary.hpp"
#include "mcap_writer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::run_vantrel;
using testing::slurp;
using testing::TempDir;

// File name → status, then error or warning (or the column `what`), as another program reads
// the index.
std::map<std::string, std::string> index_rows(const std::string& index,
                                              const std::string& what =
                                                  "status || ' ' || coalesce(error, "
                                                  "warning, '')") {
  // A failed open or prepare leaves the map empty, so a missing index reads the same as one
  // without missions; callers that need the difference check the file itself. Rows are keyed by
  // bare file name, so two bags of the same name in different folders would share one entry.
  std::map<std::string, std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    // `what` is pasted in as SQL, not bound, which lets a caller pass a column name or a whole
    // expression. The default yields "ok " with a trailing space for a mission that has neither
    // error nor warning.
    const std::string sql = "SELECT path, " + what + " FROM missions";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        // The selected value must not be NULL, because a std::string cannot be assigned from a
        // null pointer. The `coalesce(..., '')` of the default matters here: in SQL, joining text
        // with NULL gives NULL.
        rows[fs::path(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)))
                 .filename()
                 .string()] = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
      }
    }
    // A failed prepare leaves `q` null, which sqlite3_finalize accepts. It has to come before the
    // close, since sqlite3_close refuses a connection with open statements.
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return rows;
}

// Replaces a file that exists. The stream is a temporary, so it is flushed and closed before the
// function returns and the next command sees the whole text.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An MCAP recording of 400 IMU messages in small chunks; `cut`: only the first half of its bytes.
void write_mcap(const fs::path& path, bool cut) {
  tools::McapWriter w(path.string(), {.chunk_bytes = 4096});
  const auto imu = w.add_channel("/imu", "sensor_msgs/msg/Imu");
  // Times run from 1'000'000 for i = 0 to 400'000'000 for i = 399, so no message is stamped zero.
  for (int i = 0; i < 400; ++i) w.add_message(imu, (i + 1) * 1'000'000LL, 100);
  w.finish();
  // Overwrites the finished file with its first half. MCAP keeps its summary and footer at the
  // end, so a reader has to do without them.
  if (cut) write_text(path, w.bytes().substr(0, w.bytes().size() / 2));
}

// Moves `bag` into `folder`, made as needed.
void file_under(const fs::path& bag, const fs::path& folder) {
  // The file name stays the same, which lets the cases go on looking the bag up by name in the
  // index.
  fs::create_directories(folder);
  fs::rename(bag, folder / bag.filename());
}

// Four more bags beside the fixture's two (m000 to m005), all scanned into `index`.
void write_day_of_six(const fs::path& day, const std::string& index) {
  // The last argument continues the fixture's 1 and 2: m002 gets 3 and m005 gets 6, so each of the
  // six bags has a value of its own.
  for (int i = 2; i < 6; ++i) {
    tools::demo_fleet::write((day / fmt::format("m{:03}.db3", i)).string(), 6,
                             static_cast<std::uint64_t>(i + 1));
  }
  // This scan has to come before the caller deletes or moves bags: the index must know all six for
  // a later scan to find one gone or moved.
  const auto scan = run_vantrel({"fleet", "scan", day.string(), "--index", index});
  EXPECT_EQ(scan.status, 0) << scan.err;
}

// One row of the table below. The trailing members have defaults, so most rows stop at `rows`; a
// row that sets `robots` must spell out `index_made` and `as_root_too` first, as the initializers
// are positional.
struct FaultCase {
  const char* name;
  // Lays out the bags under `day`; returns the command's arguments after `vantrel`.
  std::function<std::vector<std::string>(const fs::path& day, const std::string& index)> setup;
  int status;
  std::string says;                         // on standard error (or out), "" for anything
  // An empty map switches the check off and does not ask for an empty index. Otherwise the number
  // of missions must match as well.
  std::map<std::string, std::string> rows;  // the index's missions, by file name: status prefix
  // Whether an index file exists after the command. When a case names a recording as --index, this
  // is about the usual fleet.db, which must not appear either.
  bool index_made = true;
  bool as_root_too = true;                         // false: a permission case root's rights pass by
  // Compared in full, not by prefix, with the column's JSON text, such as ["amr-07"]. Empty skips
  // the check.
  std::map<std::string, std::string> robots = {};  // the missions' robots column, by file name
};

// Each case gets a fresh folder with two bags, changes it in `setup`, and only then are the files'
// bytes recorded and the command under test run. Extra commands inside `setup` therefore prepare
// the state and are not covered by the byte comparison.
TEST(FleetFaults, EachFaultGivesItsStatusAndIndexAndLeavesTheRecordingsAlone) {
  const FaultCase cases[] = {
      {"--index naming a .db3 recording is refused",
       [](const fs::path& day, const std::string&) {
         // The scan itself would succeed, as m000.db3 is a good bag; only the index argument is
         // wrong. m001.db3 is in the byte snapshot, so the case also shows that the refusal came
         // before any write to it.
         return std::vector<std::string>{"fleet", "scan", (day / "m000.db3").string(), "--index",
                                         (day / "m001.db3").string()};
       },
       1,
       "m001.db3 is not a vantrel fleet index",
       {},
       false},
      {"--index naming an MCAP recording is refused",
       [](const fs::path& day, const std::string&) {
         // Written whole, not cut, so the refusal cannot come from damage.
         write_mcap(day / "m002.mcap", false);
         return std::vector<std::string>{"fleet", "scan", (day / "m000.db3").string(), "--index",
                                         (day / "m002.mcap").string()};
       },
       1,
       "m002.mcap is not a vantrel fleet index (not a SQLite database)",
       {},
       false},
      {"--index naming a text file is refused",
       [](const fs::path& day, const std::string&) {
         write_text(day / "notes.txt", "shift notes\n");
         return std::vector<std::string>{"fleet", "scan", (day / "m000.db3").string(), "--index",
                                         (day / "notes.txt").string()};
       },
       1,
       "notes.txt is not a vantrel fleet index",
       {},
       false},
      {"report on a recording is refused",
       [](const fs::path& day, const std::string&) {
         return std::vector<std::string>{"fleet", "report", "--index", (day / "m001.db3").string()};
       },
       1,
       "m001.db3 is not a vantrel fleet index",
       {},
       false},
      {"healthy bags: status 0",
       [](const fs::path& day, const std::string& index) {
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", index};
       },
       0,
       "",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}}},
      {"damaged recordings are salvaged and marked damaged: status 3",
       [](const fs::path& day, const std::string& index) {
         // The row's text starts with the status and goes on with the message. The expected prefix
         // stops at "at byte", so the offset may change with the writer without breaking the case.
         write_mcap(day / "cut.mcap", true);
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", index};
       },
       3,
       "Damaged: ",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}, {"cut.mcap", "damaged recording damaged at byte"}}},
      {"a dangling link and a file that is no bag fail with their reason: status 3",
       [](const fs::path& day, const std::string& index) {
         // gone.db3 is never created, so the link has a bag's name but no target. text.mcap is the
         // other way round: a readable file with a bag's name and no bag inside, for which any
         // reason after "failed " will do.
         fs::create_symlink(day / "gone.db3", day / "link.db3");
         write_text(day / "text.mcap", "not a bag\n");
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", index};
       },
       3,
       "dangling link to ",
       {{"m000.db3", "ok"},
        {"m001.db3", "ok"},
        {"link.db3", "failed cannot read"},
        {"text.mcap", "failed "}}},
      {"an unreadable folder is a failed mission: status 3",
       [](const fs::path& day, const std::string& index) {
         fs::create_directories(day / "locked");
         // Without any rights the folder cannot be listed, except by root, hence the `false` at
         // the end of this case. The loop gives the rights back once the checks are done.
         fs::permissions(day / "locked", fs::perms::none);
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", index};
       },
       3,
       "Permission denied",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}, {"locked", "failed cannot read"}},
       true,
       false},
      {"a folder without bags is an error and makes no index",
       [](const fs::path& day, const std::string& index) {
         // Only the empty subfolder is scanned; `day` itself holds two good bags and would
         // succeed.
         fs::create_directories(day / "empty");
         return std::vector<std::string>{"fleet", "scan", (day / "empty").string(), "--index",
                                         index};
       },
       1,
       "no bag found under ",
       {},
       false},
      {"report for an unknown robot names the known ones: status 2",
       [](const fs::path& day, const std::string& index) {
         // EXPECT and not ASSERT, here and in the other setups: ASSERT returns without a value,
         // which does not compile in a lambda that returns the arguments.
         EXPECT_EQ(run_vantrel({"fleet", "scan", day.string(), "--index", index}).status, 0);
         return std::vector<std::string>{"fleet", "report", "--index", index, "--robot", "nosuch"};
       },
       2,
       "no robot 'nosuch' in the fleet index",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}}},
      {"the index inside the scanned tree is never scanned",
       [](const fs::path& day, const std::string&) {
         // The name ends in .db3 like a bag's, so the extension alone would let it in. The first
         // scan creates the file, and the second one then walks a folder that contains it. The
         // mission count is checked after the loop's general checks.
         const std::string inside = (day / "fleet.db3").string();
         const auto first = run_vantrel({"fleet", "scan", day.string(), "--index", inside});
         EXPECT_EQ(first.status, 0) << first.err;
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", inside};
       },
       0,
       "",
       {}},
      {"an index of another scan inside the tree, named .db3, is no mission",
       [](const fs::path& day, const std::string& index) {
         // The tree now holds four .db3 files: three bags and fleet-2025.db3, the index of
         // old.db3. Three missions are expected, and the foreign index is in the byte snapshot, so
         // it must stay unchanged too.
         fs::create_directories(day / "archive");
         tools::demo_fleet::write((day / "archive" / "old.db3").string(), 6, 3);
         const std::string other = (day / "archive" / "fleet-2025.db3").string();
         const auto first = run_vantrel(
             {"fleet", "scan", (day / "archive" / "old.db3").string(), "--index", other});
         EXPECT_EQ(first.status, 0) << first.err;
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", index};
       },
       0,
       "Fleet scan: 3 missions, 3 analysed",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}, {"old.db3", "ok"}}},
      // Deleted and moved bags: rm m000 and mv m004 → m004_moved left 7 missions for 5 bags.
      {"--prune removes the gone bags and a moved bag takes its record along",
       [](const fs::path& day, const std::string& index) {
         // Six missions are indexed, then m000 goes and m004 gets a new name. Five rows must
         // remain: m000 is pruned, and m004_moved replaces m004 instead of joining it.
         write_day_of_six(day, index);
         fs::remove(day / "m000.db3");
         fs::rename(day / "m004.db3", day / "m004_moved.db3");
         return std::vector<std::string>{"fleet",   "scan", day.string(),
                                         "--index", index,  "--prune"};
       },
       0,
       "Fleet scan: 1 moved (their records follow them), 1 pruned (gone from disk)",
       {{"m001.db3", "ok"},
        {"m002.db3", "ok"},
        {"m003.db3", "ok"},
        {"m004_moved.db3", "ok"},
        {"m005.db3", "ok"}}},
      {"without --prune a gone bag stays in the index and the scan says so",
       [](const fs::path& day, const std::string& index) {
         // The same changes without --prune leave six rows, the five bags on disk and the gone
         // m000. The message counts 1 and not 2, because the old path of the moved bag is not
         // taken for a missing mission.
         write_day_of_six(day, index);
         fs::remove(day / "m000.db3");
         fs::rename(day / "m004.db3", day / "m004_moved.db3");
         return std::vector<std::string>{"fleet", "scan", day.string(), "--index", index};
       },
       0,
       "1 missions of the index are gone from disk; --prune removes them",
       {{"m000.db3", "ok"},
        {"m001.db3", "ok"},
        {"m002.db3", "ok"},
        {"m003.db3", "ok"},
        {"m004_moved.db3", "ok"},
        {"m005.db3", "ok"}}},
      {"a bag moved into a new folder is not analysed again",
       [](const fs::path& day, const std::string& index) {
         // The rows are keyed by file name and look the same before and after this move. The proof
         // is in the summary: 0 analysed and 6 already in the index.
         write_day_of_six(day, index);
         fs::create_directories(day / "sorted");
         fs::rename(day / "m002.db3", day / "sorted" / "m002.db3");
         return std::vector<std::string>{"fleet",   "scan", day.string(),
                                         "--index", index,  "--prune"};
       },
       0,
       "Fleet scan: 6 missions, 0 analysed, 6 already in the index",
       {{"m000.db3", "ok"},
        {"m001.db3", "ok"},
        {"m002.db3", "ok"},
        {"m003.db3", "ok"},
        {"m004.db3", "ok"},
        {"m005.db3", "ok"}}},
      // Robots: un-namespaced bags were all robot_1, whoever recorded them.
      {"--robot-from path:REGEX names each mission's robot by its folder",
       [](const fs::path& day, const std::string& index) {
         // The group between the slashes gives the name, so .../amr-07/2026-12-01/m000.db3 becomes
         // amr-07, however many folders follow it.
         file_under(day / "m000.db3", day / "amr-07" / "2026-12-01");
         file_under(day / "m001.db3", day / "amr-08" / "run_3");
         return std::vector<std::string>{"fleet", "scan",         day.string(),         "--index",
                                         index,   "--robot-from", "path:/(amr-[0-9]+)/"};
       },
       0,
       "",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}},
       true,
       true,
       {{"m000.db3", R"(["amr-07"])"}, {"m001.db3", R"(["amr-08"])"}}},
      {"the nearest vantrel-robot file wins over the path and the namespaces",
       [](const fs::path& day, const std::string& index) {
         file_under(day / "m000.db3", day / "amr-07" / "2026-12-01");
         file_under(day / "m001.db3", day / "amr-08" / "2026-12-01");
         // Both paths also match the pattern. m000 finds the file in amr-07 first; m001 has none
         // in amr-08 and falls back to the one in `day`.
         write_text(day / "vantrel-robot", "whole-day\n");
         // Only the first line counts, without the blanks around it, which leaves forklift-3.
         write_text(day / "amr-07" / "vantrel-robot", "  forklift-3 \nignored second line\n");
         return std::vector<std::string>{"fleet", "scan",         day.string(),         "--index",
                                         index,   "--robot-from", "path:/(amr-[0-9]+)/"};
       },
       0,
       "",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}},
       true,
       true,
       {{"m000.db3", R"(["forklift-3"])"}, {"m001.db3", R"(["whole-day"])"}}},
      {"the report filters by the robot the path named",
       [](const fs::path& day, const std::string& index) {
         file_under(day / "m000.db3", day / "amr-07");
         file_under(day / "m001.db3", day / "amr-08");
         // The report gets no --robot-from, so it can only filter by the names this scan stored.
         // One of the two missions matches, while the index keeps both.
         const auto scan = run_vantrel({"fleet", "scan", day.string(), "--index", index,
                                        "--robot-from", "path:/(amr-[0-9]+)/"});
         EXPECT_EQ(scan.status, 0) << scan.err;
         return std::vector<std::string>{"fleet", "report", "--index", index, "--robot", "amr-07"};
       },
       0,
       "Fleet report: 1 missions, 1 analysed",
       {{"m000.db3", "ok"}, {"m001.db3", "ok"}}},
      {"a --robot-from pattern that does not compile is a usage error",
       [](const fs::path& day, const std::string& index) {
         // The bracket opened before 0-9 is never closed, so this is no valid regular expression.
         // The next case has a valid one that captures nothing.
         return std::vector<std::string>{"fleet", "scan",         day.string(),       "--index",
                                         index,   "--robot-from", "path:/(amr-[0-9+/"};
       },
       2,
       "invalid --robot-from 'path:/(amr-[0-9+/': the pattern does not compile",
       {},
       false},
      {"a --robot-from pattern without a group is a usage error",
       [](const fs::path& day, const std::string& index) {
         return std::vector<std::string>{"fleet", "scan",         day.string(),       "--index",
                                         index,   "--robot-from", "path:/amr-[0-9]+/"};
       },
       2,
       "the pattern has no group (...) to name the robot",
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.as_root_too && ::geteuid() == 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": root reads every folder\n";
      continue;
    }
    TempDir dir;
    const fs::path day = dir.path() / "day";
    fs::create_directories(day);
    tools::demo_fleet::write((day / "m000.db3").string(), 6, 1);
    tools::demo_fleet::write((day / "m001.db3").string(), 6, 2);
    // Beside `day`, not in it, so that a scan of the folder does not meet its own index unless a
    // case asks for that.
    const std::string index = dir.file("fleet.db");
    const auto args = c.setup(day, index);
    // Every file there before the command, byte for byte.
    std::map<std::string, std::string> before;
    for (const auto& e :
         fs::recursive_directory_iterator(day, fs::directory_options::skip_permission_denied)) {
      // A dangling link is not a regular file and is left out, as there is nothing to read.
      // fleet.db3 is left out because it is the index itself, which a scan may rewrite.
      if (e.is_regular_file() && e.path().filename() != "fleet.db3") {
        before[e.path().string()] = slurp(e.path().string());
      }
    }
    const auto r = run_vantrel(args, {"NO_COLOR=1"}, "", 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.says.empty()) {
      EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err;
    }
    for (const auto& [path, bytes] : before) {
      // EXPECT_TRUE on the comparison, since EXPECT_EQ would print whole binary files on a
      // failure.
      EXPECT_TRUE(slurp(path) == bytes) << path << " changed";
      // SQLite puts these files beside a database in WAL mode. They would be new files, which the
      // byte comparison cannot notice.
      EXPECT_FALSE(fs::exists(path + "-wal") || fs::exists(path + "-shm")) << path;
    }
    const std::string inside = (day / "fleet.db3").string();
    // Only the case that puts the index into the tree creates this file; the others use fleet.db.
    const std::string used = fs::exists(inside) ? inside : index;
    EXPECT_EQ(fs::exists(used), c.index_made);
    if (!c.rows.empty()) {
      const auto rows = index_rows(used);
      EXPECT_EQ(rows.size(), c.rows.size());
      for (const auto& [name, status] : c.rows) {
        // ASSERT, because the `at` below throws for a missing name.
        ASSERT_TRUE(rows.contains(name)) << name;
        EXPECT_TRUE(rows.at(name).starts_with(status)) << name << ": " << rows.at(name);
      }
    }
    if (used == inside) {
      // The two bags of the fixture; a third row would be the index listed as a mission.
      EXPECT_EQ(index_rows(used).size(), 2u);
    }
    if (!c.robots.empty()) {
      EXPECT_EQ(index_rows(used, "robots"), c.robots);
    }
    std::error_code ignored;  // only the unreadable-folder case made it
    // The error_code overload keeps the missing folder of the other cases from throwing. It runs
    // before `dir` goes out of scope, so that the folder can be opened again for clean-up.
    fs::permissions(day / "locked", fs::perms::owner_all, ignored);
  }
}

// The report reads the index without writing it: its bytes stay as the scan left them.
TEST(FleetFaults, TheReportReadsTheIndexWithoutWritingIt) {
  TempDir dir;
  const fs::path day = dir.path() / "day";
  fs::create_directories(day);
  tools::demo_fleet::write((day / "m000.db3").string(), 6, 1);
  const std::string index = dir.file("fleet.db");
  ASSERT_EQ(run_vantrel({"fleet", "scan", day.string(), "--index", index}).status, 0);
  const std::string bytes = slurp(index);
  // With write permission gone, a report that needs to write would fail for an ordinary user. Root
  // ignores the mode, so there the byte comparison below decides.
  fs::permissions(index, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto report = run_vantrel({"fleet", "report", "--index", index});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("Fleet report: 1 missions, 1 analysed, 0 failed, 0 damaged"),
            std::string::npos)
      << report.out;
  EXPECT_TRUE(slurp(index) == bytes);
}

// Import: the newer record of a path stays, an ok line mends a failed record, and a bad line
// costs that line only: the rest of its part and the parts after it are imported, and the
// summary says how many lines could not be read.
TEST(FleetFaults, ImportKeepsTheNewerRecordMendsFailuresAndGoesPastBadLines) {
  TempDir dir;
  // Two lines with the same path and `mtime` have the same identity and differ only in `error`,
  // which is what the b.db3 pair needs.
  const auto line = [](const std::string& path, std::int64_t mtime, bool failed) {
    fleet::MissionSummary m;
    m.identity = {path, 10, mtime, "f" + std::to_string(mtime)};
    if (failed) m.error = "analysis ended by signal 9";
    m.storage = "sqlite3";
    return fleet::to_json_line(m) + "\n";
  };
  write_text(dir.file("new.jsonl"), line("/d/a.db3", 200, false) + line("/d/b.db3", 100, true));
  write_text(dir.file("bad.jsonl"),
             line("/d/c.db3", 100, false) + "{\"path\": cut sho\n" + line("/d/b.db3", 100, false));
  write_text(dir.file("old.jsonl"), line("/d/a.db3", 150, false) + line("/d/d.db3", 100, false));
  const std::string index = dir.file("fleet.db");
  // The order matters: a.db3 at 200 comes before a.db3 at 150, and the missing part stands before
  // old.jsonl to show that the import goes on. Six lines are readable. Five are recorded (a, b, c,
  // b mended, d), a at 150 is already there, and the cut line and the missing file make 2
  // unreadable.
  const auto r = run_vantrel({"fleet", "import", dir.file("new.jsonl"), dir.file("bad.jsonl"),
                              dir.file("missing.jsonl"), dir.file("old.jsonl"), "--index", index});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out,
            "Fleet import: 6 missions read, 5 recorded, 1 already in the index, 2 unreadable\n");
  EXPECT_NE(r.err.find("Unreadable: " + dir.file("bad.jsonl") + ":2: invalid mission line"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Unreadable: cannot read " + dir.file("missing.jsonl")), std::string::npos)
      << r.err;
  const auto rows = index_rows(index);
  const std::map<std::string, std::string> want = {
      {"a.db3", "ok "}, {"b.db3", "ok "}, {"c.db3", "ok "}, {"d.db3", "ok "}};
  // An exact match: the trailing space with nothing behind it shows that the error of b.db3 went
  // away together with its failed status.
  EXPECT_EQ(rows, want);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  // The rows above do not show which record of a.db3 was kept; its time does, 200 for the newer
  // and 150 for the older.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT mtime_ns FROM missions WHERE path = '/d/a.db3'", -1, &q,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(q, 0), 200) << "the older part left the newer record alone";
  sqlite3_finalize(q);
  sqlite3_close(db);
}

// The default -j is what the process may use: one CPU under `taskset -c 0`.
TEST(FleetFaults, TheDefaultJobsFollowTheCpuAffinity) {
  if (!testing::on_path("taskset")) GTEST_SKIP() << "taskset is not installed";
  TempDir dir;
  tools::demo_fleet::write(dir.file("m000.db3"), 6, 1);
  // taskset has to start the binary, because a process inherits its CPU affinity from the one that
  // launches it. No -j is given.
  const auto r = run_program({"taskset", "-c", "0", VANTREL_BINARY, "fleet", "scan",
                              dir.file("m000.db3"), "--index", dir.file("fleet.db")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The closing bracket is part of the match, so -j 16 would not pass for -j 1.
  EXPECT_NE(r.out.find(", -j 1)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vantrel
