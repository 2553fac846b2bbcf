/*
 * Compares the start of a mission with its end to find a camera whose images lost sharpness.
 * detect splits the frames by camera and hands them, with their detections, to
 * check_image_quality, which averages the first and last tenth of the sharpness values and reports
 * a large enough drop. confidence_decline then makes the same comparison for detection confidence;
 * its result can strengthen a finding but cannot create one. Nothing here sorts by time, so the
 * input order decides what counts as first and last.
 */
#include "analyzers/sensor/optical_contamination.hpp"

#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_min_frames = 10;
// Must not fall below k_window_divisor: 10 / 10 gives a window of one value, but 9 / 10 would give
// zero and the means would average nothing.
constexpr std::size_t k_min_sharpness_points = 10;
constexpr std::size_t k_window_divisor = 10;
constexpr float k_sharpness_decline_pct = 15.0f;
constexpr std::size_t k_min_detections = 10;
constexpr float k_same_frame_tolerance_sec = 0.01f;
constexpr std::size_t k_min_detection_groups = 10;
constexpr float k_confidence_decline_pct = 5.0f;
// Dividing by 100 for the evidence and multiplying by 6000 for the metric leaves a factor of 60,
// which turns a change per second into one per minute.
constexpr float k_trend_divisor = 100.0f;
constexpr float k_trend_metric_scale = 6000.0f;

constexpr FindingText k_lens_text{
    .domain = RealityDomain::Sensor,
    .category = "Optical Contamination",
    .title = "Camera Lens Degradation",
    .sim_recreation =
        "Add procedural lens blur: output_image = GaussianBlur(input, kernel_size=f(time)). Model "
        "water droplets as localized Gaussian blurs with 10-20px radius.",
    .remediation =
        "1. Clean camera lens with appropriate lens cleaner. 2. Check for water ingress "
        "(condensation on lens). 3. Inspect lens for scratches or permanent damage. 4. Consider "
        "protective lens cover or rain shield.",
};

// k must not exceed the number of values, here and in mean_of_last; the callers pass a tenth of
// the count.
float mean_of_first(const std::vector<float>& values, std::size_t k) {
  return stats::mean(std::span<const float>(values).first(k));
}

float mean_of_last(const std::vector<float>& values, std::size_t k) {
  return stats::mean(std::span<const float>(values).last(k));
}

// The decline of detection confidence between the first and last tenth of the detection
// groups, when it is above 5 %. Detections less than 0.01 s after their group's first one
// belong to the same frame.
std::optional<float> confidence_decline(std::span<const DetectionResult> detections) {
  if (detections.size() < k_min_detections) return std::nullopt;
  std::vector<float> group_means;
  std::vector<float> group;
  float start = detections.front().timestamp;
  for (const auto& d : detections) {
    // The distance is taken from the group's first detection, not the previous one: times 0.000,
    // 0.008 and 0.012 put the third in a new group. The negated test also starts a new group when
    // a time is NaN, and the empty check keeps the very first detection from closing a group that
    // holds nothing.
    if (!group.empty() && !(std::abs(d.timestamp - start) < k_same_frame_tolerance_sec)) {
      group_means.push_back(stats::mean(group));
      group.clear();
      start = d.timestamp;
    }
    group.push_back(d.confidence);
  }
  // The loop closes a group only when the next one starts, so the last is still open here. It
  // cannot be empty, because at least 10 detections got this far.
  group_means.push_back(stats::mean(group));
  if (group_means.size() < k_min_detection_groups) return std::nullopt;

  const std::size_t u = group_means.size() / k_window_divisor;
  const float first = mean_of_first(group_means, u);
  const float last = mean_of_last(group_means, u);
  const float decline = (first - last) / first * 100.0f;
  // Written as a negation so that a NaN, which 0 / 0 yields when both means are zero, counts as no
  // decline.
  if (!(decline > k_confidence_decline_pct)) return std::nullopt;
  return decline;
}

}  // namespace

std::optional<RealityGapFinding> OpticalContaminationDetector::check_image_quality(
    std::span<const CameraFrameSample> frames, std::span<const DetectionResult> detections) {
  if (frames.size() < k_min_frames) return std::nullopt;
  std::vector<float> times, sharpness;
  for (const auto& f : frames) {
    if (!f.sharpness) continue;
    times.push_back(f.timestamp);
    sharpness.push_back(*f.sharpness);
  }
  // Frames without a sharpness were skipped, so this second count is needed: 30 frames of which 8
  // have a value give no finding.
  if (sharpness.size() < k_min_sharpness_points) return std::nullopt;

  // Integer division rounds the window down: 25 values give 2, so the first two are compared with
  // the last two and the 21 between them are ignored.
  const std::size_t k = sharpness.size() / k_window_divisor;
  const float initial = mean_of_first(sharpness, k);
  const float final_sharpness = mean_of_last(sharpness, k);
  const float span = times.back() - times.front();
  // A zero or negative time span gives a trend of 0 instead of a division by zero or a reversed
  // sign.
  const float trend = span > 0.0f ? (final_sharpness - initial) / span / k_trend_divisor : 0.0f;
  const float decline = (initial - final_sharpness) / initial * 100.0f;
  // Means of 100 and 80 give a decline of 20 and pass; exactly 15 does not. A NaN decline also
  // ends here.
  if (!(decline > k_sharpness_decline_pct)) return std::nullopt;

  const std::optional<float> detection_decline = confidence_decline(detections);
  const float last_time = times.back();

  RealityGapFinding f =
      make_finding(k_lens_text, Severity::Medium, 0.78f, detection_decline ? 0.82f : 0.75f,
                   "Camera image sharpness declined " + core::format_fixed(decline, 1) +
                       "% over mission. Likely cause: lens dirt, water droplets, or thermal focus "
                       "shift.");
  f.evidence.push_back({"image_sharpness", final_sharpness, last_time, 0.8f});
  f.evidence.push_back({"sharpness_trend", trend, last_time, 0.85f});
  f.metrics["sharpness_decline_pct"] = decline;
  f.metrics["initial_sharpness"] = initial;
  f.metrics["final_sharpness"] = final_sharpness;
  f.metrics["trend_slope_pct_per_min"] = trend * k_trend_metric_scale;
  if (detection_decline) f.metrics["detection_confidence_decline_pct"] = *detection_decline;
  f.timestamp = last_time;
  return f;
}

std::vector<RealityGapFinding> OpticalContaminationDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  const auto cameras = stats::group_in_first_seen_order(
      data.camera_frames, [](const CameraFrameSample& f) { return f.camera_id; });
  if (cameras.size() <= 1) {
    // One camera: its frames and all detections, as they come.
    if (auto f = check_image_quality(data.camera_frames, data.detections)) {
      if (!cameras.empty()) f->subject = data.names[cameras.front().front()->camera_id];
      out.push_back(std::move(*f));
    }
    return out;
  }
  // Several cameras: each on its own, with the detections made in its frames, so one smeared lens
  // is neither diluted by the clean ones nor blamed on them.
  for (const auto& group : cameras) {
    const NameId camera_id = group.front()->camera_id;
    const std::string& camera = data.names[camera_id];
    // The groups hold pointers into data.camera_frames, while check_image_quality needs a
    // contiguous span, so the frames are copied.
    std::vector<CameraFrameSample> frames;
    frames.reserve(group.size());
    for (const CameraFrameSample* frame : group) frames.push_back(*frame);
    std::vector<DetectionResult> detections;
    for (const DetectionResult& d : data.detections) {
      // frame_index points into the full frame list, not this camera's copy. The bounds check must
      // come first; a detection whose index lies outside the list belongs to no camera and is left
      // out.
      if (d.frame_index < data.camera_frames.size() &&
          data.camera_frames[d.frame_index].camera_id == camera_id) {
        detections.push_back(d);
      }
    }
    if (auto f = check_image_quality(frames, detections)) {
      f->finding_type = camera + " " + f->finding_type;
      f->subject = camera;
      out.push_back(std::move(*f));
    }
  }
  return out;
}

}  // namespace vantrel::analyzers
