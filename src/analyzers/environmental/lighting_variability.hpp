#pragma once

#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Looks at how much each camera's frame entropy varied, as a sign of real lighting changes.
// Reads only `camera_frames`. One finding per camera with at least 20 entropy values whose
// population standard deviation exceeds 0.5 (Medium above 0.75, High above 1.5), cameras in the
// order of their first frame.
class LightingVariabilityDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;
};

}  // namespace vantrel::analyzers
