// `vantrel fleet report` on an index of 10,000 missions (90 days, 40 robots, about 20,000
// findings) in its three formats, against a bare SQLite read of every row of the same index: what
// the report costs beyond reading its data (the target is a report under a second).
//
//   fleet_report_bench VANTREL_BINARY [--missions 10000] [--benchmark_...]
// The index is imported once, from made-up JSON Lines, into $TMPDIR.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/command_line.hpp"
#include "support/process.hpp"
#include "support/ratio_reporter.hpp"
#include "support/scratch.hpp"
#include "synthetic_fleet.hpp"

namespace {

namespace fs = std::filesystem;

std::string g_binary;
std::size_t g_missions = 10'000;
vantrel::bench::ScratchPath g_folder("vantrel_fleet_report_bench");

const std::string& index_path() {
  static std::string index;
  const std::string& folder = g_folder.made_by([](const std::string& path) {
    fs::create_directories(path);
    vantrel::tools::synthetic_fleet::Shape shape;
    shape.missions = g_missions;
    vantrel::tools::synthetic_fleet::write_jsonl(path + "/part.jsonl", shape);
    const auto run = vantrel::bench::run_command(
        g_binary, {"fleet", "import", path + "/part.jsonl", "--index", path + "/fleet.db"});
    if (!run.ok) std::fprintf(stderr, "fleet import failed\n");
  });
  index = folder + "/fleet.db";
  return index;
}

// Every column of every row of the three tables: the least any report of them has to do.
bool read_every_row(const std::string& index) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  std::size_t bytes = 0;
  for (const char* sql : {"SELECT * FROM missions ORDER BY path", "SELECT * FROM coverage",
                          "SELECT * FROM findings"}) {
    sqlite3_stmt* q = nullptr;
    ok = ok && sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(q) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(q); ++c) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(q, c));
      }
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  benchmark::DoNotOptimize(bytes);
  return ok;
}

void BM_BareSqliteRead(benchmark::State& state) {
  const std::string index = index_path();
  for (auto _ : state) {
    // In a process of its own, as the report runs, so both pay a start.
    const auto run = vantrel::bench::run_forked([&] { return read_every_row(index); });
    if (!run.ok) state.SkipWithError("the bare read failed");
  }
}
BENCHMARK(BM_BareSqliteRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FleetReport(benchmark::State& state, const char* format) {
  const std::string index = index_path();
  const std::string out = (fs::path(index).parent_path() / "report.").string() + format;
  for (auto _ : state) {
    const auto run = vantrel::bench::run_command(
        g_binary, {"fleet", "report", "--index", index, "--format", format, "--output", out});
    if (!run.ok) state.SkipWithError("fleet report failed");
  }
}
BENCHMARK_CAPTURE(BM_FleetReport, text, "text")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FleetReport, html, "html")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  if (!vantrel::bench::take_missions_bench_args(argc, argv, rest, g_binary, g_missions)) return 2;
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const auto* bare = reporter.find("BM_BareSqliteRead/iterations:5/real_time");
  const auto* text = reporter.find("BM_FleetReport/text/iterations:5/real_time");
  const auto* html = reporter.find("BM_FleetReport/html/iterations:5/real_time");
  if (bare == nullptr || text == nullptr || html == nullptr) return 1;
  std::printf(
      "\nfleet report of %zu missions: text %.0f ms, HTML %.0f ms; %.1fx and %.1fx a bare SQLite "
      "read of every row (%.0f ms) (target: under a second)\n",
      g_missions, text->real_seconds * 1e3, html->real_seconds * 1e3,
      text->real_seconds / bare->real_seconds, html->real_seconds / bare->real_seconds,
      bare->real_seconds * 1e3);
  return 0;
}
