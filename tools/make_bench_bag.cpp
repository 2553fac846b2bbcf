// Writes a benchmark bag: make_bench_bag OUT.db3 MESSAGES [PAYLOAD_SCALE] [--many-topics]
// [--out-of-order]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_bag.hpp"

// Fills a BenchBagSpec from the command line, passes it to write_bench_bag and prints the
// requested count beside the returned one, exiting with 2 on too few arguments and 1 on an
// exception.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s OUT.db3 MESSAGES [PAYLOAD_SCALE] [--many-topics] [--out-of-order]\n",
                 argv[0]);
    return 2;
  }
  vantrel::tools::BenchBagSpec schema;
  schema.messages = std::strtoull(argv[2], nullptr, 10);
  // Flags and scale may come in any order: `out.db3 1000 --many-topics 2` sets many_topics, then
  // payload_scale to 2.0.
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--many-topics") {
      schema.many_topics = true;
    } else if (a == "--out-of-order") {
      schema.out_of_order = true;
    } else {
      schema.payload_scale = std::atof(a.c_str());
    }
  }
  try {
    const auto recognised = vantrel::tools::write_bench_bag(argv[1], schema);
    // %llu needs exactly unsigned long long, which a 64-bit count type need not be.
    std::printf("%llu messages, %llu recognised\n",
                static_cast<unsigned long long>(schema.messages),
                static_cast<unsigned long long>(recognised));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_bag: %s\n", e.what());
    return 1;
  }
  return 0;
}
