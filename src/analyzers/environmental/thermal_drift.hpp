#pragma once

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Reads one series only, so it is not a GapDetector.
struct ThermalDriftDetector {
  static std::vector<RealityGapFinding> analyze(const std::vector<ThermalReading>& thermal_readings);
};

}  // namespace vantrel::analyzers
