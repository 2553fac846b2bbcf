/*
 * Tests the search for joints that keep swinging after they stop. oscillation() writes a series of
 * states with chosen stops and swings, and the detector looks for velocity crossings, measures the
 * spread of the positions that follow and reports the largest one above a limit. The tests cover
 * window placement and counts, then which velocity steps count as a crossing, and finally the
 * complete finding through detect().
 */
#include "analyzers/physical/structural_dynamics.hpp"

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

// `n` states half a second apart. At each crossing c the velocity drops from 0.5 to 0 and the
// 20 positions from c on alternate ±amplitude (mean 0, standard deviation exactly the amplitude
// for powers of two); everything else is still.
std::vector<JointState> oscillation(std::size_t n, const std::vector<std::size_t>& crossings,
                                    const std::vector<float>& amplitudes) {
  // The series starts fully still, so a crossing or swing comes from the entries written below.
  std::vector<JointState> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = {testing::name_id("wrist"), static_cast<float>(i) * 0.5f, 0, 0, 0};
  for (std::size_t k = 0; k < crossings.size(); ++k) {
    const std::size_t c = crossings[k];
    // A crossing must be at least 1 and at most n, since this index is not checked. The window
    // loop does stop at n, so a short series just gets a cut-off swing. Crossings 20 apart give
    // windows that touch without overwriting each other: 1 to 20, 21 to 40 and 41 to 60.
    out[c - 1].velocity = 0.5f;
    for (std::size_t i = 0; i < 20 && c + i < n; ++i) {
      out[c + i].position = i % 2 ? amplitudes[k] : -amplitudes[k];
    }
  }
  return out;
}

// At least three crossings are needed, and the first three are measured. A window covers 20
// positions and needs one more record behind it: a crossing at 41 ends its window at 60, so 62
// states are enough and 61 are not. The fourth window in the 82-state case would fit and swings
// widely, yet it is left out.
TEST(StructuralDynamicsDetector, WindowsAndCounts) {
  // The next float after 0.01 is the smallest amplitude that can pass, which pins the limit as
  // strictly greater.
  const float above = std::nextafter(0.01f, 1.0f);
  struct Case {
    const char* name;
    std::vector<JointState> states;
    std::optional<float> want_amplitude;
  };
  const Case cases[] = {
      {"19 states", oscillation(19, {1, 3, 5}, {0.25f, 0.25f, 0.25f}), std::nullopt},
      {"20 states but no window fits", oscillation(20, {1, 3, 5}, {0.25f, 0.25f, 0.25f}),
       std::nullopt},
      {"largest of the qualifying windows",
       oscillation(62, {1, 21, 41}, {0.015625f, 0.0078125f, 0.03125f}), 0.03125f},
      {"all at or below 0.01", oscillation(62, {1, 21, 41}, {0.0078125f, 0.01f, 0.005f}),
       std::nullopt},
      {"just above 0.01", oscillation(62, {1, 21, 41}, {above, 0.0f, 0.0f}), 0.010000002f},
      {"two crossings", oscillation(62, {1, 21}, {0.25f, 0.25f}), std::nullopt},
      {"only the first three crossings are examined",
       oscillation(82, {1, 21, 41, 61}, {0.0f, 0.0f, 0.0f, 0.5f}), std::nullopt},
      {"window ending at the last record is skipped",
       oscillation(61, {1, 21, 41}, {0.0f, 0.0f, 0.5f}), std::nullopt},
      {"window followed by one record", oscillation(62, {1, 21, 41}, {0.0f, 0.0f, 0.5f}), 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = StructuralDynamicsDetector::check_oscillation(c.states, testing::test_names());
    ASSERT_EQ(f.has_value(), c.want_amplitude.has_value());
    if (f) {
      EXPECT_FLOAT_EQ(f->metrics.at("max_oscillation_amplitude_rad"), *c.want_amplitude);
    }
  }
}

// A crossing starts strictly outside the band of ±0.01 and ends on its near edge or beyond, even
// on the far side. Starting on the edge or inside does not count, and neither does a step with NaN
// at either end.
TEST(StructuralDynamicsDetector, CrossingKinds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float before, after;
    bool crossing;
  };
  const Case cases[] = {
      {"down into the band", 0.5f, 0.0f, true},
      {"down through the band", 0.5f, -0.5f, true},
      {"down onto the band edge", 0.5f, 0.01f, true},
      {"down but still above", 0.5f, 0.0101f, false},
      {"up into the band", -0.5f, 0.0f, true},
      {"up through the band", -0.5f, 0.5f, true},
      {"up onto the band edge", -0.5f, -0.01f, true},
      {"from the band edge", 0.01f, 0.0f, false},
      {"staying inside", 0.005f, 0.005f, false},
      {"leaving the band", 0.0f, 0.5f, false},
      {"NaN before", nan, 0.0f, false},
      {"NaN after", 0.5f, nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two sure crossings with still windows, then the tested step before a swinging window.
    auto states = oscillation(62, {1, 21, 41}, {0.0f, 0.0f, 0.25f});
    // This replaces the drop that oscillation() placed before state 41. Two crossings remain, too
    // few for a finding, so the result depends on the tested step.
    states[40].velocity = c.before;
    // The value is held to the end because falling back to 0 would make a crossing of its own, for
    // example from 0.5 at state 41 to 0 at state 42.
    for (std::size_t i = 41; i < states.size(); ++i) states[i].velocity = c.after;
    EXPECT_EQ(
        StructuralDynamicsDetector::check_oscillation(states, testing::test_names()).has_value(),
        c.crossing);
  }
}

TEST(StructuralDynamicsDetector, FindingInFull) {
  MissionAnalysisData data;
  // The windows swing by 0.015625, 0.0078125 and 0.03125. The middle one is under the limit, and
  // the largest supplies the amplitude.
  data.joint_states = oscillation(62, {1, 21, 41}, {0.015625f, 0.0078125f, 0.03125f});
  data.names = testing::test_names();
  const auto fs = StructuralDynamicsDetector{}.detect(data);
  ASSERT_EQ(fs.size(), 1u);
  const auto& f = fs[0];
  EXPECT_EQ(f.domain, RealityDomain::Physical);
  EXPECT_EQ(f.category, "Structural Dynamics");
  EXPECT_EQ(f.finding_type, "Post-Motion Oscillation");
  EXPECT_EQ(f.severity, Severity::Low);
  EXPECT_EQ(f.confidence, 0.65f);
  EXPECT_EQ(f.reality_gap_score, 0.8f);
  EXPECT_EQ(f.description,
            "Joint oscillates after commanded stop with amplitude 0.031 rad. Indicates structural "
            "compliance or damping issues.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "post_motion_oscillation");
  EXPECT_EQ(f.evidence[0].value, 0.03125f);
  // State 61, the last of the series, lies at 61 × 0.5 = 30.5 s.
  EXPECT_EQ(f.evidence[0].timestamp, 30.5f);
  EXPECT_EQ(f.evidence[0].confidence, 0.7f);
  // Two windows qualified, yet the count stays 1.
  const std::map<std::string, float> metrics = {{"max_oscillation_amplitude_rad", 0.03125f},
                                                {"oscillation_detections", 1.0f}};
  EXPECT_EQ(f.metrics, metrics);
  EXPECT_EQ(f.sim_recreation,
            "Add joint compliance and damping: τ + 2ζω₀τ̇ + ω₀²τ = command. Use ζ ≈ 0.3-0.5, "
            "ω₀ ≈ 2π*5 Hz (typical structural mode).");
  EXPECT_EQ(f.remediation,
            "1. Increase joint controller damping (PD gains). 2. Add series damper if available. "
            "3. Reduce motion speed commands to limit excitation.");
  // The stop where the joint rang, not the end of the series.
  EXPECT_EQ(f.timestamp, std::optional<float>(0.5f));
}

}  // namespace
}  // namespace vantrel::analyzers
