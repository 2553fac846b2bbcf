/*
 * Turns motor load into an efficiency figure and reports motors whose figure drops between the
 * start and the end of the mission while a temperature sensor runs hot. The numeric work is in
 * check_motor_efficiency, which takes whatever series it is given; detect decides which ones. With
 * at most one sensor the whole motor series goes in once. With several, each motor's readings are
 * copied out and joined with those of one sensor, found by name or else by highest peak. Joint
 * states only gate the check: they must not be empty, but their values are not read.
 */
#include "analyzers/physical/thermal_effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "analyzers/stats.hpp"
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
  // A mean load of 10 gives 0.8, and one of 60 is clamped to 0. For a NaN load fmin returns 1, so
  // the result is 0 and not NaN.
  return std::fmax(1.0f - std::fmin(mean_load / k_full_load, 1.0f), 0.0f);
}

// Needs a count above zero and a range inside the readings. The caller ensures both by returning
// early on an empty series and capping the window at its length.
float mean_load(const std::vector<MotorReading>& readings, std::size_t first, std::size_t count) {
  float sum = 0.0f;
  for (std::size_t i = first; i < first + count; ++i) sum += readings[i].load;
  return sum / static_cast<float>(count);
}

}  // namespace

float ThermalEffectsDetector::efficiency_at_load(float load) { return efficiency(load); }

std::optional<RealityGapFinding> ThermalEffectsDetector::check_motor_efficiency(
    const std::vector<MotorReading>& motor_readings, const std::vector<JointState>& joint_states,
    const std::vector<ThermalReading>& thermal_readings) {
  if (motor_readings.empty() || joint_states.empty() || thermal_readings.empty()) {
    return std::nullopt;
  }
  const std::size_t n = motor_readings.size();
  // With fewer than 20 readings the two windows overlap: 15 readings compare 0 to 9 with 5 to 14.
  // With ten or fewer both windows are the whole series, so the decline is 0 and nothing is
  // reported.
  const std::size_t k = std::min(k_window, n);
  const float initial = efficiency(mean_load(motor_readings, 0, k));
  const float final_ = efficiency(mean_load(motor_readings, n - k, k));
  // A fall from 0.8 to 0.72 is a decline of 0.1, relative to the start. The floor keeps the
  // divisor above zero when the first window is already at full load.
  const float decline = (initial - final_) / std::fmax(initial, k_decline_floor);

  float peak = thermal_readings.front().temperature;
  // fmax skips NaN, so the peak is NaN only if every reading is, and then the comparison below
  // fails and no finding is made.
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
  // This is the time of the last temperature reading, not of the peak.
  f.timestamp = last_thermal_time;
  return f;
}

std::string_view ThermalEffectsDetector::paired_sensor(
    std::string_view motor, const std::vector<std::string_view>& sensors) {
  // "left_wheel_joint" is named by ".../left_wheel_joint/..." and by "left_wheel_motor".
  std::string_view stem = motor;
  if (stem.ends_with("_joint")) stem.remove_suffix(6);
  // The full name is tried on every sensor before the stem is. For "left_wheel_joint", a sensor
  // "a/left_wheel_joint/b" therefore wins over an earlier "left_wheel_motor".
  for (std::string_view sensor : sensors) {
    if (sensor.find(motor) != std::string_view::npos) return sensor;
  }
  // A motor called just "_joint" leaves an empty stem, which find would report as present in every
  // sensor name.
  if (stem.empty()) return {};
  for (std::string_view sensor : sensors) {
    if (sensor.find(stem) != std::string_view::npos) return sensor;
  }
  return {};
}

std::vector<RealityGapFinding> ThermalEffectsDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  const auto sensors = stats::group_in_first_seen_order(
      data.thermal_readings, [](const ThermalReading& r) { return r.sensor_id; });
  const auto motors = stats::group_in_first_seen_order(
      data.motor_readings, [](const MotorReading& r) { return r.motor_id; });
  if (sensors.size() <= 1) {
    // One temperature sensor: all motors against it, as they come.
    if (auto f =
            check_motor_efficiency(data.motor_readings, data.joint_states, data.thermal_readings)) {
      for (const auto& m : motors) {
        f->subject += (f->subject.empty() ? "" : ", ") + data.names[m.front()->motor_id];
      }
      // A finding needs at least one temperature reading, so a sensor group exists here even
      // though this branch is also entered with no sensors.
      f->subject += " (temperature: " + data.names[sensors.front().front()->sensor_id] + ")";
      out.push_back(std::move(*f));
    }
    return out;
  }
  // Several sensors: each motor against the sensor that names it, else the robot's hottest, so a
  // hot motor is told apart from a cool one.
  std::vector<std::string_view> names;
  std::size_t hottest = 0;
  // Starting at minus infinity lets readings below zero count. NaN never compares greater, and on
  // a tie the earlier sensor stays.
  float hottest_peak = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    // Entry i here belongs to sensor group i; the index computed from std::find further down
    // relies on that.
    names.push_back(data.names[sensors[i].front()->sensor_id]);
    for (const ThermalReading* r : sensors[i]) {
      if (r->temperature > hottest_peak) {
        hottest_peak = r->temperature;
        hottest = i;
      }
    }
  }
  for (const auto& group : motors) {
    const std::string& motor = data.names[group.front()->motor_id];
    const std::string_view paired = paired_sensor(motor, names);
    // A non-empty result is one of the entries in names, so the search always ends on a valid
    // index.
    const std::size_t s = paired.empty()
                              ? hottest
                              : static_cast<std::size_t>(
                                    std::find(names.begin(), names.end(), paired) - names.begin());
    // The groups hold pointers while the check takes vectors of values, hence the copies.
    std::vector<MotorReading> readings;
    readings.reserve(group.size());
    for (const MotorReading* r : group) readings.push_back(*r);
    std::vector<ThermalReading> temperatures;
    temperatures.reserve(sensors[s].size());
    for (const ThermalReading* r : sensors[s]) temperatures.push_back(*r);
    if (auto f = check_motor_efficiency(readings, data.joint_states, temperatures)) {
      f->finding_type = motor + " " + f->finding_type;
      f->subject = motor + " (temperature: " + std::string(names[s]) + ")";
      out.push_back(std::move(*f));
    }
  }
  return out;
}

}  // namespace vantrel::analyzers
