#include "analyzers/environmental/thermal_drift.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> ThermalDriftDetector::analyze(const std::vector<ThermalReading>&) { return {}; }

}  // namespace vantrel::analyzers
