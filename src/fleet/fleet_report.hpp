#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/mission_summary.hpp"

namespace vantrel::fleet {

struct ReportFilter {
  std::optional<std::int64_t> since_ns;  // missions starting at or after this time
  std::optional<std::string> robot;      // this robot's missions and findings only
  std::optional<std::int64_t> until_ns;  // missions starting before this time
  std::optional<std::string> check;      // findings of this check only
  int min_severity = 0;                  // findings this severe or worse: 0 LOW .. 3 CRITICAL
  // Missions whose path matches this shell pattern (fnmatch: `*` also matches "/").
  std::optional<std::string> path_glob;
};

// 0 for LOW, 1 MEDIUM, 2 HIGH, 3 CRITICAL; -1 for any other text. Case is ignored.
int severity_rank(const std::string& severity);

// One robot × check cell, for one day or the whole period.
struct CheckCell {
  std::string day;  // "2026-12-15" (UTC) of the missions' start, "" for the whole period
  std::string robot;
  std::string check;
  std::size_t missions = 0;  // missions with at least one such finding
  std::size_t findings = 0;
  std::string worst_severity;
};

// One finding of a severe mission, with where to look at it.
struct SevereFinding {
  std::string robot;
  std::string check;
  std::string title;
  std::string severity;
  std::optional<double> time_s;  // seconds into the mission
  std::string replay;  // `vantrel replay BAG --start-time +T --topic X`; "" without a time
};

struct SevereMission {
  std::string path;
  std::string day;
  std::string worst_severity;
  std::size_t findings = 0;
  double score = 0;                  // the findings' scores summed
  std::vector<SevereFinding> shown;  // the worst few, worst first
};

struct RobotRate {
  std::string robot;
  std::size_t missions = 0;
  std::size_t findings = 0;
  double hours = 0;
  double findings_per_hour = 0;
};

// The totals of one week (Monday to Sunday, UTC) of mission starts.
struct WeekTotal {
  std::string week;  // its Monday, "2026-11-30"
  std::size_t missions = 0;
  std::size_t findings = 0;
  std::array<std::size_t, 4> by_severity{};  // LOW, MEDIUM, HIGH, CRITICAL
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
  std::vector<WeekTotal> by_week;                             // in time order
  std::vector<SevereMission> most_severe;                     // worst first, at most 10
  std::vector<RobotRate> robots_ranked;                       // most findings per hour first
};

FleetReport build_report(const std::vector<MissionSummary>& missions, const ReportFilter& filter);

// The text report: a fleet of any size in a screenful or two (robots, the worst robot × check
// pairs, weekly totals, the most severe missions with their replay commands, every failed and
// damaged mission); `by_day` adds each day's robot × check lines.
std::string render_report_text(const FleetReport& report, bool by_day = false);
std::string render_report_json(const FleetReport& report);
// A page in the shared shell: findings per day per robot on a time axis (the ten robots with the
// most findings, the rest as "others"), a robot × check heat map coloured by worst severity with
// the mission counts as text, and the tables of the text report.
std::string render_report_html(const FleetReport& report);

}  // namespace vantrel::fleet
