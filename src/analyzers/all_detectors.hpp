#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "analyzers/coverage.hpp"
#include "analyzers/detector.hpp"
#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"

namespace vantrel::analyzers {

// One row of the detector table.
struct DetectorRow {
  std::string_view check;  // stable snake_case name, e.g. "clock_drift"
  std::string_view name;   // for people, e.g. "Clock drift"
  const GapDetector* detector = nullptr;
  // What the check reads from a robot's data (for the report's coverage).
  CheckInput (*input)(const MissionAnalysisData&) = nullptr;
};

// Every detector, in the order their findings are collected (which breaks ties in the report).
// Adding a detector is one row here.
extern const std::span<const DetectorRow> k_detectors;

// Runs every detector of `k_detectors` in order, marks each finding with its row's check, and
// orders the findings by severity, then
// confidence (see order_findings).
std::vector<RealityGapFinding> detect_all(const MissionAnalysisData& data);

// Stable sort: higher severity first, then higher confidence; NaN confidences compare equal.
void order_findings(std::vector<RealityGapFinding>& findings);

// Moves every finding of `from` to the end of `to`, keeping their order.
void append_findings(std::vector<RealityGapFinding>& to, std::vector<RealityGapFinding>&& from);

}  // namespace vantrel::analyzers
