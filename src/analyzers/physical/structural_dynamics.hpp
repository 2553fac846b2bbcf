#pragma once

#include <optional>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Looks for joints whose position keeps swinging after the velocity has come back to zero.
class StructuralDynamicsDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // A finding when, after one of the first three returns of the velocity into the band ±0.01,
  // the 20 positions from that record on vary with a standard deviation above 0.01 rad. Needs
  // 20 joint states and 3 returns; joints are not told apart. The subject is the name, in
  // `names`, of the joint that rang.
  static std::optional<RealityGapFinding> check_oscillation(
      const std::vector<JointState>& joint_states, const NameTable& names);
};

}  // namespace vantrel::analyzers
