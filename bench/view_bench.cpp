// `vantrel view` reads the bag once and keeps what the page shows to its budgets, so its memory
// must stay flat in the bag's size: the target is no more than 64 MiB above `analyze
// --detect-gaps` on the same bag (the same reading and detection, without the page). Writes the
// page of two generated bags, one ten times the other, with `--detect-gaps`, and prints the peaks
// of `view` and `analyze`, their difference and ratio, and the page's size.
//
//   view_bench VANTREL_BINARY WORK_DIR [--messages 10000000] [--runs 3]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_bag.hpp"
#include "support/command_line.hpp"
#include "support/process.hpp"

int main(int argc, char** argv) {
  const auto args = vantrel::bench::parse_binary_bench_args(argc, argv, 10'000'000, 3);
  if (!args) return 2;
  std::filesystem::create_directories(args->dir);
  std::printf(
      "| messages | analyze --detect-gaps peak MiB | view --detect-gaps peak MiB | "
      "view − analyze MiB | view ÷ analyze | page MB |\n|---|---|---|---|---|---|\n");
  for (const std::uint64_t messages : {args->messages / 10, args->messages}) {
    // The same bags as the `cat` benchmark, so a full bench run generates them once.
    const std::string bag =
        vantrel::tools::cached_bench_bag(args->dir + "/cat_" + std::to_string(messages) + ".db3",
                                         {.messages = messages, .payload_scale = 0.01});
    const std::string page = args->dir + "/view_" + std::to_string(messages) + ".html";
    const auto peaks = vantrel::bench::alternate_peaks(
        args->runs, "analyze",
        [&] {
          return vantrel::bench::run_command(args->binary, {"analyze", "-q", bag, "--detect-gaps"});
        },
        "view",
        [&] {
          return vantrel::bench::run_command(
              args->binary, {"view", "-q", bag, "--detect-gaps", "--output", page});
        });
    if (!peaks) return 1;
    const long peak_analyze = peaks->first_kib, peak_view = peaks->second_kib;
    std::error_code error;
    const auto page_bytes = std::filesystem::file_size(page, error);
    std::printf("| %llu | %.1f | %.1f | %.1f | %.2f | %.1f |\n",
                static_cast<unsigned long long>(messages), peak_analyze / 1024.0,
                peak_view / 1024.0, (peak_view - peak_analyze) / 1024.0,
                static_cast<double>(peak_view) / static_cast<double>(std::max(peak_analyze, 1L)),
                error ? 0.0 : static_cast<double>(page_bytes) / 1e6);
  }
  return 0;
}
