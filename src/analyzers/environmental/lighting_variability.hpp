#pragma once

#include <vector>

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Looks at how much each camera's frame entropy varied, as a sign of real lighting changes.
// Reads one series only, so it is not a GapDetector.
struct LightingVariabilityDetector {
  // One finding per camera with at least 20 entropy values whose population standard deviation
  // exceeds 0.5 (Medium above 0.75, High above 1.5), cameras in the order of their first frame.
  static std::vector<RealityGapFinding> analyze(const std::vector<CameraFrame>& camera_frames);
};

}  // namespace vantrel::analyzers
