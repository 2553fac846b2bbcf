/*
 * Groups the frames by camera and turns each group whose entropy spread is large enough into one
 * finding. detect passes every group to check_camera, which first drops frames without an entropy
 * value, then applies the minimum count and the spread threshold, and only then writes the texts
 * and figures. The severity comes from the standard deviation alone, while confidence and gap
 * score are fixed.
 */
#include "analyzers/environmental/lighting_variability.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

// Counts only the frames that carry an entropy value, so a camera with many frames can still fall
// short.
constexpr std::size_t k_min_entropy_values = 20;
constexpr float k_std_dev_threshold = 0.5f;
constexpr float k_medium_threshold = 0.75f;
constexpr float k_high_threshold = 1.5f;

// The title follows the camera's name.
constexpr FindingText k_exposure_text{
    .domain = RealityDomain::Environmental,
    .category = "Dynamic Lighting",
    .title = "Exposure Variability",
    .sim_recreation =
        "Add dynamic lighting (time-of-day cycle, directional shadows, or randomized exposure) to "
        "the simulated environment instead of constant uniform lighting.",
    .remediation =
        "If perception models were trained only on simulated (constant-lit) data, validate their "
        "robustness to real exposure swings; consider exposure-augmentation during training.",
};

// Called once the spread has passed 0.5, so Low covers the range above 0.5 up to and including
// 0.75. Both comparisons are strict: 0.75 is Low, 0.9 is Medium, 1.5 is still Medium and 1.6 is
// High.
Severity severity_of(float std_dev) {
  if (std_dev > k_high_threshold) return Severity::High;
  if (std_dev > k_medium_threshold) return Severity::Medium;
  return Severity::Low;
}

std::optional<RealityGapFinding> check_camera(const std::vector<const CameraFrameSample*>& frames,
                                              const NameTable& names) {
  // with_entropy and values grow in step, so an index found in values also leads to the frame it
  // came from and its timestamp.
  std::vector<const CameraFrameSample*> with_entropy;
  std::vector<float> values;
  for (const CameraFrameSample* frame : frames) {
    if (!frame->entropy) continue;
    with_entropy.push_back(frame);
    values.push_back(*frame->entropy);
  }
  if (values.size() < k_min_entropy_values) return std::nullopt;

  const float mean = stats::mean(values);
  const float std_dev = stats::std_dev(values);
  // Written as a negated comparison so that a NaN deviation is rejected together with the small
  // ones.
  if (!(std_dev > k_std_dev_threshold)) return std::nullopt;
  const float min = stats::min_ignoring_nan(values);
  const float max = stats::max_ignoring_nan(values);

  // The frame farthest from the mean; on a tie the later frame wins.
  std::size_t farthest = 0;
  // With a mean of 7 and the values 7, 5, 9, index 1 takes over at distance 2, then index 2
  // replaces it at the same distance.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (std::fabs(values[i] - mean) >= std::fabs(values[farthest] - mean)) farthest = i;
  }

  // front() is valid here, since at least 20 values came out of this group; its frames all share
  // one camera id.
  const std::string& camera = names[frames.front()->camera_id];
  RealityGapFinding f = make_subject_finding(
      k_exposure_text, camera, severity_of(std_dev), 0.6f, 0.75f,
      "Camera '" + camera + "' frame entropy varied by " + core::format_fixed(std_dev, 2) +
          " (std dev) across the mission (range " + core::format_fixed(min, 2) + "-" +
          core::format_fixed(max, 2) +
          "), consistent with real lighting changes (shadows, glare, indoor/outdoor transitions) "
          "that "
          "a constantly-lit simulation wouldn't reproduce. This is inferred from frame-quality "
          "entropy, not a direct lux measurement, so treat as a signal to investigate rather than "
          "a "
          "certainty.");
  f.evidence.push_back(
      {camera + "_quality_entropy", values[farthest], with_entropy[farthest]->timestamp, 0.6f});
  f.metrics[camera + "_entropy_mean"] = mean;
  f.metrics[camera + "_entropy_stddev"] = std_dev;
  f.metrics[camera + "_entropy_range"] = max - min;
  f.timestamp = with_entropy[farthest]->timestamp;
  f.subject = camera;
  return f;
}

}  // namespace

std::vector<RealityGapFinding> LightingVariabilityDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  const auto cameras = stats::group_in_first_seen_order(
      data.camera_frames, [](const CameraFrameSample& f) { return f.camera_id; });
  for (const auto& frames : cameras) {
    if (auto f = check_camera(frames, data.names)) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace vantrel::analyzers
