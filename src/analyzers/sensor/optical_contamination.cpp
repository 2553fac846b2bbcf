#include "analyzers/sensor/optical_contamination.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> OpticalContaminationDetector::analyze(const MissionAnalysisData&) const { return {}; }

}  // namespace vantrel::analyzers
