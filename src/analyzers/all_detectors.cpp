/*
 * Runs a fixed table of checks over one robot's data and merges their results into one ranked
 * list. Each row ties a check's stable name to its detector and to the function that describes its
 * input, so findings and coverage come from the same rows. detect_all walks the rows, labels and
 * collects what each returns, and sorts once at the end. Row order affects the result, because the
 * sort leaves equal findings as they were collected.
 */
#include "analyzers/all_detectors.hpp"

#include <algorithm>
#include <iterator>

#include "analyzers/coordination/control_loop_stall.hpp"
#include "analyzers/environmental/lighting_variability.hpp"
#include "analyzers/environmental/thermal_drift.hpp"
#include "analyzers/physical/mechanical_degradation.hpp"
#include "analyzers/physical/structural_dynamics.hpp"
#include "analyzers/physical/thermal_effects.hpp"
#include "analyzers/sensor/detection_robustness.hpp"
#include "analyzers/sensor/optical_contamination.hpp"
#include "analyzers/system/clock_drift.hpp"

namespace vantrel::analyzers {
namespace {

// These objects live as long as the program, so the rows can hold plain pointers to them. A new
// detector needs its object here, ahead of the table that takes its address.
const MechanicalDegradationDetector k_mechanical_degradation;
const ThermalEffectsDetector k_thermal_effects;
const StructuralDynamicsDetector k_structural_dynamics;
const OpticalContaminationDetector k_optical_contamination;
const DetectionRobustnessDetector k_detection_robustness;
const LightingVariabilityDetector k_lighting_variability;
const ThermalDriftDetector k_thermal_drift;
const ClockDriftDetector k_clock_drift;
const ControlLoopStallDetector k_control_loop_stall;

const DetectorRow k_rows[] = {
    {"mechanical_degradation", "Mechanical degradation", &k_mechanical_degradation,
     &mechanical_degradation_input},
    {"thermal_effects", "Thermal effects on motors", &k_thermal_effects, &thermal_effects_input},
    {"structural_dynamics", "Structural dynamics", &k_structural_dynamics,
     &structural_dynamics_input},
    {"optical_contamination", "Optical contamination", &k_optical_contamination,
     &optical_contamination_input},
    {"detection_robustness", "Detection robustness", &k_detection_robustness,
     &detection_robustness_input},
    {"lighting_variability", "Lighting variability", &k_lighting_variability,
     &lighting_variability_input},
    {"thermal_drift", "Ambient thermal drift", &k_thermal_drift, &thermal_drift_input},
    {"clock_drift", "Clock drift", &k_clock_drift, &clock_drift_input},
    {"control_loop_stall", "Control loop stall", &k_control_loop_stall, &control_loop_stall_input},
};

}  // namespace

const std::span<const DetectorRow> k_detectors = k_rows;

// The source keeps its length but holds moved-from findings, so it must not be read afterwards or
// be the same vector as the target.
void append_findings(std::vector<RealityGapFinding>& to, std::vector<RealityGapFinding>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void order_findings(std::vector<RealityGapFinding>& findings) {
  if (findings.size() < 2) return;
  // "Comes first": higher severity, then greater confidence. A NaN confidence compares as equal
  // to everything, which is not a strict weak order, so std::stable_sort would be undefined here.
  // A stable insertion sort is defined for any comparison, and the lists are short (a few
  // findings per detector).
  const auto before = [](const RealityGapFinding& a, const RealityGapFinding& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.confidence > b.confidence;
  };
  for (std::size_t i = 1; i < findings.size(); ++i) {
    // Findings before i are already placed, and the scan stops at the first one that is not
    // strictly outranked. For High, Low, High with equal confidences, i = 2 gives j = 1, and the
    // rotation yields High, High, Low with the two High findings in collected order.
    std::size_t j = i;
    while (j > 0 && before(findings[i], findings[j - 1])) --j;
    if (j == i) continue;
    // Move findings[i] to position j, keeping the ones it passes in their order.
    std::rotate(findings.begin() + static_cast<std::ptrdiff_t>(j),
                findings.begin() + static_cast<std::ptrdiff_t>(i),
                findings.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

std::vector<RealityGapFinding> detect_all(const MissionAnalysisData& data) {
  std::vector<RealityGapFinding> findings;
  for (const DetectorRow& row : k_detectors) {
    auto found = row.detector->detect(data);
    // Labelled here because the row is at hand only until the lists are merged.
    for (RealityGapFinding& f : found) f.check = row.check;
    append_findings(findings, std::move(found));
  }
  order_findings(findings);
  return findings;
}

}  // namespace vantrel::analyzers
