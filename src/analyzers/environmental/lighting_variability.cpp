#include "analyzers/environmental/lighting_variability.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> LightingVariabilityDetector::analyze(const std::vector<CameraFrame>&) { return {}; }

}  // namespace vantrel::analyzers
