#pragma once

#include <vector>

#include "analyzers/mod.hpp"

namespace vantrel::analyzers {

// Looks for a sustained ambient temperature trend at each temperature sensor.
// Reads one series only, so it is not a GapDetector.
struct ThermalDriftDetector {
  // One finding per sensor with at least 10 readings whose least-squares trend, times the
  // sensor's time span, changes the temperature by 5 °C or more (Medium from 10 °C), sensors in
  // the order of their first reading.
  static std::vector<RealityGapFinding> analyze(
      const std::vector<ThermalReading>& thermal_readings);
};

}  // namespace vantrel::analyzers
