#pragma once

#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Reports when the control command stream stopped for at least ten times its median interval
// ("Control Loop Stall", Coordination). Reads the command times of `control_messages`, of all
// targets together, in any order, and `duration_seconds`; NaN times sort last and form no
// interval. Returns zero or one finding.
class ControlLoopStallDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;
};

}  // namespace vantrel::analyzers
