#include "analyzers/physical/structural_dynamics.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> StructuralDynamicsDetector::analyze(const MissionAnalysisData&) const { return {}; }

}  // namespace vantrel::analyzers
