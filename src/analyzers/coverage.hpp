#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analyzers/mission_data.hpp"

namespace vantrel::analyzers {

// What one check read from one robot's data: the series it was fed and how many samples, or why
// it had nothing to examine.
struct CheckInput {
  std::string series;  // e.g. "4 topics"; empty when the check had nothing
  std::size_t samples = 0;
  std::string unit;    // what a sample is, e.g. "message times"
  std::string reason;  // why nothing was examined, or what was left out; empty otherwise
};

// One row of a report's coverage: one check on one robot.
struct CheckCoverage {
  std::string robot_id;
  std::string check;  // the detector row's stable name
  std::string name;   // the detector row's name for people
  CheckInput input;
};

// The inputs of each detector row (see `k_detectors`).
CheckInput mechanical_degradation_input(const MissionAnalysisData& data);
CheckInput thermal_effects_input(const MissionAnalysisData& data);
CheckInput structural_dynamics_input(const MissionAnalysisData& data);
CheckInput optical_contamination_input(const MissionAnalysisData& data);
CheckInput detection_robustness_input(const MissionAnalysisData& data);
CheckInput lighting_variability_input(const MissionAnalysisData& data);
CheckInput thermal_drift_input(const MissionAnalysisData& data);
CheckInput clock_drift_input(const MissionAnalysisData& data);
CheckInput control_loop_stall_input(const MissionAnalysisData& data);

// Every check of `k_detectors` on this robot, in table order.
std::vector<CheckCoverage> coverage_of(const MissionAnalysisData& data);

// "1 topic", "4 topics".
std::string count_of(std::size_t n, const std::string& singular, const std::string& plural);

}  // namespace vantrel::analyzers
