/*
 * Runs the sensor-domain detectors on one mission and joins their findings in a fixed order,
 * optical contamination first and detection robustness second.
 */
#include "analyzers/sensor/mod.hpp"

#include "analyzers/sensor/optical_contamination.hpp"
#include "analyzers/sensor/detection_robustness.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> SensorDomainAnalyzer::analyze(const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> findings;
  append_findings(findings, OpticalContaminationDetector{}.analyze(data));
  append_findings(findings, DetectionRobustnessAnalyzer{}.analyze(data));
  return findings;
}

}  // namespace vantrel::analyzers
