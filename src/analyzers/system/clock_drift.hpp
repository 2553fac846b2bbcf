#pragma once

#include <optional>
#include <span>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// Timing faults that a simulation with one perfect clock never shows: a sensor whose message
// interval drifts, and time stamps that step backwards in the recorded stream. Reads only
// `message_timestamps`. Appends the drift finding, then the reversal finding.
class ClockDriftDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // The sensor with the largest drift above 500 ppm ("{sensor} Clock Drift", High); nothing
  // with fewer than 20 records or when no sensor drifts that much. Sensors are visited in the
  // order of their first record, so on equal drift the earliest sensor wins. Sensor ids are
  // names in `names`.
  static std::optional<RealityGapFinding> check_sensor_timing(
      std::span<const MessageTimestamp> records, const NameTable& names);

  // Adjacent records, whatever their sensor, whose time goes backwards ("Timestamp Reversal",
  // Critical); nothing when the times never decrease.
  static std::optional<RealityGapFinding> check_timestamp_reversals(
      std::span<const MessageTimestamp> records, const NameTable& names);

  // The signed drift of one sensor's message interval in parts per million, from its time
  // stamps in recording order: the relative change of the interval from the first to the last
  // sample, positive when the intervals lengthen. `median_interval_sec` is the median of the
  // sensor's intervals that lie strictly between 0 and 1 s. 0 when it cannot be estimated.
  static float estimate_drift_ppm(std::span<const float> times, float median_interval_sec);
};

}  // namespace vantrel::analyzers
