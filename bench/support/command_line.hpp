#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

// The command line of a benchmark that runs the vantrel binary on bags it generates:
// `NAME VANTREL_BINARY WORK_DIR [--messages N] [--runs N]`.
struct BinaryBenchArgs {
  std::string binary, dir;
  std::uint64_t messages = 0;
  int runs = 0;
};

// The arguments, or nothing after printing the usage line (the caller exits with 2).
inline std::optional<BinaryBenchArgs> parse_binary_bench_args(int argc, char** argv,
                                                              std::uint64_t messages, int runs) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VANTREL_BINARY WORK_DIR [--messages N] [--runs N]\n", argv[0]);
    return std::nullopt;
  }
  BinaryBenchArgs out{argv[1], argv[2], messages, runs};
  for (int i = 3; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--messages") out.messages = std::strtoull(argv[++i], nullptr, 10);
    if (a == "--runs") out.runs = std::atoi(argv[++i]);
  }
  return out;
}

// `NAME VANTREL_BINARY [--missions N] [--benchmark_...]`: the binary and the mission count are
// taken out of `argv`, which keeps its first entry and the Google Benchmark options. False after
// printing the usage line (the caller exits with 2).
inline bool take_missions_bench_args(int& argc, char**& argv, std::vector<char*>& rest,
                                     std::string& binary, std::size_t& missions) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VANTREL_BINARY [--missions N] [--benchmark_...]\n", argv[0]);
    return false;
  }
  binary = argv[1];
  rest = {argv[0]};
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--missions" && i + 1 < argc) {
      missions = std::strtoull(argv[++i], nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  return true;
}

}  // namespace vantrel::bench
