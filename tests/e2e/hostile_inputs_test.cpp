/*
 * Runs the command-line binary as a child process on damaged, oversized, oddly typed or special
 * files, and checks that it ends in time with an ordinary exit status. Each test builds its input
 * in its own TempDir, then reads the result back through exit status, standard error and the state
 * of the bag on disk. small_bag gives the well-formed recording that several tests start from: one
 * cuts it, one flips its bits, one leaves it mid-transaction and one only loads it. Inputs must be
 * complete on disk before the binary starts, so writers are destroyed first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "bag_writer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_vantrel;
using testing::slurp;
using testing::TempDir;
using tools::BagWriter;

// The messages are one second apart; every third one goes to /scan, so 667 land there and 1333 on
// /imu. The writer is a local and is gone by the time the caller reads the file.
std::string small_bag(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  BagWriter bag(path);
  auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
  for (int i = 0; i < 2000; ++i) {
    bag.add_message(i % 3 == 0 ? scan : imu, 1'000'000'000LL * i, 64);
  }
  return path;
}

// Each case prepares a path in a fresh folder; the command must end quickly with the given status
// and an error line starting with the given text (empty: no error line).
struct HostileCase {
  const char* name;
  std::function<std::string(const TempDir&)> prepare;
  // A negative value means that no exact status is required; the general bound below 3 still
  // applies.
  int want_status;
  std::string want_error_prefix;
};

TEST(HostileInputs, EndToEndTable) {
  const HostileCase cases[] = {
      {"truncated database",
       [](const TempDir& d) {
         // Only the first third is kept, rounded down, so the start of the file is intact and the
         // rest is missing.
         const std::string bytes = slurp(small_bag(d, "full.db3"));
         std::ofstream(d.file("cut.db3"), std::ios::binary) << bytes.substr(0, bytes.size() / 3);
         return d.file("cut.db3");
       },
       // What lies before the cut is read, and the loss reported.
       0, "⚠️  recording damaged at byte "},
      {"huge topic name",
       [](const TempDir& d) {
         BagWriter bag(d.file("huge.db3"));
         // The name comes to 5 + 1,048,576 bytes, just over one MiB.
         auto t = bag.add_topic("/scan" + std::string(1 << 20, 'x'), "sensor_msgs/msg/LaserScan");
         bag.add_message(t, 1, 1);
         return d.file("huge.db3");
       },
       0, ""},
      {"100 000 topics",
       [](const TempDir& d) {
         BagWriter bag(d.file("many.db3"));
         for (int i = 0; i < 100000; ++i)
           bag.add_topic("/t" + std::to_string(i), "std_msgs/msg/String");
         bag.add_message(50000, 1, 1);
         return d.file("many.db3");
       },
       0, ""},
      {"a million messages on an unsupported topic",
       [](const TempDir& d) {
         BagWriter bag(d.file("tf.db3"));
         auto tf = bag.add_topic("/tf", "tf2_msgs/msg/TFMessage");
         for (int i = 0; i < 1'000'000; ++i) bag.add_message(tf, i, 1);
         return d.file("tf.db3");
       },
       0, ""},
      {"timestamps at the 64-bit extremes",
       [](const TempDir& d) {
         BagWriter bag(d.file("ext.db3"));
         auto t = bag.add_topic("/odom", "nav_msgs/msg/Odometry");
         // The distance between these two timestamps is 2^64 - 1, which does not fit a signed
         // 64-bit integer, so a plain subtraction for the duration would overflow.
         bag.add_message(t, INT64_MIN, 1);
         bag.add_message(t, INT64_MAX, 1);
         return d.file("ext.db3");
       },
       0, ""},
      {"real timestamps",
       [](const TempDir& d) {
         BagWriter bag(d.file("real.db3"));
         auto t = bag.add_topic("/odom", "nav_msgs/msg/Odometry");
         // Raw SQL is used because the timestamp must not be an integer. SQLite keeps 1.5 as a
         // REAL even in an INTEGER column, as it has no exact integer form.
         bag.exec("INSERT INTO messages(topic_id, timestamp, data) VALUES (" + std::to_string(t) +
                  ", 1.5, x'00')");
         return d.file("real.db3");
       },
       1, "Error: Failed to parse data: Invalid column type Real at index: 0, name: timestamp"},
      {"a directory named x.db3",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.file("x.db3"));
         return d.file("x.db3");
       },
       -1, ""},
      {"a FIFO named with .db3",
       [](const TempDir& d) {
         ::mkfifo(d.file("pipe.db3").c_str(), 0644);
         // Nothing writes to this FIFO, so a plain blocking open for reading would hang and show
         // up as a timeout.
         return d.file("pipe.db3");
       },
       1, "Error: Failed to parse data: not a regular file"},
      {"/dev/zero behind a .db3 link",
       [](const TempDir& d) {
         // The device delivers bytes without end, so reading the file whole would not finish.
         std::filesystem::create_symlink("/dev/zero", d.file("zero.db3"));
         return d.file("zero.db3");
       },
       1, "Error: Failed to parse data: not a regular file"},
      {"a symlink loop",
       [](const TempDir& d) {
         // A symlink may point at a name that does not exist yet, which lets the first link
         // precede the second.
         std::filesystem::create_symlink(d.file("b.db3"), d.file("a.db3"));
         std::filesystem::create_symlink(d.file("a.db3"), d.file("b.db3"));
         return d.file("a.db3");
       },
       1, "Error: Failed to read file: Bag file not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both commands run on the same prepared path, so analyze also meets whatever list left
    // behind.
    TempDir dir;
    const std::string path = c.prepare(dir);
    for (const char* command : {"list", "analyze"}) {
      const auto r = run_vantrel({command, path}, {"NO_COLOR=1"}, "", 240);
      EXPECT_FALSE(r.timed_out);
      EXPECT_LT(r.status, 3) << r.err;  // never a crash signal
      if (c.want_status >= 0) {
        EXPECT_EQ(r.status, c.want_status) << r.err;
      }
      if (!c.want_error_prefix.empty()) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(testing::without_log_lines(r.err).rfind(c.want_error_prefix, 0), 0u) << r.err;
      }
      if (r.status == 1) {
        EXPECT_EQ(testing::without_log_lines(r.err).find("Error: "), 0u) << r.err;
      }
    }
  }
}

// The fixed seed gives the same 96 flips on each run, so a failing round can be repeated.
TEST(HostileInputs, BitFlippedDatabasesNeverCrash) {
  TempDir dir;
  const std::string original = slurp(small_bag(dir, "orig.db3"));
  std::mt19937 rng(1234);
  for (int round = 0; round < 12; ++round) {
    std::string bytes = original;
    for (int f = 0; f < 8; ++f) {
      const std::size_t at = rng() % bytes.size();
      // XOR with a single set bit inverts just that bit: 0x53 with bit 3 becomes 0x5B.
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
    }
    const std::string path = dir.file("flip" + std::to_string(round) + ".db3");
    std::ofstream(path, std::ios::binary) << bytes;
    const auto r = run_vantrel({"analyze", path}, {"NO_COLOR=1"}, "", 240);
    EXPECT_FALSE(r.timed_out) << round;
    // Both outcomes are accepted, since a flip may hit a vital structure or bytes that do not
    // matter.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << round << ": " << r.err;
  }
}

// A writer that died mid-transaction leaves a hot journal: opening the bag normally would roll it
// back, i.e. rewrite the user's recording. The load must report SQLite's error instead.
TEST(HostileInputs, HotJournalIsReportedNotRolledBack) {
  TempDir dir;
  const std::string path = small_bag(dir, "hot.db3");
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // A cache of one page makes SQLite spill changed pages into the database file before any
    // commit, so the journal holds content that the file has already lost.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN; "
                 "UPDATE messages SET data = zeroblob(900);",
                 nullptr, nullptr, nullptr);
    ::_exit(0);  // no commit, no rollback: the journal stays behind
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Without the journal the rest would prove nothing, so the test stops here.
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  // Taken after the child has died, so this snapshot already contains its half-written pages.
  const std::string before = slurp(path);
  const auto r = run_vantrel({"list", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::without_log_lines(r.err),
            "Error: Failed to parse data: attempt to write a readonly database\n");
  EXPECT_EQ(slurp(path), before);
}

TEST(HostileInputs, LoadingNeverChangesTheBag) {
  TempDir dir;
  const std::string path = small_bag(dir, "keep.db3");
  {
    BagWriter wal(dir.file("wal.db3"), {.wal = true});
    wal.add_message(wal.add_topic("/scan", "sensor_msgs/msg/LaserScan"), 5, 5);
  }
  for (const std::string& bag : {path, dir.file("wal.db3")}) {
    const std::string before = slurp(bag);
    // Modification times are compared as well, down to the nanosecond, because rewriting the same
    // bytes would pass the content check.
    struct stat st_before {};
    ::stat(bag.c_str(), &st_before);
    const auto r = run_vantrel({"analyze", bag});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st_after {};
    ::stat(bag.c_str(), &st_after);
    EXPECT_EQ(slurp(bag), before) << bag;
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  }
}

}  // namespace
}  // namespace vantrel
