#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/mission_summary.hpp"

namespace vantrel::fleet {

struct ReportFilter {
  std::optional<std::int64_t> since_ns;  // missions starting at or after this time
  std::optional<std::string> robot;      // this robot's missions and findings only
};

// One robot × check cell, for one day or the whole period.
struct CheckCell {
  std::string day;  // "2026-12-15" (UTC) of the missions' start, "" for the whole period
  std::string robot;
  std::string check;
  std::size_t missions = 0;  // missions with at least one such finding
  std::size_t findings = 0;
  std::string worst_severity;
};

struct SevereMission {
  std::string path;
  std::string day;
  std::string worst_severity;
  std::size_t findings = 0;
  double score = 0;  // the findings' scores summed
};

struct RobotRate {
  std::string robot;
  std::size_t missions = 0;
  std::size_t findings = 0;
  double hours = 0;
  double findings_per_hour = 0;
};

// What `fleet report` says about the missions of an index.
struct FleetReport {
  std::size_t missions = 0;  // after the filter, the failed ones always
  std::size_t analysed = 0;
  std::vector<std::pair<std::string, std::string>> failures;  // path, error: always listed
  std::vector<std::pair<std::string, std::string>> damaged;   // path, warning: always listed
  std::vector<std::string> days;                              // sorted
  std::vector<std::string> robots;                            // sorted
  std::vector<std::string> checks;                            // sorted
  std::vector<CheckCell> by_day;                              // day, robot, check order
  std::vector<CheckCell> robot_check;                         // robot, check order
  std::vector<SevereMission> most_severe;                     // worst first, at most 10
  std::vector<RobotRate> robots_ranked;                       // most findings per hour first
};

FleetReport build_report(const std::vector<MissionSummary>& missions, const ReportFilter& filter);

std::string render_report_text(const FleetReport& report);
std::string render_report_json(const FleetReport& report);
// A standalone page: the tables, an SVG chart of findings per day per robot and an SVG heat map
// of robot × check.
std::string render_report_html(const FleetReport& report);

}  // namespace vantrel::fleet
