/*
 * Joins the findings of two detectors into one list, lighting before thermal, and hands each
 * detector just the series it works on.
 */
#include "analyzers/environmental/mod.hpp"

#include "analyzers/environmental/lighting_variability.hpp"
#include "analyzers/environmental/thermal_drift.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> EnvironmentalDomainAnalyzer::analyze(const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> findings;
  append_findings(findings, LightingVariabilityDetector::analyze(data.camera_frames));
  append_findings(findings, ThermalDriftDetector::analyze(data.thermal_readings));
  return findings;
}

}  // namespace vantrel::analyzers
