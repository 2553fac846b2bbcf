#pragma once

#include <optional>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// One answered command: when it was sent and how long its joint took to report, both in seconds.
struct ResponseSample {
  float command_time = 0;
  float delay = 0;
};

// Looks for actuators that answer more and more slowly, and for wheels whose forward and backward
// speeds differ (uneven wear). Reports the response-time finding before the wheel-slip finding.
class MechanicalDegradationDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // A finding when the delay between a command and its joint's next state grows by more than
  // 0.05 s per second of mission; none with fewer than 10 answered commands.
  static std::optional<RealityGapFinding> check_response_time_trend(
      const std::vector<ControlMessage>& control_messages,
      const std::vector<JointState>& joint_states);

  // A finding when the mean forward and mean backward wheel speeds differ by more than 20 % of
  // the forward mean; none without motion samples or without readings in both directions.
  static std::optional<RealityGapFinding> check_wheel_slip(
      const std::vector<WheelReading>& wheel_readings,
      const std::vector<MotionSample>& motion_samples);

  // The answered commands, targets in the order of their first command and each target's
  // commands in input order. A command is answered by the first joint state, in input order, of
  // the same name at or after its time (NaN never matches), when that state follows it by more
  // than 0 and less than 1 s. O((commands + states) log states).
  static std::vector<ResponseSample> collect_response_samples(
      const std::vector<ControlMessage>& control_messages,
      const std::vector<JointState>& joint_states);
};

}  // namespace vantrel::analyzers
