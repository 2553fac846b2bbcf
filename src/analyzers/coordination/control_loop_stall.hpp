#pragma once

#include <vector>

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Reports when the control command stream stopped for at least ten times its median interval
// ("Control Loop Stall", Coordination). Reads only the command times, of all targets together,
// in any order; NaN times sort last and form no interval. Reads one series only, so it is not a
// GapDetector. Returns zero or one finding.
struct ControlLoopStallDetector {
  static std::vector<RealityGapFinding> analyze(const std::vector<ControlMessage>& control_messages, float duration_seconds);
};

}  // namespace vantrel::analyzers
