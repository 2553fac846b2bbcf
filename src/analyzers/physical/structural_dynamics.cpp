/*
 * Scans joint states in recorded order for moments when the velocity returns to near zero, then
 * measures how widely the positions after each one spread. A first pass collects crossing indices,
 * and a second takes the standard deviation of a fixed window starting at each. The largest spread
 * becomes the reported amplitude, while the earliest qualifying crossing supplies the finding's
 * time and joint. The detect method only wraps this check, so it yields at most one finding.
 */
#include "analyzers/physical/structural_dynamics.hpp"

#include <algorithm>
#include <array>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_min_records = 20;
constexpr float k_velocity_band = 0.01f;
constexpr std::size_t k_crossings_examined = 3;
constexpr std::size_t k_window = 20;
constexpr float k_amplitude_threshold_rad = 0.01f;

constexpr FindingText k_oscillation_text{
    .domain = RealityDomain::Physical,
    .category = "Structural Dynamics",
    .title = "Post-Motion Oscillation",
    .sim_recreation =
        "Add joint compliance and damping: \u03c4 + 2\u03b6\u03c9\u2080\u03c4\u0307 + "
        "\u03c9\u2080\u00b2\u03c4 = command. Use \u03b6 \u2248 0.3-0.5, \u03c9\u2080 \u2248 "
        "2\u03c0*5 Hz (typical structural mode).",
    .remediation =
        "1. Increase joint controller damping (PD gains). 2. Add series damper if available. 3. "
        "Reduce motion speed commands to limit excitation.",
};

// The velocity comes back from outside the band into or through it. NaN compares false, so it
// never counts.
bool is_crossing(float before, float after) {
  // A step from 0.05 to 0.005 counts, and so does one from 0.05 to -0.2. A step from 0.005 to
  // 0.002 does not, because it starts inside the band.
  return (before > k_velocity_band && after <= k_velocity_band) ||
         (before < -k_velocity_band && after >= -k_velocity_band);
}

}  // namespace

std::optional<RealityGapFinding> StructuralDynamicsDetector::check_oscillation(
    const std::vector<JointState>& joint_states, const NameTable& names) {
  const std::size_t n = joint_states.size();
  if (n < k_min_records) return std::nullopt;

  // Only the first three crossings are examined, so the scan stops there.
  std::array<std::size_t, k_crossings_examined> crossings{};
  std::size_t found = 0;
  for (std::size_t i = 1; i < n && found < k_crossings_examined; ++i) {
    if (is_crossing(joint_states[i - 1].velocity, joint_states[i].velocity)) crossings[found++] = i;
  }
  if (found < k_crossings_examined) return std::nullopt;

  float amplitude = 0.0f;
  bool qualified = false;
  std::size_t first_qualified = 0;
  for (const std::size_t c : crossings) {
    // The window must be followed by at least one more record.
    if (c + k_window >= n) continue;
    // With 60 records, a crossing at index 39 is measured over records 39 to 58, while one at
    // index 40 is passed over.
    std::array<float, k_window> positions{};
    for (std::size_t i = 0; i < k_window; ++i) positions[i] = joint_states[c + i].position;
    const float deviation = stats::std_dev(positions);
    if (deviation > k_amplitude_threshold_rad) {
      amplitude = std::max(amplitude, deviation);
      // Time and amplitude can come from different crossings: deviations of 0.02 at record 30 and
      // 0.05 at record 80 report an amplitude of 0.05 with the time and joint of record 30.
      if (!qualified) first_qualified = c;
      qualified = true;
    }
  }
  if (!qualified) return std::nullopt;

  const float last_time = joint_states.back().timestamp;
  RealityGapFinding f = make_finding(
      k_oscillation_text, Severity::Low, 0.65f, 0.8f,
      "Joint oscillates after commanded stop with amplitude " + core::format_fixed(amplitude, 3) +
          " rad. Indicates structural compliance or damping issues.");
  f.evidence.push_back({"post_motion_oscillation", amplitude, last_time, 0.7f});
  f.metrics["max_oscillation_amplitude_rad"] = amplitude;
  f.metrics["oscillation_detections"] = 1.0f;
  // The joint and the moment it came to rest and rang.
  f.timestamp = joint_states[first_qualified].timestamp;
  f.subject = names[joint_states[first_qualified].joint_name];
  return f;
}

std::vector<RealityGapFinding> StructuralDynamicsDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  if (auto f = check_oscillation(data.joint_states, data.names)) out.push_back(std::move(*f));
  return out;
}

}  // namespace vantrel::analyzers
