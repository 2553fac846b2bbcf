/*
 * Runs three detectors over the same mission data and appends their findings to one list:
 * mechanical first, then thermal, then structural. Each detector is a temporary, so no state
 * passes between them.
 */
#include "analyzers/physical/mod.hpp"

#include "analyzers/physical/mechanical_degradation.hpp"
#include "analyzers/physical/thermal_effects.hpp"
#include "analyzers/physical/structural_dynamics.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> PhysicalDomainAnalyzer::analyze(const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> findings;
  append_findings(findings, MechanicalDegradationDetector{}.analyze(data));
  append_findings(findings, ThermalEffectsDetector{}.analyze(data));
  append_findings(findings, StructuralDynamicsDetector{}.analyze(data));
  return findings;
}

}  // namespace vantrel::analyzers
