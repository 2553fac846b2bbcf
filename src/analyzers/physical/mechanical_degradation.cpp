#include "analyzers/physical/mechanical_degradation.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> MechanicalDegradationDetector::analyze(const MissionAnalysisData&) const { return {}; }

}  // namespace vantrel::analyzers
