#include "analyzers/coordination/control_loop_stall.hpp"

namespace vantrel::analyzers {

std::vector<RealityGapFinding> ControlLoopStallDetector::analyze(const std::vector<ControlMessage>&, float) { return {}; }

}  // namespace vantrel::analyzers
