// The fleet scan's output read by tools outside vantrel: DuckDB (through its Node package) and a
// Dask cluster running the per-bag scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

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
  ASSERT_EQ(scan.status, 1) << scan.err;  // one broken bag among them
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
  EXPECT_GT(want.size(), 4u);
  EXPECT_EQ(lines_of(missions_of(dask)), lines_of(want));
}

}  // namespace
}  // namespace vantrel
