#pragma once

#include <optional>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Looks for motors that lost efficiency while the robot got hot.
class ThermalEffectsDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // A finding when the efficiency derived from the mean load of the last ten motor readings is
  // more than 5 % below that of the first ten while the hottest reading exceeds 50 °C; none when
  // any of the three series is empty.
  static std::optional<RealityGapFinding> check_motor_efficiency(
      const std::vector<MotorReading>& motor_readings, const std::vector<JointState>& joint_states,
      const std::vector<ThermalReading>& thermal_readings);
};

}  // namespace vantrel::analyzers
