#include "fleet/fleet_scan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fleet/fleet_index.hpp"
#include "support/fleet_folder.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::run_vantrel;
using testing::TempDir;

using testing::lines_of;
using testing::missions_of;

// Missions in the index, read as another program would while a scan writes it.
int recorded_count(const std::string& index) {
  sqlite3* db = nullptr;
  int count = 0;
  if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM missions", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      count = sqlite3_column_int(q, 0);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return count;
}

std::size_t failed_count(const std::vector<fleet::MissionSummary>& missions) {
  std::size_t n = 0;
  for (const auto& m : missions) n += m.error ? 1 : 0;
  return n;
}

// The fleet of a day: every good mission is analysed, every broken one recorded with its error,
// the report names the planted robot first, a second scan does nothing, and a scan killed
// midway then run again leaves the same index as one that was never interrupted.
TEST(FleetScan, ScansAFleetFolderResumesAfterSigkillAndNamesThePlantedRobot) {
  // A day of 200 missions: every kind of mission is there several times. Under AddressSanitizer
  // each worker runs several times slower, and 40 missions hold every kind just as well.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t k_missions = 40;
#else
  constexpr std::size_t k_missions = 200;
#endif
  TempDir dir;
  const fs::path folder = dir.path() / "fleet";
  const auto made = testing::write_fleet_folder(folder, k_missions);
  ASSERT_EQ(made.missions, k_missions);
  const std::string a = dir.file("a.db"), b = dir.file("b.db");

  const auto first = run_vantrel({"fleet", "scan", folder.string(), "--index", a, "-j", "2"},
                                 {"NO_COLOR=1"}, "", 600);
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(first.status, 3) << first.err;  // the broken bags
  for (const auto& broken : made.broken) {
    EXPECT_NE(first.err.find("Failed: " + broken + ": "), std::string::npos) << first.err;
  }
  const auto missions = missions_of(a);
  ASSERT_EQ(missions.size(), k_missions);
  std::size_t with_findings = 0;
  for (const auto& m : missions) {
    const bool broken =
        std::find(made.broken.begin(), made.broken.end(), m.identity.path) != made.broken.end();
    if (broken) {
      EXPECT_TRUE(m.error && !m.error->empty()) << m.identity.path;
      continue;
    }
    const bool truncated = std::find(made.truncated.begin(), made.truncated.end(),
                                     m.identity.path) != made.truncated.end();
    if (!truncated) {
      EXPECT_FALSE(m.error) << m.identity.path << ": " << *m.error;
      EXPECT_FALSE(m.robots.empty()) << m.identity.path;
      EXPECT_GT(m.message_count, 0u);
    }
    with_findings += m.findings.empty() ? 0 : 1;
  }
  EXPECT_GE(with_findings, made.planted);
  EXPECT_NE(first.out.find(fmt::format("Fleet scan: {} missions, {} analysed, 0 already in the "
                                       "index, {} failed",
                                       k_missions, k_missions, failed_count(missions))),
            std::string::npos)
      << first.out;

  // Nothing changed: nothing to do.
  const auto again = run_vantrel({"fleet", "scan", folder.string(), "--index", a, "-j", "2"});
  EXPECT_NE(again.out.find(fmt::format("Fleet scan: {} missions, 0 analysed, {} already in the "
                                       "index",
                                       k_missions, k_missions)),
            std::string::npos)
      << again.out;
  EXPECT_EQ(lines_of(missions_of(a)), lines_of(missions));

  // Killed midway (no chance to clean up), then scanned again.
  std::vector<std::string> args = {VANTREL_BINARY, "fleet", "scan", folder.string(),
                                   "--index",      b,       "-j",   "2"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (recorded_count(b) < static_cast<int>(k_missions / 3) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const int interrupted = recorded_count(b);
  EXPECT_GE(interrupted, static_cast<int>(k_missions / 3));
  EXPECT_LT(interrupted, static_cast<int>(k_missions));
  const auto resumed = run_vantrel({"fleet", "scan", folder.string(), "--index", b, "-j", "2"},
                                   {"NO_COLOR=1"}, "", 600);
  EXPECT_EQ(resumed.status, 3);
  EXPECT_NE(resumed.out.find(fmt::format("already in the index")), std::string::npos);
  EXPECT_EQ(lines_of(missions_of(b)), lines_of(missions));

  // The report names the planted robot first, by findings per hour of recording.
  const auto report = run_vantrel({"fleet", "report", "--index", a, "--format", "json"});
  ASSERT_EQ(report.status, 0) << report.err;
  const auto j = nlohmann::json::parse(report.out);
  EXPECT_EQ(j["missions"], k_missions);
  EXPECT_EQ(j["failed"], failed_count(missions));
  ASSERT_FALSE(j["robots"].empty());
  EXPECT_EQ(j["robots"][0]["robot"], testing::k_planted_robot);
  EXPECT_EQ(j["robots"][0]["missions"], made.planted);
  const auto text = run_vantrel({"fleet", "report", "--index", a, "--robot", "amr-07"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Robots by findings per hour of recording:\n  amr-07 "),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("amr-01"), std::string::npos) << text.out;
}

// Slices of a sharded scan, each written as JSON Lines, merge into the index a whole scan
// writes; importing a part again adds nothing; two scans at once make the same index too.
TEST(FleetScan, ShardedPartsImportIntoTheIndexOfOneScanAndOnlyOnce) {
  TempDir dir;
  const fs::path folder = dir.path() / "fleet";
  testing::write_fleet_folder(folder, 20);
  const std::string whole = dir.file("whole.db"), merged = dir.file("merged.db");
  const auto scan = run_vantrel({"fleet", "scan", folder.string(), "--index", whole});
  ASSERT_EQ(scan.status, 3) << scan.err;
  std::vector<std::string> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(dir.file("part" + std::to_string(i) + ".jsonl"));
    const auto r = run_vantrel({"fleet", "scan", folder.string(), "--shard",
                                std::to_string(i) + "/3", "--jsonl", parts.back(), "-j", "1"});
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
  }
  std::vector<std::string> args = {"fleet", "import"};
  args.insert(args.end(), parts.begin(), parts.end());
  args.insert(args.end(), {"--index", merged});
  const auto imported = run_vantrel(args);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "Fleet import: 20 missions read, 20 recorded, 0 already in the index\n");
  const auto twice = run_vantrel(args);
  EXPECT_EQ(twice.out, "Fleet import: 20 missions read, 0 recorded, 20 already in the index\n");
  EXPECT_EQ(lines_of(missions_of(merged)), lines_of(missions_of(whole)));

  // Two scans filling one index at once wait for each other and lose nothing.
  const std::string shared = dir.file("shared.db");
  const std::string scan_command = testing::shell_quote(VANTREL_BINARY) + " fleet scan " +
                                   testing::shell_quote(folder.string()) + " --index " +
                                   testing::shell_quote(shared) + " -j 1 >/dev/null 2>&1";
  const auto both = testing::run_shell(scan_command + " & " + scan_command + "; wait", 300);
  ASSERT_FALSE(both.timed_out);
  EXPECT_EQ(lines_of(missions_of(shared)), lines_of(missions_of(whole)));
}

// A worker that never finishes is stopped at the time limit and its mission recorded as failed;
// the scan goes on.
TEST(FleetScan, AWorkerPastTheTimeLimitIsStoppedAndRecordedAsFailed) {
  TempDir dir;
  const std::string hanging = dir.file("hanging-worker");
  {
    std::ofstream script(hanging);
    script << "#!/bin/sh\nexec sleep 300\n";
  }
  fs::permissions(hanging, fs::perms::owner_all);
  std::ofstream(dir.file("one.db3")) << "any bytes: the worker never reads them";
  fleet::ScanOptions options;
  options.paths = {dir.file("one.db3")};
  options.jsonl = dir.file("out.jsonl");
  options.timeout_s = 1;
  options.worker_program = hanging;
  std::ostringstream lines, progress;
  const auto outcome = fleet::run_scan(options, lines, progress, false);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome.value().failures.size(), 1u);
  EXPECT_EQ(outcome.value().failures[0].second, "analysis stopped after 1 s (--timeout)");
}

TEST(FleetScan, UsageErrorsEndWithStatusTwo) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"fleet", "scan", dir.path().string()},  // neither --index nor --jsonl
      {"fleet", "scan", dir.path().string(), "--index", dir.file("i.db"), "--shard", "3/3"},
      {"fleet", "scan", dir.path().string(), "--index", dir.file("i.db"), "-j", "0"},
      {"fleet", "report", "--index", dir.file("i.db"), "--format", "xml"},
      {"fleet", "report", "--index", dir.file("i.db"), "--since", "yesterday"},
      {"fleet", "report", "--index", dir.file("i.db"), "--until", "2026-13-01"},
      {"fleet", "report", "--index", dir.file("i.db"), "--min-severity", "severe"},
      {"fleet", "report", "--index", dir.file("i.db"), "--check", "nosuch"},
      {"fleet", "scan", dir.path().string(), "--jsonl", dir.file("a.jsonl"), "--prune"},
      {"fleet"},
  };
  for (const auto& args : cases) {
    const auto r = run_vantrel(args);
    EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
  }
}

}  // namespace
}  // namespace vantrel
