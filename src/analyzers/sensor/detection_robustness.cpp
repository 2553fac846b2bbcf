#include "analyzers/sensor/detection_robustness.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> DetectionRobustnessAnalyzer::analyze(const MissionAnalysisData&) const { return {}; }

}  // namespace vantrel::analyzers
