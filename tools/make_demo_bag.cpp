// Writes the demo mission bag: a fleet of two robots driving a loop for 90 seconds, one of them
// showing every effect the gap detectors look for and one healthy (see demo_fleet.hpp). Every
// payload is a real CDR message of its topic's type, so `--decode` shows real values.
//
//   make_demo_bag OUT.db3 [SECONDS [SEED]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "demo_fleet.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.db3 [SECONDS [SEED]]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 90.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "make_demo_bag: SECONDS must be a positive number\n");
    return 2;
  }
  try {
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42;
    const std::size_t written = vantrel::tools::demo_fleet::write(argv[1], seconds, seed);
    std::printf("Wrote %zu messages to %s\n", written, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_bag: %s\n", e.what());
    return 1;
  }
  return 0;
}
