#include "analyzers/physical/thermal_effects.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_window = 10;
constexpr float k_full_load = 50.0f;
constexpr float k_decline_floor = 0.01f;
constexpr float k_decline_threshold = 0.05f;
constexpr float k_temperature_threshold_c = 50.0f;

constexpr FindingText k_efficiency_text{
    .domain = RealityDomain::Physical,
    .category = "Thermal Effects",
    .title = "Motor Efficiency Degradation",
    .sim_recreation =
        "Model temperature-dependent efficiency: \u03b7(T) = \u03b7\u2080 * (1 - 0.005 * (T - "
        "25)). "
        "Run Gazebo with ambient temperature increasing over mission.",
    .remediation =
        "1. Ensure adequate ventilation/cooling of motor drivers. 2. Reduce continuous motor load "
        "during mission. 3. Consider more efficient gearing or motor selection.",
};

// 1 at no load, falling linearly to 0 at full load and staying there; a NaN operand of the
// clamps is skipped.
float efficiency(float mean_load) {
  return std::fmax(1.0f - std::fmin(mean_load / k_full_load, 1.0f), 0.0f);
}

float mean_load(const std::vector<MotorReading>& readings, std::size_t first, std::size_t count) {
  float sum = 0.0f;
  for (std::size_t i = first; i < first + count; ++i) sum += readings[i].load;
  return sum / static_cast<float>(count);
}

}  // namespace

std::optional<RealityGapFinding> ThermalEffectsDetector::check_motor_efficiency(
    const std::vector<MotorReading>& motor_readings, const std::vector<JointState>& joint_states,
    const std::vector<ThermalReading>& thermal_readings) {
  if (motor_readings.empty() || joint_states.empty() || thermal_readings.empty()) {
    return std::nullopt;
  }
  const std::size_t n = motor_readings.size();
  const std::size_t k = std::min(k_window, n);
  const float initial = efficiency(mean_load(motor_readings, 0, k));
  const float final_ = efficiency(mean_load(motor_readings, n - k, k));
  const float decline = (initial - final_) / std::fmax(initial, k_decline_floor);

  float peak = thermal_readings.front().temperature;
  for (const ThermalReading& r : thermal_readings) peak = std::fmax(peak, r.temperature);

  if (!(decline > k_decline_threshold && peak > k_temperature_threshold_c)) return std::nullopt;

  const float decline_pct = decline * 100.0f;
  const float last_thermal_time = thermal_readings.back().timestamp;
  RealityGapFinding f = make_finding(
      k_efficiency_text, Severity::Medium, 0.78f, 0.7f,
      "Motor efficiency declined " + core::format_fixed(decline_pct, 1) +
          "% as temperature rose to " + core::format_fixed(peak, 1) +
          "\u00b0C. Likely cause: thermal throttling or increased electrical resistance.");
  f.evidence.push_back({"motor_efficiency", final_, motor_readings.back().timestamp, 0.8f});
  f.evidence.push_back({"temperature_c", peak, last_thermal_time, 0.9f});
  f.metrics["efficiency_decline_pct"] = decline_pct;
  f.metrics["peak_temperature_c"] = peak;
  f.metrics["initial_efficiency"] = initial;
  f.metrics["final_efficiency"] = final_;
  f.timestamp = last_thermal_time;
  return f;
}

std::vector<RealityGapFinding> ThermalEffectsDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  if (auto f =
          check_motor_efficiency(data.motor_readings, data.joint_states, data.thermal_readings)) {
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace vantrel::analyzers
