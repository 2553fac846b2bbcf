#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Looks for motors that lost efficiency while the robot got hot. With one temperature sensor all
// motors are taken together; with several, each motor (a joint with effort) is checked against the
// sensor whose id names it, else the robot's hottest, and the title names the motor.
class ThermalEffectsDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // A finding when the efficiency derived from the mean load of the last ten motor readings is
  // more than 5 % below that of the first ten while the hottest reading exceeds 50 °C; none when
  // any of the three series is empty.
  static std::optional<RealityGapFinding> check_motor_efficiency(
      const std::vector<MotorReading>& motor_readings, const std::vector<JointState>& joint_states,
      const std::vector<ThermalReading>& thermal_readings);

  // The efficiency the check reads from a motor's load: 1 at no load, falling linearly to 0 at
  // full load and staying there.
  static float efficiency_at_load(float load);

  // The first of `sensors` whose id contains the motor's name, else its name without a
  // "_joint" ending; empty when none does.
  static std::string_view paired_sensor(std::string_view motor,
                                        const std::vector<std::string_view>& sensors);
};

}  // namespace vantrel::analyzers
