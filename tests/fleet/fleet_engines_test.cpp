// The fleet scan's output read by tools outside vantrel: DuckDB (through its Node package) and a
// Dask cluster running the per-bag scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "demo_fleet.hpp"
#include "fleet/fleet_index.hpp"
#include "support/fixtures.hpp"
#include "support/fleet_folder.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::run_shell;
using testing::run_vantrel;
using testing::shell_quote;
using testing::TempDir;

using testing::lines_of;
using testing::missions_of;

// The outside engines check what our output means to them; the scans they rest on run under the
// sanitizers in the FleetScan tests already, several times slower, so they are left out there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif

TEST(FleetEngines, JsonLinesLoadIntoDuckDbWithTheExpectedRows) {
  if (k_sanitized) GTEST_SKIP() << "not under the sanitizers (the FleetScan tests are)";
  if (!testing::on_path("node")) GTEST_SKIP() << "node is not installed";
  const fs::path package = fs::path(VANTREL_SOURCE_DIR) / "tests" / "duckdb";
  if (!fs::is_directory(package / "node_modules") &&
      // `npm install` rather than `npm ci`: the lock holds only this platform's native binding,
      // which `npm ci` refuses as out of step with the package's optional ones.
      run_shell("cd " + shell_quote(package.string()) + " && npm install --no-audit --no-fund", 300)
              .status != 0) {
    GTEST_SKIP() << "could not install @duckdb/node-api (is the npm registry reachable?)";
  }
  TempDir dir;
  const auto made = testing::write_fleet_folder(dir.path() / "fleet", 20);
  const std::string jsonl = dir.file("missions.jsonl");
  const auto scan = run_vantrel({"fleet", "scan", dir.file("fleet"), "--jsonl", jsonl});
  ASSERT_EQ(scan.status, 3) << scan.err;  // one broken bag among them
  std::size_t findings = 0, planted = 0, failed = 0;
  {
    std::ifstream in(jsonl);
    std::string line;
    while (std::getline(in, line)) {
      auto m = fleet::from_json_line(line);
      ASSERT_TRUE(m) << m.error().message();
      failed += m.value().error ? 1 : 0;
      findings += m.value().findings.size();
      for (const auto& f : m.value().findings) planted += f.robot == testing::k_planted_robot;
    }
  }
  ASSERT_GT(planted, 0u);
  const auto loaded =
      run_program({"node", (package / "load_jsonl.js").string(), jsonl}, {.timeout_seconds = 120});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  const auto counts = nlohmann::json::parse(loaded.out);
  EXPECT_EQ(counts["missions"], made.missions);
  EXPECT_EQ(counts["failed"], failed);
  EXPECT_EQ(counts["findings"], findings);
  EXPECT_EQ(counts["planted"], planted);
}

// The Dask driver maps the per-bag scan over a LocalCluster of two worker processes; its index
// must hold what `fleet scan -j 2` records for the same bags.
TEST(FleetEngines, DaskDriverRecordsWhatTheLocalScanRecords) {
  if (k_sanitized) GTEST_SKIP() << "not under the sanitizers (the FleetScan tests are)";
  const std::string python = "/usr/bin/python3";
  if (run_program({python, "-c", "import dask.distributed"}).status != 0) {
    GTEST_SKIP() << "Dask is not installed for " << python
                 << " (apt-get install python3-dask python3-distributed)";
  }
  TempDir dir;
  const fs::path bags = dir.path() / "bags";
  fs::create_directories(bags);
  if (fs::is_directory(testing::recorded_bags())) {
    for (const auto& entry : fs::directory_iterator(testing::recorded_bags())) {
      if (!entry.is_directory() || entry.path().filename() == "msg_definitions") continue;
      const std::string copy = testing::copy_recorded(entry.path().filename().string(), dir);
      fs::rename(copy, bags / entry.path().filename());
    }
  } else {
    std::cout << "no recorded bags at " << testing::recorded_bags() << "; generated bags only\n";
  }
  testing::write_fleet_folder(bags / "generated", 4);

  const std::string local = dir.file("local.db"), dask = dir.file("dask.db");
  const auto scan = run_vantrel({"fleet", "scan", bags.string(), "--index", local, "-j", "2"},
                                {"NO_COLOR=1"}, "", 300);
  ASSERT_FALSE(scan.timed_out);
  const auto driven = run_program(
      {python, (fs::path(VANTREL_SOURCE_DIR) / "contrib" / "dask" / "fleet_scan.py").string(),
       bags.string(), "--index", dask, "--workers", "2", "--vantrel", VANTREL_BINARY},
      {.timeout_seconds = 300});
  ASSERT_FALSE(driven.timed_out);
  EXPECT_EQ(driven.status, scan.status) << driven.err;
  const auto want = missions_of(local);
  EXPECT_GE(want.size(), 4u);  // the generated ones at least
  EXPECT_EQ(lines_of(missions_of(dask)), lines_of(want));
}

// A worker that prints nothing costs its mission, recorded as failed, not the others; a rerun
// analyses only what the index does not hold (here the failed mission, now read whole).
TEST(FleetEngines, DaskDriverRecordsASilentWorkerAsFailedAndARerunSkipsTheIndexed) {
  if (k_sanitized) GTEST_SKIP() << "not under the sanitizers (the FleetScan tests are)";
  const std::string python = "/usr/bin/python3";
  if (run_program({python, "-c", "import dask.distributed"}).status != 0) {
    GTEST_SKIP() << "Dask is not installed for " << python;
  }
  TempDir dir;
  const fs::path bags = dir.path() / "bags";
  fs::create_directories(bags);
  for (int k = 0; k < 5; ++k) {
    tools::demo_fleet::write((bags / ("m00" + std::to_string(k) + ".db3")).string(), 6, 10 + k);
  }
  tools::demo_fleet::write((bags / "silent.db3").string(), 6, 20);
  // The worker of silent.db3 dies without a word, as an out-of-memory kill leaves it.
  const std::string wrapper = dir.file("vantrel-wrapper");
  std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *silent.db3*\" --jsonl\"*) exit 9;; esac\n"
                         << "exec " << shell_quote(VANTREL_BINARY) << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const std::string driver =
      (fs::path(VANTREL_SOURCE_DIR) / "contrib" / "dask" / "fleet_scan.py").string();
  const std::string index = dir.file("dask.db");
  const auto first = run_program(
      {python, driver, bags.string(), "--index", index, "--workers", "2", "--vantrel", wrapper},
      {.timeout_seconds = 300});
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(first.status, 3) << first.err;
  auto missions = missions_of(index);
  ASSERT_EQ(missions.size(), 6u) << first.err;
  std::size_t failed = 0;
  for (const auto& m : missions) {
    if (!m.error) continue;
    ++failed;
    EXPECT_EQ(fs::path(m.identity.path).filename(), "silent.db3");
    EXPECT_NE(m.error->find("status 9 and no result"), std::string::npos) << *m.error;
  }
  EXPECT_EQ(failed, 1u);

  const auto rerun = run_program(
      {python, driver, bags.string(), "--index", index, "--workers", "1", "--vantrel",
       VANTREL_BINARY},
      {.timeout_seconds = 300});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_NE(rerun.err.find("Dask fleet scan: 1 missions, 0 failed"), std::string::npos)
      << rerun.err;
  missions = missions_of(index);
  ASSERT_EQ(missions.size(), 6u);
  for (const auto& m : missions) EXPECT_FALSE(m.error) << m.identity.path;
  const auto third = run_program({python, driver, bags.string(), "--index", index, "--vantrel",
                                  VANTREL_BINARY},
                                 {.timeout_seconds = 300});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.err.find("every bag is in the index already"), std::string::npos) << third.err;
}

}  // namespace
}  // namespace vantrel
