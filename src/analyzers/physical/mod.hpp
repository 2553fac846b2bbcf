#pragma once

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Runs the physical detectors in their fixed order and keeps their findings as they are.
class PhysicalDomainAnalyzer final : public GapDetector {
 public:
  std::vector<RealityGapFinding> analyze(const MissionAnalysisData& data) const override;
};

}  // namespace vantrel::analyzers
