#pragma once

#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Looks for a sustained ambient temperature trend at each temperature sensor. Reads only
// `thermal_readings`. One finding per sensor with at least 10 readings whose least-squares trend,
// times the sensor's time span, changes the temperature by 5 °C or more (Medium from 10 °C),
// sensors in the order of their first reading.
class ThermalDriftDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;
};

}  // namespace vantrel::analyzers
