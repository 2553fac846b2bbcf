#pragma once

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Reads one series only, so it is not a GapDetector.
struct ControlLoopStallDetector {
  static std::vector<RealityGapFinding> analyze(const std::vector<ControlMessage>& control_messages, float duration_seconds);
};

}  // namespace vantrel::analyzers
