/*
 * Judges object detections in two independent ways: whether confidence falls over the mission, and
 * whether low-confidence detections are frequent and grouped in the image. For the first,
 * detections are averaged per frame, the first and last tenths of the frames are compared, and a
 * fall is classed by how closely it follows image sharpness. The second works on the raw
 * detections and their positions. The detect method runs both in that order, turns the frame index
 * that the first leaves in its timestamp into a time, and gives the findings the same list of
 * cameras as subject.
 */
#include "analyzers/sensor/detection_robustness.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_min_confidence_detections = 20;
constexpr std::size_t k_min_frames = 10;
constexpr std::size_t k_window_divisor = 10;
// Lower limit for the divisor of the decline: a mission that starts below 0.01 is measured against
// 0.01, which keeps the percentage from dividing by zero.
constexpr float k_initial_floor = 0.01f;
constexpr float k_decline_threshold_pct = 10.0f;
constexpr std::size_t k_min_correlation_pairs = 5;
constexpr float k_environmental_correlation = 0.6f;
constexpr float k_mixed_correlation = 0.3f;
constexpr std::size_t k_min_false_positive_detections = 50;
constexpr float k_low_confidence = 0.3f;
constexpr float k_false_positive_rate = 0.05f;
constexpr float k_distance_scale_px = 1000.0f;
constexpr float k_clustering_threshold = 0.7f;

constexpr std::string_view k_category = "Detection Robustness";
// Used by both the mixed and the algorithmic decline, as is the remediation below, so an edit
// changes both findings.
constexpr std::string_view k_distribution_shift_sim =
    "Model distribution shift: real-world data differs from training data. Augment training with "
    "challenging lighting/weather conditions.";
constexpr std::string_view k_retrain_remediation =
    "1. Re-train detection model with real deployment data. 2. Implement online learning / active "
    "learning. 3. Add model monitoring / drift detection. 4. Consider domain adaptation "
    "techniques.";

// Confidence fell and follows image sharpness closely.
constexpr FindingText k_environmental_decline_text{
    .domain = RealityDomain::Sensor,
    .category = k_category,
    .title = "Detection Confidence Degradation (Environmental)",
    .sim_recreation =
        "Model dynamic lighting: sky dome sun position(time), glare effects, shadows. Run sim with "
        "time-varying lighting to reproduce degradation.",
    .remediation =
        "1. Ensure adequate robot lighting (LED ring). 2. Add lens hood to reduce glare. 3. Use "
        "polarizing filter for reflections. 4. Train model with lighting augmentation.",
};

// Confidence fell and follows image sharpness loosely.
constexpr FindingText k_mixed_decline_text{
    .domain = RealityDomain::Sensor,
    .category = k_category,
    .title = "Detection Confidence Degradation (Mixed)",
    .sim_recreation = k_distribution_shift_sim,
    .remediation = k_retrain_remediation,
};

// Confidence fell while image sharpness did not.
constexpr FindingText k_algorithmic_decline_text{
    .domain = RealityDomain::Sensor,
    .category = k_category,
    .title = "Detection Confidence Degradation (Algorithmic)",
    .sim_recreation = k_distribution_shift_sim,
    .remediation = k_retrain_remediation,
};

// Has the same title as the scattered variant; the two differ in their simulation and remediation
// texts and in the description built in check_false_positives.
constexpr FindingText k_clustered_false_positives_text{
    .domain = RealityDomain::Sensor,
    .category = k_category,
    .title = "False Positive Rate Elevated",
    .sim_recreation = "Add lens artifacts to simulation: vignetting, flare, edge distortion.",
    .remediation =
        "1. Check for lens artifacts at image edges. 2. Investigate bright spots (glare, "
        "reflections). 3. Tune detection ROI to exclude problematic regions. 4. Add spatial "
        "masking in post-processing.",
};

constexpr FindingText k_scattered_false_positives_text{
    .domain = RealityDomain::Sensor,
    .category = k_category,
    .title = "False Positive Rate Elevated",
    .sim_recreation = "Train detection model with out-of-distribution examples.",
    .remediation =
        "1. Re-calibrate model confidence thresholds. 2. Apply temperature scaling to confidence "
        "scores. 3. Retrain with false positive examples. 4. Implement NMS (non-maximum "
        "suppression) tuning.",
};

// Frame numbers are matched after a round trip through a 32-bit float; out-of-range values
// saturate instead of overflowing.
std::uint32_t frame_key(float frame) {
  // The negated comparison also catches NaN, which would pass a plain test for zero or less.
  if (!(frame > 0.0f)) return 0;
  // The limit is 2^32, which a float holds exactly. Converting that or anything larger to 32 bits
  // would be undefined behaviour.
  if (frame >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frame);
}

// Averages the per-frame means, so a frame with one detection weighs as much as a frame with
// fifty.
float mean_confidence(std::span<const DetectionRobustnessDetector::FramePoint> points) {
  std::vector<float> values;
  values.reserve(points.size());
  for (const auto& p : points) values.push_back(p.mean_confidence);
  return stats::mean(values);
}

// |Pearson correlation| of sharpness with frame confidence over frames that have both; 0 when
// fewer than 5 frames match or either side does not vary.
float quality_correlation(std::span<const DetectionRobustnessDetector::FramePoint> points,
                          std::span<const CameraFrameSample> frames) {
  const auto quality = DetectionRobustnessDetector::extract_image_quality_trend(frames);
  // A result of 0 makes check_detection_confidence class the decline as algorithmic, so missing
  // sharpness data ends in the same class as a true lack of correlation.
  if (quality.empty()) return 0.0f;
  std::unordered_map<std::uint32_t, float> sharpness_by_frame;
  // Frames that share a key overwrite each other, and the last one wins. Above 2^24 a float can't
  // hold every integer, so 16777217 gets the key 16777216; the lookup below rounds the same way
  // and still matches.
  for (const auto& [frame, sharpness] : quality) sharpness_by_frame[frame_key(frame)] = sharpness;

  // Both vectors grow together, so the same index in each refers to the same frame.
  std::vector<float> q, c;
  for (const auto& p : points) {
    const auto it = sharpness_by_frame.find(frame_key(p.frame));
    if (it == sharpness_by_frame.end()) continue;
    q.push_back(it->second);
    c.push_back(p.mean_confidence);
  }
  if (q.size() < k_min_correlation_pairs) return 0.0f;
  const float mq = stats::mean(q), mc = stats::mean(c);
  // Dividing each sum by the number of pairs would cancel out, so the raw sums are enough.
  // Sharpness 1, 2, 3, 4, 5 against confidence 0.5, 0.4, 0.3, 0.2, 0.1 gives sxy -1, sqq 10 and
  // scc 0.1, so the result is |-1 / 1| = 1.
  float sxy = 0.0f, sqq = 0.0f, scc = 0.0f;
  for (std::size_t i = 0; i < q.size(); ++i) {
    sxy += (q[i] - mq) * (c[i] - mc);
    sqq += (q[i] - mq) * (q[i] - mq);
    scc += (c[i] - mc) * (c[i] - mc);
  }
  const float denominator = sqq * scc;
  // The absolute value drops the direction, so confidence that falls as sharpness rises counts as
  // correlated too. A NaN denominator fails the comparison and gives 0.
  return denominator > 0.0f ? std::abs(sxy / std::sqrt(denominator)) : 0.0f;
}

}  // namespace

std::vector<DetectionRobustnessDetector::FramePoint>
DetectionRobustnessDetector::compute_frame_confidences(
    std::span<const DetectionResult> detections) {
  // A stable sort by frame index keeps each frame's detections in recording order, so its sum
  // runs in that order; ascending frame indices are also ascending as floats.
  std::vector<std::size_t> order(detections.size());
  // Indices are sorted rather than detections, because the span is read-only and the caller's
  // order must stay.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return detections[a].frame_index < detections[b].frame_index;
  });
  std::vector<FramePoint> points;
  std::vector<float> confidences;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const DetectionResult& d = detections[order[i]];
    confidences.push_back(d.confidence);
    // Looks one detection ahead to close a frame; the test for the last position comes first and
    // keeps the lookahead in range. Frames 3, 1, 3 with confidences 0.6, 0.9, 0.8 give the points
    // (1, 0.9) and (3, 0.7). A frame without detections gets no point.
    const bool frame_ends =
        i + 1 == order.size() || detections[order[i + 1]].frame_index != d.frame_index;
    if (!frame_ends) continue;
    points.push_back({static_cast<float>(d.frame_index), stats::mean(confidences)});
    confidences.clear();
  }
  return points;
}

std::vector<std::pair<float, float>> DetectionRobustnessDetector::extract_image_quality_trend(
    std::span<const CameraFrameSample> frames) {
  std::vector<std::pair<float, float>> out;
  for (const auto& f : frames) {
    // Sharpness is optional; frames without it are left out rather than entered as zero, which
    // would distort the correlation.
    if (f.sharpness) out.emplace_back(static_cast<float>(f.frame_index), *f.sharpness);
  }
  return out;
}

std::optional<RealityGapFinding> DetectionRobustnessDetector::check_detection_confidence(
    std::span<const DetectionResult> detections, std::span<const CameraFrameSample> frames) {
  if (detections.size() < k_min_confidence_detections) return std::nullopt;
  const std::vector<FramePoint> points = compute_frame_confidences(detections);
  // Many detections in few frames are not enough: 500 detections spread over nine frames stop
  // here.
  if (points.size() < k_min_frames) return std::nullopt;

  // At least 1, since ten frames are required above; with fewer, the windows would be empty. 57
  // frames give five at each end.
  const std::size_t k = points.size() / k_window_divisor;
  const std::span<const FramePoint> all(points);
  const float initial = mean_confidence(all.first(k));
  const float final_confidence = mean_confidence(all.last(k));
  const float span = points.back().frame - points.front().frame;
  const float slope_per_hour =
      span > 0.0f ? (final_confidence - initial) / span * stats::k_seconds_per_hour : 0.0f;
  // fmax takes the floor when the initial value is NaN.
  const float decline = (initial - final_confidence) / std::fmax(initial, k_initial_floor) * 100.0f;
  // A fall from 0.8 to 0.68 is a decline of 15 % and goes on. A rise in confidence makes the value
  // negative and ends here.
  if (decline < k_decline_threshold_pct) return std::nullopt;

  const float r = quality_correlation(points, frames);
  const std::string decline_text = core::format_fixed(decline, 1);
  const std::string r_text = core::format_fixed(r, 2);
  const float last_frame = points.back().frame;

  RealityGapFinding f = [&] {
    // The stricter limit has to be tested first, since a value above 0.6 is also above 0.3.
    // Exactly 0.6 falls into the mixed class.
    if (r > k_environmental_correlation) {
      return make_finding(k_environmental_decline_text, Severity::Medium, 0.78f, 0.8f,
                          "Object detection confidence declined " + decline_text +
                              "% over mission. Strong correlation with image quality (r=" + r_text +
                              "). Likely environmental factors: lighting, shadows, "
                              "weather.");
    }
    if (r > k_mixed_correlation) {
      return make_finding(k_mixed_decline_text, Severity::Medium, 0.65f, 0.6f,
                          "Object detection confidence declined " + decline_text +
                              "%. Moderate correlation with image quality (r=" + r_text +
                              "). Could be environmental or algorithmic.");
    }
    return make_finding(k_algorithmic_decline_text, Severity::High, 0.72f, 0.4f,
                        "Object detection confidence declined " + decline_text +
                            "% but image quality stable. Low correlation (r=" + r_text +
                            "). Likely algorithmic issue: model drift, distribution shift, or "
                            "resource contention.");
  }();
  f.evidence.push_back({"detection_confidence", final_confidence, last_frame, 0.85f});
  f.evidence.push_back({"confidence_trend", slope_per_hour, last_frame, 0.8f});
  f.evidence.push_back({"quality_correlation", r, last_frame, 0.75f});
  f.metrics["confidence_decline_pct"] = decline;
  f.metrics["initial_confidence"] = initial;
  f.metrics["final_confidence"] = final_confidence;
  f.metrics["trend_slope_per_hour"] = slope_per_hour;
  f.metrics["image_quality_correlation"] = r;
  // A frame index, not a time: the detections carry no better position for the effect.
  f.timestamp = last_frame;
  return f;
}

std::optional<RealityGapFinding> DetectionRobustnessDetector::check_false_positives(
    std::span<const DetectionResult> detections) {
  if (detections.size() < k_min_false_positive_detections) return std::nullopt;
  std::vector<float> xs, ys;
  for (const auto& d : detections) {
    // The comparison is strict, so a confidence equal to the limit is not counted, and neither is
    // NaN.
    if (d.confidence < k_low_confidence) {
      xs.push_back(d.x);
      ys.push_back(d.y);
    }
  }
  const float low = static_cast<float>(xs.size());
  const float rate = low / static_cast<float>(detections.size());
  // Past this point xs and ys hold at least one entry, which the means below need. Of 50
  // detections, three low ones give 0.06 and go on, while two give 0.04 and stop.
  if (rate < k_false_positive_rate) return std::nullopt;

  // Closeness is measured from one common centre. Two tight groups of equal size lying 1000 px
  // apart have a mean distance of 500 and so score 0.5, which counts as scattered.
  const float cx = stats::mean(xs), cy = stats::mean(ys);
  std::vector<float> distances;
  distances.reserve(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float dx = xs[i] - cx, dy = ys[i] - cy;
    distances.push_back(std::sqrt(dx * dx + dy * dy));
  }
  const float mean_distance = stats::mean(distances);
  // A mean distance of 250 px gives 0.75 and counts as clustered; 400 px gives 0.6 and does not.
  // Beyond 1000 px the score stays at 0.
  const float score = std::fmax(1.0f - mean_distance / k_distance_scale_px, 0.0f);
  const float t = detections.back().timestamp;

  RealityGapFinding f =
      score > k_clustering_threshold
          ? make_finding(k_clustered_false_positives_text, Severity::Medium, 0.72f, 0.82f,
                         "False positives cluster in specific image regions (clustering: " +
                             core::format_fixed(score, 2) +
                             "). Likely caused by lighting artifacts or image borders.")
          : make_finding(k_scattered_false_positives_text, Severity::Medium, 0.72f, 0.65f,
                         "False positives scattered throughout image (" +
                             core::format_fixed(rate * 100.0f, 1) +
                             "% rate). Likely model confidence calibration issue.");
  f.evidence.push_back({"false_positive_rate", rate, t, 0.85f});
  f.evidence.push_back({"spatial_clustering", score, t, 0.7f});
  // The metric is a percentage while the evidence above holds the fraction: 0.06 there is 6 here.
  f.metrics["false_positive_rate"] = rate * 100.0f;
  f.metrics["low_confidence_detections"] = low;
  f.metrics["spatial_clustering_score"] = score;
  f.timestamp = t;
  return f;
}

std::vector<RealityGapFinding> DetectionRobustnessDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  if (auto f = check_detection_confidence(data.detections, data.camera_frames)) {
    // The check locates the decline by frame index; the report wants that frame's time.
    const std::uint32_t frame = frame_key(f->timestamp.value_or(0.0f));
    // The frame index serves as a position in camera_frames. When it lies past the end, the last
    // detection's time stands in; there is one, because a confidence finding needs at least 20
    // detections. The false-positive finding needs no such step, as it already carries a time.
    f->timestamp = frame < data.camera_frames.size() ? data.camera_frames[frame].timestamp
                                                     : data.detections.back().timestamp;
    out.push_back(std::move(*f));
  }
  if (auto f = check_false_positives(data.detections)) out.push_back(std::move(*f));
  // The cameras whose frames were detected in.
  std::vector<NameId> cameras;
  for (const DetectionResult& d : data.detections) {
    // A detection whose frame index has no camera frame contributes no camera, and the check keeps
    // the access below in range.
    if (d.frame_index >= data.camera_frames.size()) continue;
    const NameId camera = data.camera_frames[d.frame_index].camera_id;
    // Keeps each camera once, in the order in which the detections first refer to it.
    if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end()) {
      cameras.push_back(camera);
    }
  }
  for (RealityGapFinding& f : out) {
    for (const NameId camera : cameras) {
      f.subject += (f.subject.empty() ? "" : ", ") + data.names[camera];
    }
    // Reached with an empty subject when no detection could be traced to a camera frame, for
    // instance when the mission has no camera frames.
    if (f.subject.empty()) f.subject = "object detections";
  }
  return out;
}

}  // namespace vantrel::analyzers
