/*
 * Writes a file of made-up mission summaries, one JSON object per line, to stand in for the
 * history of a robot fleet. All variation comes from one seeded generator, so the same shape gives
 * the same missions. Since each draw advances that generator, adding, removing or reordering draws
 * changes everything after them.
 */
#include "synthetic_fleet.hpp"

#include <fmt/format.h>

#include <fstream>
#include <vector>

#include "analyzers/all_detectors.hpp"
#include "fleet/mission_summary.hpp"

namespace vantrel::tools::synthetic_fleet {
namespace {

constexpr std::int64_t k_day_ns = 86'400'000'000'000;
constexpr std::int64_t k_dec_1_ns = 1'796'083'200'000'000'000;  // 2026-12-01T00:00:00Z

// splitmix64: a fixed sequence for a seed, the same on every machine.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

}  // namespace

void write_jsonl(const std::string& path, const Shape& shape) {
  Random random{shape.seed};
  std::vector<std::string> checks;
  for (const auto& row : analyzers::k_detectors) checks.emplace_back(row.check);
  // Repeated entries act as weights: of seven equal draws three are LOW, two MEDIUM, and HIGH and
  // CRITICAL one each.
  const char* severities[] = {"LOW", "LOW", "LOW", "MEDIUM", "MEDIUM", "HIGH", "CRITICAL"};
  const std::vector<std::string> topics = {"/cmd_vel", "/imu", "/joint_states", "/camera/image_raw",
                                           "/battery/temperature"};
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < shape.missions; ++i) {
    const std::string robot = fmt::format("amr-{:02}", i % shape.robots);
    const std::size_t day = random.below(shape.days);
    // Day 0 lies shape.days before 1 December and the last day is 30 November. Starts fall within
    // the first 20 hours of a day and missions last under an hour, so none crosses midnight.
    const std::int64_t start = k_dec_1_ns - static_cast<std::int64_t>(shape.days - day) * k_day_ns +
                               static_cast<std::int64_t>(random.below(20 * 3600)) * 1'000'000'000;
    fleet::MissionSummary m;
    m.identity.path = fmt::format("/data/{}/{}/run_{:05}.db3", robot, day, i);
    m.identity.size = 1'000'000 + i;
    m.identity.mtime_ns = start;
    m.identity.fingerprint = fmt::format("{:016x}", random.next());
    m.storage = "sqlite3";
    // The first missions are the failed ones and the damaged ones come next: with 2 failed and 3
    // damaged, 0 and 1 fail and 2 to 4 are damaged. A failed mission has no times, topics or
    // findings, while a damaged one gets them like any other.
    if (i < shape.failed) {
      m.error = "cannot read " + m.identity.path + ": Permission denied";
      out << fleet::to_json_line(m) << "\n";
      continue;
    }
    if (i < shape.failed + shape.damaged) {
      m.warning = "recording damaged at byte 4096: 1,105 of 18,756 messages salvaged";
    }
    m.start_ns = start;
    m.duration_s = 600 + static_cast<double>(random.below(3000));
    m.message_count = 50'000 + random.below(50'000);
    m.robots = {robot};
    m.topics = topics;
    const std::size_t findings = random.below(5);
    for (std::size_t k = 0; k < findings; ++k) {
      fleet::FindingRow f;
      f.robot = robot;
      f.check = checks[random.below(checks.size())];
      f.title = "Synthetic " + f.check;
      f.severity = severities[random.below(std::size(severities))];
      f.confidence = 0.5 + static_cast<double>(random.below(50)) / 100;
      f.score = static_cast<double>(random.below(100)) / 100;
      // Drawn in tenths of a second, so a finding falls inside its mission: 600 s allows 0 to
      // 599.9.
      f.time_s =
          static_cast<double>(random.below(static_cast<std::size_t>(m.duration_s) * 10)) / 10;
      f.subject = f.check == "control_loop_stall" ? "/cmd_vel" : "";
      f.description = "made up for a fleet of " + std::to_string(shape.missions);
      m.findings.push_back(std::move(f));
    }
    out << fleet::to_json_line(m) << "\n";
  }
}

}  // namespace vantrel::tools::synthetic_fleet
