// The replay screen holds every message of the recording in its timeline index, so its memory
// grows with the bag; the target is no more than 24 bytes per message above `analyze` on the same
// bag. Runs `analyze` and the replay screen (on a pseudo-terminal, quit with `q` once drawn) on a
// generated bag and prints both peaks and the difference per message.
//
//   replay_memory_bench VANTREL_BINARY WORK_DIR [--messages 10000000] [--runs 3]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_bag.hpp"
#include "support/command_line.hpp"
#include "support/process.hpp"

int main(int argc, char** argv) {
  const auto args = vantrel::bench::parse_binary_bench_args(argc, argv, 10'000'000, 3);
  if (!args) return 2;
  std::filesystem::create_directories(args->dir);
  // The same bags as the `cat` benchmark, so a full bench run generates them once.
  const std::string bag = vantrel::tools::cached_bench_bag(
      args->dir + "/cat_" + std::to_string(args->messages) + ".db3",
      {.messages = args->messages, .payload_scale = 0.01});
  const auto peaks = vantrel::bench::alternate_peaks(
      args->runs, "analyze",
      [&] { return vantrel::bench::run_command(args->binary, {"analyze", "-q", bag}); }, "replay",
      [&] { return vantrel::bench::run_on_terminal(args->binary, {"replay", "-q", bag}, "q"); });
  if (!peaks) return 1;
  const long peak_analyze = peaks->first_kib, peak_replay = peaks->second_kib;
  const double per_message = static_cast<double>(peak_replay - peak_analyze) * 1024.0 /
                             static_cast<double>(std::max<std::uint64_t>(args->messages, 1));
  std::printf(
      "| messages | analyze peak MiB | replay peak MiB | replay − analyze, bytes per message |\n"
      "|---|---|---|---|\n| %llu | %.1f | %.1f | %.1f |\n",
      static_cast<unsigned long long>(args->messages), peak_analyze / 1024.0,
      peak_replay / 1024.0, per_message);
  return 0;
}
