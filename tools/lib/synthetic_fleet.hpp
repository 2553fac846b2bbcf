#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::tools::synthetic_fleet {

// The shape of a made-up fleet: many missions without a single bag behind them.
struct Shape {
  std::size_t missions = 10'000;
  std::size_t robots = 40;
  std::size_t days = 90;  // the missions start over this many days up to 2026-12-01
  std::size_t failed = 10;
  std::size_t damaged = 5;
  std::uint64_t seed = 7;
};

// Writes the JSON Lines `fleet scan --jsonl` would have written for such a fleet ("amr-00" to
// robots in their own folders, up to four findings a mission of every check and severity, each at
// a time into its mission), for `fleet import`: a fleet of any size in seconds. The same shape
// always gives the same lines.
void write_jsonl(const std::string& path, const Shape& shape);

}  // namespace vantrel::tools::synthetic_fleet
