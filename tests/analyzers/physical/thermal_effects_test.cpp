/*
 * Runs the motor efficiency detector on synthetic load and temperature series, first through its
 * static check and then through detect(). The expected numbers fit an efficiency of 1 - load / 50,
 * floored at 0 and averaged over the first ten and the last ten readings; the decline is the loss
 * relative to the initial value. A finding needs motor readings, joint states and a peak
 * temperature above 50 together. Motor times start at 0 and thermal times at 100, so an expected
 * timestamp shows which series it came from.
 */
#include "analyzers/physical/thermal_effects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/analysis_builders.hpp"

namespace vantrel::analyzers {
namespace {

// `first_count` readings of `first_load`, then `last_count` of `last_load`, one per second.
std::vector<MotorReading> motors(std::size_t first_count, float first_load, std::size_t last_count,
                                 float last_load) {
  std::vector<MotorReading> out;
  // Names alternate from "right" at index 0, so a window of ten holds five readings of each motor,
  // while the load depends on position alone.
  for (std::size_t i = 0; i < first_count + last_count; ++i) {
    out.push_back({testing::name_id(i % 2 ? "left" : "right"), static_cast<float>(i),
                   i < first_count ? first_load : last_load});
  }
  return out;
}

// Value i gets time 100 + i, so {55, 40} puts the peak at 100 and the last reading at 101.
std::vector<ThermalReading> temperatures(const std::vector<float>& values) {
  std::vector<ThermalReading> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.push_back({testing::name_id("motor"), 100.0f + static_cast<float>(i), values[i]});
  }
  return out;
}

// A single joint with zero values is enough for the check to go on; an empty joint list suppresses
// the finding.
const std::vector<JointState> k_joints = {{testing::name_id("elbow"), 0.0f, 0, 0, 0}};

TEST(ThermalEffectsDetector, Thresholds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<MotorReading> motors;
    std::vector<float> temperatures;
    // Empty means that no finding may be returned at all.
    std::optional<float> want_decline_pct;
  };
  // Load 10 gives 1 - 10/50 = 0.8 and load 20 gives 0.6, so the decline is 0.2 / 0.8, which comes
  // out as 24.999998 in floats. With 15 readings the two windows of ten share five: the first
  // averages load 15 (0.7), the last load 20 (0.6), giving 0.1 / 0.7 = 14.29%.
  const Case cases[] = {
      {"loads 10 then 20, peak 55", motors(10, 10, 10, 20), {40, 55, 45}, 24.999998f},
      {"peak exactly 50", motors(10, 10, 10, 20), {40, 50, 45}, std::nullopt},
      {"peak just above 50", motors(10, 10, 10, 20), {std::nextafter(50.0f, 60.0f)}, 24.999998f},
      {"a NaN temperature is passed over", motors(10, 10, 10, 20), {nan, 55, nan}, 24.999998f},
      {"nine readings: both windows the same", motors(5, 10, 4, 40), {60}, std::nullopt},
      {"final load 60: efficiency 0, not negative", motors(10, 10, 10, 60), {60}, 100.0f},
      {"initial load 50: efficiency 0, rise is a negative decline",
       motors(10, 50, 10, 10),
       {60},
       std::nullopt},
      {"decline just above 0.05", motors(10, 0, 10, 2.5f), {60}, 5.000001f},
      {"decline just below 0.05", motors(10, 0, 10, 2.499998f), {60}, std::nullopt},
      {"windows overlap with 15 readings", motors(5, 10, 10, 20), {60}, 14.285709f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = ThermalEffectsDetector::check_motor_efficiency(c.motors, k_joints,
                                                                  temperatures(c.temperatures));
    // A mismatch ends the whole test, so past this point the expected value is present whenever f
    // is.
    ASSERT_EQ(f.has_value(), c.want_decline_pct.has_value());
    if (f) {
      EXPECT_FLOAT_EQ(f->metrics.at("efficiency_decline_pct"), *c.want_decline_pct);
    }
  }
  const auto hot = temperatures({60});
  const auto load = motors(10, 10, 10, 20);
  // Each call empties one of the three inputs and keeps the other two fit for a 25% decline, so
  // the empty input alone accounts for the missing finding.
  EXPECT_FALSE(ThermalEffectsDetector::check_motor_efficiency(load, {}, hot));
  EXPECT_FALSE(ThermalEffectsDetector::check_motor_efficiency({}, k_joints, hot));
  EXPECT_FALSE(ThermalEffectsDetector::check_motor_efficiency(load, k_joints, {}));
}

TEST(ThermalEffectsDetector, FindingInFull) {
  MissionAnalysisData data;
  data.motor_readings = motors(10, 10, 10, 20);
  data.joint_states = k_joints;
  // The peak comes first; the last reading in input order supplies the times.
  data.thermal_readings = temperatures({55, 40});
  data.names = testing::test_names();
  const auto fs = ThermalEffectsDetector{}.detect(data);
  // Must be an ASSERT: fs[0] below would be out of range on an empty result.
  ASSERT_EQ(fs.size(), 1u);
  const auto& f = fs[0];
  EXPECT_EQ(f.domain, RealityDomain::Physical);
  EXPECT_EQ(f.category, "Thermal Effects");
  EXPECT_EQ(f.finding_type, "Motor Efficiency Degradation");
  EXPECT_EQ(f.severity, Severity::Medium);
  EXPECT_EQ(f.confidence, 0.78f);
  EXPECT_EQ(f.reality_gap_score, 0.7f);
  EXPECT_EQ(f.description,
            "Motor efficiency declined 25.0% as temperature rose to 55.0°C. Likely cause: thermal "
            "throttling or increased electrical resistance.");
  ASSERT_EQ(f.evidence.size(), 2u);
  EXPECT_EQ(f.evidence[0].evidence_type, "motor_efficiency");
  // The final efficiency at load 20, stamped with the last of the twenty motor readings.
  EXPECT_EQ(f.evidence[0].value, 0.6f);
  EXPECT_EQ(f.evidence[0].timestamp, 19.0f);
  EXPECT_EQ(f.evidence[0].confidence, 0.8f);
  EXPECT_EQ(f.evidence[1].evidence_type, "temperature_c");
  EXPECT_EQ(f.evidence[1].value, 55.0f);
  EXPECT_EQ(f.evidence[1].timestamp, 101.0f);
  EXPECT_EQ(f.evidence[1].confidence, 0.9f);
  const std::map<std::string, float> metrics = {{"efficiency_decline_pct", 24.999998f},
                                                {"peak_temperature_c", 55.0f},
                                                {"initial_efficiency", 0.8f},
                                                {"final_efficiency", 0.6f}};
  // Map equality also fails on a missing or extra key and compares the floats exactly, hence
  // 24.999998f and not 25.
  EXPECT_EQ(f.metrics, metrics);
  EXPECT_EQ(f.sim_recreation,
            "Model temperature-dependent efficiency: η(T) = η₀ * (1 - 0.005 * (T - 25)). Run "
            "Gazebo with ambient temperature increasing over mission.");
  EXPECT_EQ(f.remediation,
            "1. Ensure adequate ventilation/cooling of motor drivers. 2. Reduce continuous motor "
            "load during mission. 3. Consider more efficient gearing or motor selection.");
  EXPECT_EQ(f.timestamp, std::optional<float>(101.0f));
}

}  // namespace
}  // namespace vantrel::analyzers
