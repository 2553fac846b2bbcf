#include "analyzers/physical/thermal_effects.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> ThermalEffectsDetector::analyze(const MissionAnalysisData&) const { return {}; }

}  // namespace vantrel::analyzers
