// Gap detection against decoding, and decoding against the bare reading of every payload, on the
// demo fleet's recording (two robots, 15 minutes by default: 348 k messages, 200 MB of payloads,
// 18 k camera frames). Runs the three alternately in one run, prints medians, the two ratios, the
// core count and the load of the machine.
//
//   demo_speed_bench VANTREL_BINARY WORK_DIR [--seconds 900] [--runs 3]

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_fleet.hpp"
#include "support/process.hpp"
#include "support/timing.hpp"

namespace {

using vantrel::bench::Clock;
using vantrel::bench::median;

// The floor: every payload blob read with the bare SQLite C API, nothing kept.
double blob_read_floor(const std::string& path) {
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT topic_id, timestamp, data FROM messages", -1, &stmt, nullptr);
  volatile std::uint64_t sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 2));
    const int size = sqlite3_column_bytes(stmt, 2);
    sink = sink + static_cast<std::uint64_t>(size) + (size > 0 ? blob[size - 1] : 0) +
           static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return vantrel::bench::seconds_since(start);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

// Where a ratio stands against what it must and should reach.
const char* verdict(double ratio, double must, double aim) {
  return ratio <= aim ? "aim met" : ratio <= must ? "must met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VANTREL_BINARY WORK_DIR [--seconds S] [--runs N]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1], dir = argv[2];
  double seconds = 900;
  int runs = 3;
  for (int i = 3; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[++i]);
    if (a == "--runs") runs = std::atoi(argv[++i]);
  }
  std::filesystem::create_directories(dir);
  const std::string bag = dir + "/demo_" + std::to_string(static_cast<long>(seconds)) + "s.db3";
  if (!std::filesystem::exists(bag)) {
    std::fprintf(stderr, "generating %s ...\n", bag.c_str());
    const std::string partial = bag + ".partial";
    std::filesystem::remove(partial);
    vantrel::tools::demo_fleet::write(partial, seconds, 42);
    std::filesystem::rename(partial, bag);
  }

  std::printf("demo bag of %g s, %u cores, load average before: %s\n", seconds,
              std::thread::hardware_concurrency(), load_average().c_str());
  std::vector<double> floor, decode, gaps;
  bool ok = true;
  for (int r = 0; r < runs; ++r) {
    floor.push_back(blob_read_floor(bag));
    const auto d = vantrel::bench::run_command(binary, {"analyze", "--decode", bag});
    const auto g =
        vantrel::bench::run_command(binary, {"analyze", "--detect-gaps", "--decode", bag});
    ok = ok && d.ok && g.ok;
    decode.push_back(d.seconds);
    gaps.push_back(g.seconds);
  }
  if (!ok) {
    std::printf("an analyze run failed\n");
    return 1;
  }
  const double f = median(floor), d = median(decode), g = median(gaps);
  std::printf("| reading | median of %d, s |\n|---|---|\n", runs);
  std::printf("| every payload blob, bare SQLite | %.3f |\n", f);
  std::printf("| analyze --decode | %.3f |\n", d);
  std::printf("| analyze --detect-gaps --decode | %.3f |\n", g);
  std::printf(
      "analyze --detect-gaps --decode / analyze --decode: %.2fx (must <= 2.5x, aim <= 2.0x: %s)\n",
      g / d, verdict(g / d, 2.5, 2.0));
  std::printf("analyze --decode / blob-read floor: %.2fx (must <= 2.5x, aim <= 2.0x: %s)\n", d / f,
              verdict(d / f, 2.5, 2.0));
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
