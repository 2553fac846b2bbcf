#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vantrel::report {

// How one topic's messages spread over the mission.
struct TopicRates {
  std::string name, type, robot;
  std::uint64_t count = 0;
  std::optional<double> mean_hz;  // as `info` shows it: (count − 1) / (last − first)
  double current_hz = 0;          // over the last sparkline bucket of the mission
  std::vector<double> rate_hz;    // messages per second in each bucket of the mission
  double longest_gap_s = 0;       // the longest time between two of its messages
};

// One robot's totals over its topics.
struct RobotTotals {
  std::string robot;
  std::size_t topics = 0;
  std::uint64_t messages = 0;
};

struct MissionRates {
  std::int64_t start_ns = 0, end_ns = 0;
  std::vector<TopicRates> topics;   // by name
  std::vector<RobotTotals> robots;  // in order of first topic
};

// The rates of every topic of the bag at `path`, the mission cut into `buckets` equal spans for
// the rate over time. Reads the bag twice without payloads; fails like `bag::summarize_bag`.
core::Result<MissionRates> compute_mission_rates(const std::string& path, std::size_t buckets = 60);

}  // namespace vantrel::report
