/*
 * Tests two independent checks and the detect() call that joins them. The confidence check groups
 * detections by frame, compares the mean of the first tenth of the frames with that of the last
 * tenth, and then uses the correlation with image sharpness to choose between an environmental, a
 * mixed and an algorithmic finding. The false positive check looks at the share of low-confidence
 * detections and at how tightly they sit around their common centre. Small builders make the
 * inputs, and tables of cases place values on both sides of each limit. The later tests pin every
 * text, metric and evidence entry.
 */
#include "analyzers/sensor/detection_robustness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/analysis_builders.hpp"

namespace vantrel::analyzers {
namespace {

using testing::series;
using testing::sharpness_frames;

// `per_frame` detections in each frame i (index `first_index` + i) with mean confidence
// confidences[i], recorded last frame first so the detector has to order them.
std::vector<DetectionResult> frame_detections(const std::vector<float>& confidences,
                                              std::size_t per_frame = 2,
                                              std::uint64_t first_index = 0) {
  std::vector<DetectionResult> out;
  for (std::size_t j = 0; j < per_frame; ++j) {
    // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty list
    // gives no pass; a plain i >= 0 would never end with an unsigned index. Each outer pass
    // repeats the whole run of frames, so detections of one frame are not adjacent either.
    for (std::size_t i = confidences.size(); i-- > 0;) {
      const std::uint64_t frame = first_index + i;
      // The time is a tenth of the frame number, so the two cannot be confused in an expected
      // result: frame 109 has time 10.9.
      out.push_back({frame, static_cast<float>(frame) / 10.0f, confidences[i], 0, 0});
    }
  }
  return out;
}

// Low-confidence detections at the given positions, padded with confident ones to `n`.
struct Pos {
  float x, y;
};
std::vector<DetectionResult> with_low(std::size_t n, const std::vector<Pos>& low) {
  std::vector<DetectionResult> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The low ones come first, so `low` must not be longer than `n`; positions past `n` would be
    // dropped without notice. The share of low detections is low.size() / n, for example 8 of 100.
    const bool is_low = i < low.size();
    // Times step by 0.5, so 100 detections end at 49.5. The confident ones all lie at (10, 10),
    // far from the low ones in most cases, so counting them in the clustering would change the
    // score.
    out.push_back({i, static_cast<float>(i) * 0.5f, is_low ? 0.1f : 0.9f, is_low ? low[i].x : 10.0f,
                   is_low ? low[i].y : 10.0f});
  }
  return out;
}

// The mean is 0.75 and the squared deviations add up to 0.225, which keeps the expected
// correlations simple fractions. With ten frames each window is one frame, so the decline runs
// from 1.0 to 0.5, or 50%.
const std::vector<float> k_confidences = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f,
                                          0.9f, 0.8f, 0.7f, 0.6f, 0.5f};

TEST(DetectionRobustnessDetector, ConfidenceDeclineCountsAndThresholds) {
  const float nan = NAN;
  struct Case {
    const char* name;
    std::vector<DetectionResult> detections;
    // Empty means no finding; NaN means a finding whose decline is itself NaN.
    std::optional<float> want_decline;
  };
  auto nineteen = frame_detections(series(10, 1.0f, 0.8f, 0.5f));
  // Drops one of the two detections of frame 0, the last one pushed. All ten frames are still
  // there, so only the total of 19 can stop the finding.
  nineteen.pop_back();
  // Twenty detections and ten frames are both needed: 27 detections over nine frames are not
  // enough. The window is a tenth of the frame count, so 19 frames give one and 20 give two. In
  // the case with 20 frames the means are 0.75 and 0.375, a 50% decline, where windows of one
  // would give 75%. A decline of exactly 10 counts and 9.999998 does not. An initial mean below
  // 0.01 is divided by 0.01 instead, so 0.0078125 falling to 0 gives 78.125.
  const Case cases[] = {
      {"19 detections", nineteen, std::nullopt},
      {"20 detections", frame_detections(series(10, 1.0f, 0.8f, 0.5f)), 50.0f},
      {"27 detections over 9 frames", frame_detections(series(9, 1.0f, 0.8f, 0.1f), 3),
       std::nullopt},
      {"19 frames: windows of one", frame_detections(series(19, 1.0f, 0.1f, 0.5f)), 50.0f},
      {"20 frames: windows of two",
       frame_detections({1.0f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f,
                         0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.5f, 0.25f}),
       50.0f},
      {"0.625 to 0.5625 is exactly 10", frame_detections(series(10, 0.625f, 0.6f, 0.5625f)), 10.0f},
      {"1.0 to 0.91 is 9", frame_detections(series(10, 1.0f, 0.95f, 0.91f)), std::nullopt},
      {"0.8 to 0.72 is 9.999998", frame_detections(series(10, 0.8f, 0.75f, 0.72f)), std::nullopt},
      {"initial below the floor", frame_detections(series(10, 0.0078125f, 0.5f, 0.0f)),
       0.0078125f / 0.01f * 100.0f},
      {"rising", frame_detections(series(10, 0.5f, 0.5f, 0.9f)), std::nullopt},
      {"NaN confidences go on", frame_detections(series(10, nan, 0.5f, 0.5f)), nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No camera frames are passed: the decline has to be found without any image data.
    const auto f = DetectionRobustnessDetector::check_detection_confidence(c.detections, {});
    ASSERT_EQ(f.has_value(), c.want_decline.has_value());
    if (!f) continue;
    const float got = f->metrics.at("confidence_decline_pct");
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(*c.want_decline)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Compared exactly, since the cases next to the limit differ only in the last digits.
      EXPECT_EQ(got, *c.want_decline);
    }
  }
}

TEST(DetectionRobustnessDetector, CorrelationPicksTheCase) {
  const float nan = NAN;
  struct Case {
    const char* name;
    std::vector<float> sharpness;
    float want_r;
    const char* want_type;
    Severity want_severity;
    float want_confidence, want_score;
  };
  // Raising the sharpness of one frame gives r = that frame's confidence deviation / 0.45, where
  // 0.45 is sqrt(0.225 * 0.9). Frame 2 deviates by 0.05 (1/9), frame 5 by 0.15 (1/3) and frame 0
  // by 0.25 (5/9). Raising frames 0 and 5 together gives 0.4 / 0.6 = 2/3. NaN sharpness leaves a
  // frame unmatched, and four matches are too few, so r stays 0. In the last case sharpness is 2
  // minus confidence; the true r is -1, but the magnitude is reported.
  const Case cases[] = {
      {"no sharpness",
       {},
       0.0f,
       "Detection Confidence Degradation (Algorithmic)",
       Severity::High,
       0.72f,
       0.4f},
      {"4 matched frames",
       {2, 1, 1, 1, nan, nan, nan, nan, nan, nan},
       0.0f,
       "Detection Confidence Degradation (Algorithmic)",
       Severity::High,
       0.72f,
       0.4f},
      {"weak correlation",
       {1, 1, 2, 1, 1, 1, 1, 1, 1, 1},
       1.0f / 9.0f,
       "Detection Confidence Degradation (Algorithmic)",
       Severity::High,
       0.72f,
       0.4f},
      {"just above 0.3",
       {1, 1, 1, 1, 1, 2, 1, 1, 1, 1},
       1.0f / 3.0f,
       "Detection Confidence Degradation (Mixed)",
       Severity::Medium,
       0.65f,
       0.6f},
      {"moderate",
       {2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       5.0f / 9.0f,
       "Detection Confidence Degradation (Mixed)",
       Severity::Medium,
       0.65f,
       0.6f},
      {"just above 0.6",
       {2, 1, 1, 1, 1, 2, 1, 1, 1, 1},
       2.0f / 3.0f,
       "Detection Confidence Degradation (Environmental)",
       Severity::Medium,
       0.78f,
       0.8f},
      {"perfect negative",
       {1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f},
       1.0f,
       "Detection Confidence Degradation (Environmental)",
       Severity::Medium,
       0.78f,
       0.8f},
  };
  // Shared by all cases, so the decline is a constant 50% and only the sharpness decides the type,
  // severity and scores.
  const auto detections = frame_detections(k_confidences);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = DetectionRobustnessDetector::check_detection_confidence(
        detections, sharpness_frames(c.sharpness));
    ASSERT_TRUE(f.has_value());
    // Correlation goes through sums and a square root, so a small tolerance replaces the exact
    // comparison used for declines.
    EXPECT_NEAR(f->metrics.at("image_quality_correlation"), c.want_r, 1e-5);
    EXPECT_EQ(f->finding_type, c.want_type);
    EXPECT_EQ(f->severity, c.want_severity);
    EXPECT_FLOAT_EQ(f->confidence, c.want_confidence);
    EXPECT_FLOAT_EQ(f->reality_gap_score, c.want_score);
  }

  // Frames are matched by index; a later frame with the same index replaces an earlier one.
  auto frames = sharpness_frames({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  auto replacement = sharpness_frames({2})[0];
  frames.push_back(replacement);  // frame 0 again, now with sharpness 2
  // If the first entry for frame 0 were kept, the sharpness would be flat and show no correlation;
  // 5/9 is the value of the "moderate" case, which has a 2 at frame 0.
  const auto f = DetectionRobustnessDetector::check_detection_confidence(detections, frames);
  ASSERT_TRUE(f.has_value());
  EXPECT_NEAR(f->metrics.at("image_quality_correlation"), 5.0f / 9.0f, 1e-5);
}

TEST(DetectionRobustnessDetector, ConfidenceFindingsAreComplete) {
  // Numbering from 100 shows that the detector works with the frame indices themselves and not
  // with positions in the list.
  const auto detections = frame_detections(k_confidences, 2, 100);
  // The change between the window means over the nine index steps from 100 to 109, times 3600:
  // -200. Written as a formula so that the float matches exactly.
  const float slope = (0.5f - 1.0f) / 9.0f * 3600.0f;
  struct Case {
    const char* name;
    std::vector<float> sharpness;
    const char* want_description;
    const char* want_sim;
    const char* want_remediation;
  };
  // Shared by the mixed and the algorithmic case, which differ in description but give the same
  // advice.
  const char* k_shift_sim =
      "Model distribution shift: real-world data differs from training data. Augment training "
      "with challenging lighting/weather conditions.";
  const char* k_shift_remediation =
      "1. Re-train detection model with real deployment data. 2. Implement online learning / "
      "active learning. 3. Add model monitoring / drift detection. 4. Consider domain "
      "adaptation techniques.";
  // The texts round r to two decimals, so 2/3 appears as 0.67 and 5/9 as 0.56.
  const Case cases[] = {
      {"environmental",
       {2, 1, 1, 1, 1, 2, 1, 1, 1, 1},
       "Object detection confidence declined 50.0% over mission. Strong correlation with image "
       "quality (r=0.67). Likely environmental factors: lighting, shadows, weather.",
       "Model dynamic lighting: sky dome sun position(time), glare effects, shadows. Run sim "
       "with time-varying lighting to reproduce degradation.",
       "1. Ensure adequate robot lighting (LED ring). 2. Add lens hood to reduce glare. 3. Use "
       "polarizing filter for reflections. 4. Train model with lighting augmentation."},
      {"mixed",
       {2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       "Object detection confidence declined 50.0%. Moderate correlation with image quality "
       "(r=0.56). Could be environmental or algorithmic.",
       k_shift_sim,
       k_shift_remediation},
      {"algorithmic",
       {},
       "Object detection confidence declined 50.0% but image quality stable. Low correlation "
       "(r=0.00). Likely algorithmic issue: model drift, distribution shift, or resource "
       "contention.",
       k_shift_sim,
       k_shift_remediation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = sharpness_frames(c.sharpness);
    // Brings the frames onto the indices of the detections. Without the shift nothing would match,
    // r would be 0 and each case would turn out algorithmic.
    for (auto& fr : frames) fr.frame_index += 100;
    const auto f = DetectionRobustnessDetector::check_detection_confidence(detections, frames);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->domain, RealityDomain::Sensor);
    EXPECT_EQ(f->category, "Detection Robustness");
    EXPECT_EQ(f->description, c.want_description);
    EXPECT_EQ(f->sim_recreation, c.want_sim);
    EXPECT_EQ(f->remediation, c.want_remediation);
    // Read back from the finding, so the checks below only show that evidence and metrics agree on
    // r; its size is checked through the description.
    const float r = f->metrics.at("image_quality_correlation");
    ASSERT_EQ(f->evidence.size(), 3u);
    const std::vector<std::string> types = {"detection_confidence", "confidence_trend",
                                            "quality_correlation"};
    const std::vector<float> values = {0.5f, slope, r}, confidences = {0.85f, 0.8f, 0.75f};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f->evidence[i].evidence_type, types[i]);
      EXPECT_EQ(f->evidence[i].value, values[i]);
      // 109 is the index of the last frame, while the time recorded with its detections is 10.9.
      EXPECT_EQ(f->evidence[i].timestamp, 109.0f);
      EXPECT_FLOAT_EQ(f->evidence[i].confidence, confidences[i]);
    }
    const std::map<std::string, float> want_metrics = {{"confidence_decline_pct", 50.0f},
                                                       {"initial_confidence", 1.0f},
                                                       {"final_confidence", 0.5f},
                                                       {"trend_slope_per_hour", slope},
                                                       {"image_quality_correlation", r}};
    EXPECT_EQ(f->metrics, want_metrics);
    EXPECT_EQ(f->timestamp, std::optional<float>(109.0f));
  }
}

TEST(DetectionRobustnessDetector, FalsePositives) {
  // The centre is (500, 500) and each point is 300 away from it, so the score is 1 - 300 / 1000 =
  // 0.7. The four points are listed twice to reach 8% of 100 detections.
  const std::vector<Pos> ring = {{800, 500}, {200, 500}, {500, 800}, {500, 200},
                                 {800, 500}, {200, 500}, {500, 800}, {500, 200}};
  // The same shape drawn in by one unit: distance 299 and score 0.701, just over the clustering
  // limit.
  const std::vector<Pos> tighter = {{799, 500}, {201, 500}, {500, 799}, {500, 201},
                                    {799, 500}, {201, 500}, {500, 799}, {500, 201}};
  struct Case {
    const char* name;
    std::vector<DetectionResult> detections;
    std::optional<float> want_score;
  };
  // At least 50 detections and a low share of at least 5% are needed, and both limits count as
  // reached. In the last case the centre is (2000, 2000) and the mean distance about 3422, so 1 -
  // 3.422 would be negative and is held at 0.
  const Case cases[] = {
      {"49 detections", with_low(49, std::vector<Pos>(10, {5, 5})), std::nullopt},
      {"50 detections", with_low(50, std::vector<Pos>(10, {5, 5})), 1.0f},
      {"5 of 100", with_low(100, std::vector<Pos>(5, {5, 5})), 1.0f},
      {"4 of 100", with_low(100, std::vector<Pos>(4, {5, 5})), std::nullopt},
      {"mean distance 300: scattered", with_low(100, ring), 0.7f},
      {"mean distance 299: clustered", with_low(100, tighter), 1.0f - 299.0f / 1000.0f},
      {"far apart: score floors at 0",
       with_low(100, {{0, 0}, {5000, 0}, {0, 5000}, {5000, 5000}, {0, 0}}), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = DetectionRobustnessDetector::check_false_positives(c.detections);
    ASSERT_EQ(f.has_value(), c.want_score.has_value());
    if (!f) continue;
    EXPECT_EQ(f->metrics.at("spatial_clustering_score"), *c.want_score);
    // A score of exactly 0.7 belongs to the scattered finding, so the comparison has to be strict.
    EXPECT_FLOAT_EQ(f->reality_gap_score, *c.want_score > 0.7f ? 0.82f : 0.65f);
  }
}

TEST(DetectionRobustnessDetector, FalsePositiveFindingsAreComplete) {
  // Eight equal positions have distance 0 to their centre, which gives the full clustering score
  // of 1.
  const auto clustered = DetectionRobustnessDetector::check_false_positives(
      with_low(100, std::vector<Pos>(8, {640, 360})));
  ASSERT_TRUE(clustered.has_value());
  EXPECT_EQ(clustered->domain, RealityDomain::Sensor);
  EXPECT_EQ(clustered->category, "Detection Robustness");
  EXPECT_EQ(clustered->finding_type, "False Positive Rate Elevated");
  EXPECT_EQ(clustered->severity, Severity::Medium);
  EXPECT_FLOAT_EQ(clustered->confidence, 0.72f);
  EXPECT_FLOAT_EQ(clustered->reality_gap_score, 0.82f);
  EXPECT_EQ(clustered->description,
            "False positives cluster in specific image regions (clustering: 1.00). Likely caused "
            "by lighting artifacts or image borders.");
  EXPECT_EQ(clustered->sim_recreation,
            "Add lens artifacts to simulation: vignetting, flare, edge distortion.");
  EXPECT_EQ(clustered->remediation,
            "1. Check for lens artifacts at image edges. 2. Investigate bright spots (glare, "
            "reflections). 3. Tune detection ROI to exclude problematic regions. 4. Add spatial "
            "masking in post-processing.");
  ASSERT_EQ(clustered->evidence.size(), 2u);
  EXPECT_EQ(clustered->evidence[0].evidence_type, "false_positive_rate");
  // The evidence carries the rate as a fraction, while the metric below carries it in percent.
  EXPECT_EQ(clustered->evidence[0].value, 0.08f);
  EXPECT_FLOAT_EQ(clustered->evidence[0].confidence, 0.85f);
  EXPECT_EQ(clustered->evidence[1].evidence_type, "spatial_clustering");
  EXPECT_EQ(clustered->evidence[1].value, 1.0f);
  EXPECT_FLOAT_EQ(clustered->evidence[1].confidence, 0.7f);
  // The time of the last of the 100 detections, 99 * 0.5.
  for (const auto& e : clustered->evidence) EXPECT_EQ(e.timestamp, 49.5f);
  const std::map<std::string, float> want_metrics = {{"false_positive_rate", 0.08f * 100.0f},
                                                     {"low_confidence_detections", 8.0f},
                                                     {"spatial_clustering_score", 1.0f}};
  EXPECT_EQ(clustered->metrics, want_metrics);
  EXPECT_EQ(clustered->timestamp, std::optional<float>(49.5f));

  const std::vector<Pos> ring = {{800, 500}, {200, 500}, {500, 800}, {500, 200},
                                 {800, 500}, {200, 500}, {500, 800}, {500, 200}};
  // Same count and rate as above, so the differing score and texts come from the positions alone.
  const auto scattered = DetectionRobustnessDetector::check_false_positives(with_low(100, ring));
  ASSERT_TRUE(scattered.has_value());
  EXPECT_FLOAT_EQ(scattered->reality_gap_score, 0.65f);
  EXPECT_EQ(scattered->description,
            "False positives scattered throughout image (8.0% rate). Likely model confidence "
            "calibration issue.");
  EXPECT_EQ(scattered->sim_recreation, "Train detection model with out-of-distribution examples.");
  EXPECT_EQ(scattered->remediation,
            "1. Re-calibrate model confidence thresholds. 2. Apply temperature scaling to "
            "confidence scores. 3. Retrain with false positive examples. 4. Implement NMS "
            "(non-maximum suppression) tuning.");
}

TEST(DetectionRobustnessDetector, DetectAppendsDeclineThenFalsePositives) {
  MissionAnalysisData data;
  data.names = testing::test_names();
  // Empty input gives an empty list, not a finding with default values.
  EXPECT_TRUE(DetectionRobustnessDetector{}.detect(data).empty());
  // 50 frames, one detection each: confidence falls from 0.9 to 0.1 in the last frames.
  std::vector<float> c(50, 0.9f);
  // Fifty frames make windows of five, so these five fill the last window exactly: 0.9 to 0.1 is a
  // decline of about 89%. They are also 10% of all detections, which sets off the second check.
  for (std::size_t i = 45; i < 50; ++i) c[i] = 0.1f;
  data.detections = frame_detections(c, 1);
  data.names = testing::test_names();
  const auto findings = DetectionRobustnessDetector{}.detect(data);
  ASSERT_EQ(findings.size(), 2u);
  // Without camera frames the correlation is 0, which leads to the algorithmic type.
  EXPECT_EQ(findings[0].finding_type, "Detection Confidence Degradation (Algorithmic)");
  EXPECT_EQ(findings[1].finding_type, "False Positive Rate Elevated");
}

}  // namespace
}  // namespace vantrel::analyzers
