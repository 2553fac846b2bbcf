/*
 * Fits a temperature trend to each sensor's readings and reports the sensors where that trend adds
 * up to a large enough change. detect groups the readings by sensor, and check_sensor puts one
 * group in time order, splits it into the two parallel series the slope needs and multiplies the
 * slope by the time covered. The sign of the drift is kept in the text, evidence and metrics, but
 * plays no part in the threshold or the severity.
 */
#include "analyzers/environmental/thermal_drift.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_min_readings = 10;
constexpr float k_drift_threshold_c = 5.0f;
constexpr float k_medium_threshold_c = 10.0f;
constexpr float k_sec_per_min = 60.0f;

// The title follows the sensor's name.
constexpr FindingText k_drift_text{
    .domain = RealityDomain::Environmental,
    .category = "Ambient Temperature Drift",
    .title = "Thermal Drift",
    .sim_recreation =
        "Model ambient temperature as a slowly-varying signal (e.g. a mission-length ramp or "
        "diurnal curve) instead of a fixed constant.",
    .remediation =
        "If thermal-sensitive behavior (battery derating, sensor calibration) was tuned only "
        "against constant-temperature sim data, validate against the observed real drift range.",
};

// One decimal with the sign always written: "+7.0", "-7.0".
std::string signed_fixed_1(float value) {
  std::string text = core::format_fixed(value, 1);
  // Decided by the sign bit of the value and not by the rounded text: 0.0 gets a plus, -0.0 does
  // not, and NaN is left without a sign.
  if (!std::isnan(value) && !std::signbit(value)) text.insert(0, "+");
  return text;
}

std::optional<RealityGapFinding> check_sensor(const std::vector<const ThermalReading*>& group,
                                              const NameTable& names) {
  if (group.size() < k_min_readings) return std::nullopt;
  // Sorting the (time, temperature) values themselves keeps the sort in contiguous memory.
  std::vector<std::pair<float, float>> samples;
  samples.reserve(group.size());
  for (const ThermalReading* r : group) samples.emplace_back(r->timestamp, r->temperature);
  // The span and the finding's timestamp are read from the first and last elements, so the samples
  // must be in time order before they are split.
  samples =
      stats::sorted_by_time(samples, [](const std::pair<float, float>& s) { return s.first; });
  std::vector<float> times, temperatures;
  times.reserve(samples.size());
  temperatures.reserve(samples.size());
  for (const auto& [time, temperature] : samples) {
    times.push_back(time);
    temperatures.push_back(temperature);
  }
  const float slope = stats::slope(times, temperatures);
  const float span = times.back() - times.front();
  // Readings that all share one time have no trend over time. The negated test also stops a NaN
  // span.
  if (!(span > 0.0f)) return std::nullopt;
  // The change along the fitted trend, not the last reading minus the first, so a single odd
  // reading at either end weighs less. A slope of 0.01 °C/s over 700 s gives +7.0 °C, which is
  // Low, and a rate of 0.6 °C/min.
  const float drift = slope * span;
  if (std::fabs(drift) < k_drift_threshold_c) return std::nullopt;
  const float rate = slope * k_sec_per_min;

  const std::string& sensor = names[group.front()->sensor_id];
  // Judged on the size alone: a fall of 12 °C is Medium just like a rise of 12 °C.
  const Severity severity =
      std::fabs(drift) >= k_medium_threshold_c ? Severity::Medium : Severity::Low;
  RealityGapFinding f = make_subject_finding(
      k_drift_text, sensor, severity, 0.65f, 0.6f,
      "Ambient temperature at '" + sensor + "' drifted " + signed_fixed_1(drift) +
          "\u00b0C over the " + core::format_duration(span) + " mission (" +
          core::format_significant(rate, 3) +
          "\u00b0C/min sustained trend) \u2014 consistent with real weather, sun "
          "exposure, or HVAC cycling that a fixed-temperature simulation wouldn't "
          "reproduce.");
  // The evidence value is the signed drift, not a temperature that was read, and it is stamped
  // with the latest sample's time.
  f.evidence.push_back({sensor + "_temperature_c", drift, times.back(), 0.65f});
  f.metrics[sensor + "_drift_c"] = drift;
  f.metrics[sensor + "_drift_c_per_min"] = rate;
  f.timestamp = times.back();
  f.subject = sensor;
  return f;
}

}  // namespace

std::vector<RealityGapFinding> ThermalDriftDetector::detect(const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  const auto sensors = stats::group_in_first_seen_order(
      data.thermal_readings, [](const ThermalReading& r) { return r.sensor_id; });
  for (const auto& group : sensors) {
    if (auto f = check_sensor(group, data.names)) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace vantrel::analyzers
