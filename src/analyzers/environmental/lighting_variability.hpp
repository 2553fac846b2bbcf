#pragma once

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Reads one series only, so it is not a GapDetector.
struct LightingVariabilityDetector {
  static std::vector<RealityGapFinding> analyze(const std::vector<CameraFrame>& camera_frames);
};

}  // namespace vantrel::analyzers
