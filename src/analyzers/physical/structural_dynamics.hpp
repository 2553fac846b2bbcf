#pragma once

#include <optional>
#include <vector>

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Looks for joints whose position keeps swinging after the velocity has come back to zero.
class StructuralDynamicsDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> analyze(const MissionAnalysisData& data) const override;

  // A finding when, after one of the first three returns of the velocity into the band ±0.01,
  // the 20 positions from that record on vary with a standard deviation above 0.01 rad. Needs
  // 20 joint states and 3 returns; joints are not told apart.
  static std::optional<RealityGapFinding> analyze_oscillation(
      const std::vector<JointState>& joint_states);
};

}  // namespace vantrel::analyzers
