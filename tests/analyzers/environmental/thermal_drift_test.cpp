/*
 * Feeds made-up temperature readings to ThermalDriftDetector and checks when it reports a drift,
 * how severe it calls it and what the finding contains. ramp() builds the readings, and
 * detect_drift() puts them into mission data with the shared name table and calls the public
 * detect(), so the tests see what a caller would see. The first test fixes the limits, the second
 * shows how several sensors are kept apart, and the third spells out a complete finding.
 */
#include "analyzers/environmental/thermal_drift.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/analysis_builders.hpp"

namespace vantrel::analyzers {
namespace {

// The caller has built the readings, and so obtained their name ids, before this body runs. The
// name table is fetched after that, because the copy stored in data must already know those ids
// when the detector turns them into text such as "cpu Thermal Drift".
std::vector<RealityGapFinding> detect_drift(std::vector<ThermalReading> readings) {
  MissionAnalysisData data;
  data.thermal_readings = std::move(readings);
  data.names = testing::test_names();
  return ThermalDriftDetector{}.detect(data);
}

// Ten readings on the line 20 °C + rate·t over an 8 s span. The times are chosen so that every
// sum is exact: a rate of 0.625 °C/s gives a drift of exactly 5 °C.
std::vector<ThermalReading> ramp(const std::string& sensor, float rate_per_sec) {
  // The repeated 4 brings the count to ten while the mean time stays 4 and the squared distances
  // from it add up to 60, so both are whole numbers.
  const float times[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8};
  std::vector<ThermalReading> out;
  for (const float t : times)
    out.push_back({testing::name_id(sensor), t, 20.0f + rate_per_sec * t});
  return out;
}

// On a ramp the drift is the rate times the 8 s span, and its size without the sign decides the
// result: under 5 gives nothing, 5 up to 10 gives Low, 10 gives Medium. Both limits belong to the
// higher side.
TEST(ThermalDriftDetector, Thresholds) {
  struct Case {
    const char* name;
    std::vector<ThermalReading> readings;
    std::optional<Severity> want;
    float want_drift;
  };
  // Without the reading at t = 8 the rise is still 14 °C over 7 s, past both limits, so the count
  // of nine is what keeps the detector silent.
  auto nine = [] {
    auto r = ramp("cpu", 2.0f);
    r.pop_back();
    return r;
  };
  // The list now starts at t = 8 and ends at t = 0. The case still expects +6 and a timestamp of
  // 8, so neither may depend on input order.
  auto reversed = [] {
    auto r = ramp("cpu", 0.75f);
    std::reverse(r.begin(), r.end());
    return r;
  };
  // Temperatures still run from 20 to 36, but with equal times there is no span to fit a slope
  // over. The expected answer is no finding, not an infinite or NaN drift.
  auto same_time = [] {
    auto r = ramp("cpu", 2.0f);
    for (auto& x : r) x.timestamp = 3.0f;
    return r;
  };
  const Case cases[] = {
      {"no readings", {}, std::nullopt, 0},
      {"nine readings", nine(), std::nullopt, 0},
      {"all at one time: span 0", same_time(), std::nullopt, 0},
      {"rise of 4.875", ramp("cpu", 0.609375f), std::nullopt, 0},
      {"rise of exactly 5", ramp("cpu", 0.625f), Severity::Low, 5.0f},
      {"rise of 9.875", ramp("cpu", 1.234375f), Severity::Low, 9.875f},
      {"rise of exactly 10", ramp("cpu", 1.25f), Severity::Medium, 10.0f},
      {"fall of 7", ramp("cpu", -0.875f), Severity::Low, -7.0f},
      {"fall of 10", ramp("cpu", -1.25f), Severity::Medium, -10.0f},
      {"readings out of time order", reversed(), Severity::Low, 6.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fs = detect_drift(c.readings);
    // A mismatch ends the test here, which keeps fs[0] below from being read on an empty vector.
    ASSERT_EQ(fs.size(), c.want ? 1u : 0u);
    if (!c.want) continue;
    EXPECT_EQ(fs[0].severity, *c.want);
    // Exact equality works because the rates are short binary fractions. A rate such as 0.7 would
    // need a tolerance.
    EXPECT_EQ(fs[0].metrics.at("cpu_drift_c"), c.want_drift);
    EXPECT_EQ(fs[0].evidence[0].timestamp, 8.0f);
  }
}

TEST(ThermalDriftDetector, OneFindingPerSensorInFirstReadingOrder) {
  const auto a = ramp("ambient", 0.75f), b = ramp("Ambient", 0.75f), c = ramp("flat", 0.0f);
  std::vector<ThermalReading> readings;
  // Interleaving forces the detector to group by sensor. Names that differ only in case must stay
  // two sensors, and findings follow the order of first readings, not the order in which the ramps
  // were built.
  for (std::size_t i = 0; i < a.size(); ++i) {
    readings.push_back(c[i]);
    readings.push_back(b[i]);
    readings.push_back(a[i]);
  }
  // A NaN time spoils its own sensor only.
  readings.push_back({testing::name_id("broken"), std::numeric_limits<float>::quiet_NaN(), 0.0f});
  // These ten readings alone would give a drift of 16 °C. Two findings in total means the NaN
  // silences the sensor instead of being skipped.
  for (const auto& r : ramp("broken", 2.0f)) readings.push_back(r);
  const auto fs = detect_drift(readings);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].finding_type, "Ambient Thermal Drift");
  EXPECT_EQ(fs[0].evidence[0].evidence_type, "Ambient_temperature_c");
  EXPECT_EQ(fs[0].metrics.at("Ambient_drift_c"), 6.0f);
  EXPECT_EQ(fs[1].finding_type, "ambient Thermal Drift");
  EXPECT_EQ(fs[1].evidence[0].evidence_type, "ambient_temperature_c");
  EXPECT_EQ(fs[1].metrics.at("ambient_drift_c_per_min"), 45.0f);
}

TEST(ThermalDriftDetector, FindingInFull) {
  const auto fs = detect_drift(ramp("cpu", -0.875f));
  ASSERT_EQ(fs.size(), 1u);
  const auto& f = fs[0];
  EXPECT_EQ(f.domain, RealityDomain::Environmental);
  EXPECT_EQ(f.category, "Ambient Temperature Drift");
  EXPECT_EQ(f.finding_type, "cpu Thermal Drift");
  EXPECT_EQ(f.severity, Severity::Low);
  EXPECT_EQ(f.confidence, 0.65f);
  EXPECT_EQ(f.reality_gap_score, 0.6f);
  EXPECT_EQ(f.description,
            "Ambient temperature at 'cpu' drifted -7.0°C over the 8 s mission (-52.5°C/min "
            "sustained trend) — consistent with real weather, sun exposure, or HVAC cycling that "
            "a fixed-temperature simulation wouldn't reproduce.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "cpu_temperature_c");
  EXPECT_EQ(f.evidence[0].value, -7.0f);
  EXPECT_EQ(f.evidence[0].timestamp, 8.0f);
  EXPECT_EQ(f.evidence[0].confidence, 0.65f);
  const std::map<std::string, float> metrics = {{"cpu_drift_c", -7.0f},
                                                {"cpu_drift_c_per_min", -52.5f}};
  EXPECT_EQ(f.metrics, metrics);
  EXPECT_EQ(f.sim_recreation,
            "Model ambient temperature as a slowly-varying signal (e.g. a mission-length ramp or "
            "diurnal curve) instead of a fixed constant.");
  EXPECT_EQ(f.remediation,
            "If thermal-sensitive behavior (battery derating, sensor calibration) was tuned only "
            "against constant-temperature sim data, validate against the observed real drift "
            "range.");
  EXPECT_EQ(f.timestamp, std::optional<float>(f.evidence[0].timestamp));

  // The drift carries an explicit plus sign when rising, while the rate, 0.625 × 60 = 37.5, is
  // printed without one.
  const auto rising = detect_drift(ramp("cpu", 0.625f));
  ASSERT_EQ(rising.size(), 1u);
  EXPECT_EQ(rising[0].description,
            "Ambient temperature at 'cpu' drifted +5.0°C over the 8 s mission (37.5°C/min "
            "sustained trend) — consistent with real weather, sun exposure, or HVAC cycling that "
            "a fixed-temperature simulation wouldn't reproduce.");
}

}  // namespace
}  // namespace vantrel::analyzers
