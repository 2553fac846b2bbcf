// Compares `vantrel compare A B` with the two `vantrel analyze` runs it replaces, on two generated
// bags of the same size (different seeds), run by run, alternating. Prints the medians and the
// ratio compare ÷ (analyze A + analyze B); the target is at most 1.2.
//
//   compare_bench VANTREL_BINARY WORK_DIR [--messages 1000000] [--runs 5]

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

std::string bag_for(const std::string& dir, std::uint64_t messages, std::uint64_t seed) {
  return vantrel::tools::cached_bench_bag(
      dir + "/compare_" + std::to_string(messages) + "_seed" + std::to_string(seed) + ".db3",
      {.messages = messages, .payload_scale = 0.01, .seed = seed});
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = vantrel::bench::parse_binary_bench_args(argc, argv, 1'000'000, 5);
  if (!args) return 2;
  const std::string& binary = args->binary;
  const std::string& dir = args->dir;
  const std::uint64_t messages = args->messages;
  const int runs = args->runs;
  std::filesystem::create_directories(dir);
  const std::string a = bag_for(dir, messages, 7);
  const std::string b = bag_for(dir, messages, 8);

  std::vector<double> analyze_a, analyze_b, compare;
  long peak_analyze = 0, peak_compare = 0;
  bool failed = false;
  for (int r = 0; r < runs; ++r) {
    const auto ra = run_command(binary, {"analyze", a});
    const auto rb = run_command(binary, {"analyze", b});
    const auto rc = run_command(binary, {"compare", a, b});
    failed = failed || !ra.ok || !rb.ok || !rc.ok;
    analyze_a.push_back(ra.seconds);
    analyze_b.push_back(rb.seconds);
    compare.push_back(rc.seconds);
    peak_analyze = std::max({peak_analyze, ra.peak_kib, rb.peak_kib});
    peak_compare = std::max(peak_compare, rc.peak_kib);
  }
  if (failed) {
    std::printf("a run failed\n");
    return 1;
  }
  const double two = median(analyze_a) + median(analyze_b);
  std::printf(
      "| messages per bag | analyze A s | analyze B s | compare A B s | ratio | "
      "analyze peak MiB | compare peak MiB |\n|---|---|---|---|---|---|---|\n");
  std::printf("| %llu | %.3f | %.3f | %.3f | %.2f | %.1f | %.1f |\n",
              static_cast<unsigned long long>(messages), median(analyze_a), median(analyze_b),
              median(compare), median(compare) / two, peak_analyze / 1024.0, peak_compare / 1024.0);
  return 0;
}
