#include "analyzers/system/clock_drift.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> ClockDriftDetector::analyze(const MissionAnalysisData&) const { return {}; }

}  // namespace vantrel::analyzers
