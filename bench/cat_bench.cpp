// `vantrel cat` streams: its peak memory must not grow with the bag. Runs `cat` (no decoding,
// output to /dev/null) on two generated bags, one ten times the other, and `analyze` on the larger
// as the baseline it is compared with. Prints the peaks and the ratio large ÷ small; the target is
// a flat peak (no more than 64 MiB at any size).
//
//   cat_bench VANTREL_BINARY WORK_DIR [--messages 10000000] [--runs 3]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_bag.hpp"
#include "support/command_line.hpp"
#include "support/process.hpp"
#include "support/timing.hpp"

namespace {

using vantrel::bench::median;
using vantrel::bench::run_command;

std::string bag_for(const std::string& dir, std::uint64_t messages) {
  return vantrel::tools::cached_bench_bag(dir + "/cat_" + std::to_string(messages) + ".db3",
                                          {.messages = messages, .payload_scale = 0.01});
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = vantrel::bench::parse_binary_bench_args(argc, argv, 10'000'000, 3);
  if (!args) return 2;
  const std::string& binary = args->binary;
  const std::string& dir = args->dir;
  const std::uint64_t messages = args->messages;
  const int runs = args->runs;
  std::filesystem::create_directories(dir);
  const std::string small = bag_for(dir, messages / 10);
  const std::string large = bag_for(dir, messages);
  long peak_small = 0, peak_large = 0, peak_analyze = 0;
  std::vector<double> cat_seconds, analyze_seconds;
  for (int r = 0; r < runs; ++r) {
    const auto s = run_command(binary, {"cat", "-q", small});
    const auto l = run_command(binary, {"cat", "-q", large});
    const auto a = run_command(binary, {"analyze", "-q", large});
    if (!s.ok || !l.ok || !a.ok) {
      std::printf("a run failed\n");
      return 1;
    }
    peak_small = std::max(peak_small, s.peak_kib);
    peak_large = std::max(peak_large, l.peak_kib);
    peak_analyze = std::max(peak_analyze, a.peak_kib);
    cat_seconds.push_back(l.seconds);
    analyze_seconds.push_back(a.seconds);
  }
  std::printf(
      "| messages | cat peak MiB (1/10) | cat peak MiB | peak ratio | analyze peak MiB | cat s | "
      "analyze s |\n|---|---|---|---|---|---|---|\n");
  std::printf("| %llu | %.1f | %.1f | %.2f | %.1f | %.2f | %.2f |\n",
              static_cast<unsigned long long>(messages), peak_small / 1024.0, peak_large / 1024.0,
              static_cast<double>(peak_large) / static_cast<double>(std::max(peak_small, 1L)),
              peak_analyze / 1024.0, median(cat_seconds), median(analyze_seconds));
  return 0;
}
