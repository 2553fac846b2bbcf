#pragma once

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

class StructuralDynamicsDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> analyze(const MissionAnalysisData& data) const override;
};

}  // namespace vantrel::analyzers
