// Writes the demo mission bag: a fleet of two robots driving a loop for 90 seconds, one of them
// showing every effect the gap detectors look for and one healthy (see demo_fleet.hpp). Every
// payload is a real message of its topic's type, so `--decode` shows real values.
//
//   make_demo_bag [--format db3|ros1] OUT [SECONDS [SEED]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "demo_fleet.hpp"

namespace {

constexpr const char* k_usage =
    "usage: make_demo_bag [--format db3|ros1] OUT [SECONDS [SEED]]\n"
    "  Writes the demo fleet mission (two robots, SECONDS long, 90 by default) to OUT:\n"
    "  a rosbag2 .db3 file, or with --format ros1 a ROS 1 bag with lz4 chunks.\n";

}  // namespace

int main(int argc, char** argv) {
  using vantrel::tools::demo_fleet::Format;
  Format format = Format::Db3;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(k_usage, stdout);
      return 0;
    }
    if (arg == "--format") {
      const std::string_view value = i + 1 < argc ? argv[++i] : "";
      if (value != "db3" && value != "ros1") {
        std::fprintf(stderr, "make_demo_bag: --format takes db3 or ros1\n%s", k_usage);
        return 2;
      }
      format = value == "ros1" ? Format::Ros1 : Format::Db3;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      std::fprintf(stderr, "make_demo_bag: unknown option %s\n%s", argv[i], k_usage);
      return 2;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.empty() || positional.size() > 3) {
    std::fputs(k_usage, stderr);
    return 2;
  }
  const double seconds = positional.size() > 1 ? std::atof(positional[1]) : 90.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "make_demo_bag: SECONDS must be a positive number\n");
    return 2;
  }
  try {
    const std::uint64_t seed =
        positional.size() > 2 ? std::strtoull(positional[2], nullptr, 10) : 42;
    const std::size_t written =
        vantrel::tools::demo_fleet::write(positional[0], seconds, seed, format);
    std::printf("Wrote %zu messages to %s\n", written, positional[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_bag: %s\n", e.what());
    return 1;
  }
  return 0;
}
