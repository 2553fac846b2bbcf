// `vantrel fleet scan` of one generated folder with -j 1 and -j 2: the throughput ratio of two
// worker processes to one (the target is at least 1.7 on two cores).
//
//   fleet_scan_bench VANTREL_BINARY [--missions 40] [--benchmark_...]
// The folder (demo missions of four seeds, 30 s each) is written once to $TMPDIR.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "demo_fleet.hpp"
#include "support/command_line.hpp"
#include "support/process.hpp"
#include "support/ratio_reporter.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::string g_binary;
std::size_t g_missions = 40;
vantrel::bench::ScratchPath g_folder("vantrel_fleet_scan_bench");

const std::string& fleet_folder() {
  return g_folder.made_by([](const std::string& path) {
    fs::create_directories(path);
    for (std::size_t seed = 0; seed < 4; ++seed) {
      vantrel::tools::demo_fleet::write(path + "/seed" + std::to_string(seed) + ".db3", 30.0,
                                        seed + 1);
    }
    for (std::size_t k = 4; k < g_missions; ++k) {
      fs::copy_file(path + "/seed" + std::to_string(k % 4) + ".db3",
                    path + "/mission" + std::to_string(k) + ".db3");
    }
  });
}

// CPU seconds of every child process waited for so far (the scans and, through them, their
// workers).
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds per mission of each run, by -j: equal figures mean the workers do not get in each
// other's way, whatever else the machine is running.
std::map<long, double> g_cpu_per_mission;

void BM_FleetScan(benchmark::State& state) {
  const std::string folder = fleet_folder();
  const std::string jsonl = folder + ".jsonl";
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    const auto run = vantrel::bench::run_command(
        g_binary,
        {"fleet", "scan", folder, "--jsonl", jsonl, "-j", std::to_string(state.range(0))});
    if (!run.ok) state.SkipWithError("fleet scan failed");
  }
  const double cpu =
      (children_cpu_seconds() - cpu_before) / static_cast<double>(g_missions * state.iterations());
  g_cpu_per_mission[state.range(0)] = cpu;
  state.counters["cpu_s/mission"] = cpu;
  state.counters["missions/s"] = benchmark::Counter(
      static_cast<double>(g_missions * state.iterations()), benchmark::Counter::kIsRate);
  fs::remove(jsonl);
}
BENCHMARK(BM_FleetScan)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  if (!vantrel::bench::take_missions_bench_args(argc, argv, rest, g_binary, g_missions)) return 2;
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const auto* one = reporter.find("BM_FleetScan/1/iterations:3/real_time");
  const auto* two = reporter.find("BM_FleetScan/2/iterations:3/real_time");
  if (one == nullptr || two == nullptr) return 1;
  std::printf(
      "\nfleet scan of %zu missions on %u cores: -j 2 runs at %.2fx the throughput of -j 1 "
      "(target >= 1.7)\n",
      g_missions, std::thread::hardware_concurrency(), one->real_seconds / two->real_seconds);
  return 0;
}
