/*
 * Tests a detector that reports a fall in camera sharpness and strengthens the finding when
 * detection confidence falls as well. Sharpness comes first: without a sufficient decline there is
 * no finding. Detections are grouped by time, and a decline across the groups adds one metric and
 * raises the reality gap score from 0.75 to 0.82. Both comparisons set the first tenth of the
 * points against the last tenth and need at least ten points.
 */
#include "analyzers/sensor/optical_contamination.hpp"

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

struct Det {
  float t, confidence;
};

// Every detection gets frame 0 and position (0, 0), so only the times can separate the groups.
std::vector<DetectionResult> detections(const std::vector<Det>& ds) {
  std::vector<DetectionResult> out;
  for (const auto& d : ds) out.push_back({0, d.t, d.confidence, 0, 0});
  return out;
}

// One detection per second with the given confidences: each forms its own group.
std::vector<DetectionResult> one_per_second(const std::vector<float>& confidences) {
  std::vector<Det> ds;
  for (std::size_t i = 0; i < confidences.size(); ++i) {
    ds.push_back({static_cast<float>(i), confidences[i]});
  }
  return detections(ds);
}

TEST(OpticalContaminationDetector, SharpnessDeclineThresholds) {
  struct Case {
    const char* name;
    std::vector<CameraFrameSample> frames;
    std::optional<float> want_decline;
  };
  // NaN entries do not count as points, so 12 frames with three of them are as short as nine. A
  // start at 0 gives no finding whether sharpness stays at 0 or rises, so no relative decline is
  // taken from a zero base. With 19 points the windows hold one point each and the 0.1 values in
  // between have no influence.
  const Case cases[] = {
      {"9 frames", sharpness_frames(series(9, 1.0f, 1.0f, 0.1f)), std::nullopt},
      {"12 frames, 9 with a sharpness",
       sharpness_frames({1.0f, NAN, 1.0f, 1.0f, NAN, 1.0f, 1.0f, 1.0f, NAN, 1.0f, 1.0f, 0.1f}),
       std::nullopt},
      {"10 frames", sharpness_frames(series(10, 1.0f, 1.0f, 0.5f)), 50.0f},
      {"1.0 to 0.85 is 14.999998", sharpness_frames(series(10, 1.0f, 1.0f, 0.85f)), std::nullopt},
      {"1.0 to 0.8 is 19.999998", sharpness_frames(series(10, 1.0f, 1.0f, 0.8f)), 19.999998f},
      {"rising", sharpness_frames(series(10, 0.5f, 0.5f, 1.0f)), std::nullopt},
      {"0 to 0", sharpness_frames(series(10, 0.0f, 0.0f, 0.0f)), std::nullopt},
      {"0 to positive", sharpness_frames(series(10, 0.0f, 0.0f, 1.0f)), std::nullopt},
      {"19 points: windows of one", sharpness_frames(series(19, 1.0f, 0.1f, 0.5f)), 50.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = OpticalContaminationDetector::check_image_quality(c.frames, {});
    ASSERT_EQ(f.has_value(), c.want_decline.has_value());
    if (f) {
      EXPECT_EQ(f->metrics.at("sharpness_decline_pct"), *c.want_decline);
    }
  }
}

TEST(OpticalContaminationDetector, FindingIsComplete) {
  // 20 points, windows of two: 1.0 and 1.0 at first, 0.5 and 0.5 at the end, over 19 s.
  std::vector<float> s(20, 0.75f);
  // Twenty points make windows of two, and equal values inside each window make the means exact.
  s[0] = s[1] = 1.0f;
  s[18] = s[19] = 0.5f;
  // Frame times run from 100 to 119, so the last time, 119, differs from both the frame count and
  // the 19 s span.
  const auto f = OpticalContaminationDetector::check_image_quality(sharpness_frames(s, 100.0f), {});
  ASSERT_TRUE(f.has_value());
  // The difference between the window means over the whole span, divided by 100: about -0.000263.
  // The metric multiplies this by 6000, giving about -1.58. The same float operations are used
  // here so that exact comparison holds.
  const float trend = (0.5f - 1.0f) / 19.0f / 100.0f;
  EXPECT_EQ(f->domain, RealityDomain::Sensor);
  EXPECT_EQ(f->category, "Optical Contamination");
  EXPECT_EQ(f->finding_type, "Camera Lens Degradation");
  EXPECT_EQ(f->severity, Severity::Medium);
  EXPECT_FLOAT_EQ(f->confidence, 0.78f);
  EXPECT_FLOAT_EQ(f->reality_gap_score, 0.75f);
  EXPECT_EQ(f->description,
            "Camera image sharpness declined 50.0% over mission. Likely cause: lens dirt, water "
            "droplets, or thermal focus shift.");
  ASSERT_EQ(f->evidence.size(), 2u);
  EXPECT_EQ(f->evidence[0].evidence_type, "image_sharpness");
  EXPECT_EQ(f->evidence[0].value, 0.5f);
  EXPECT_FLOAT_EQ(f->evidence[0].confidence, 0.8f);
  EXPECT_EQ(f->evidence[1].evidence_type, "sharpness_trend");
  EXPECT_EQ(f->evidence[1].value, trend);
  EXPECT_FLOAT_EQ(f->evidence[1].confidence, 0.85f);
  for (const auto& e : f->evidence) EXPECT_EQ(e.timestamp, 119.0f);
  const std::map<std::string, float> want_metrics = {{"sharpness_decline_pct", 50.0f},
                                                     {"initial_sharpness", 1.0f},
                                                     {"final_sharpness", 0.5f},
                                                     {"trend_slope_pct_per_min", trend * 6000.0f}};
  EXPECT_EQ(f->metrics, want_metrics);
  EXPECT_EQ(f->sim_recreation,
            "Add procedural lens blur: output_image = GaussianBlur(input, kernel_size=f(time)). "
            "Model water droplets as localized Gaussian blurs with 10-20px radius.");
  EXPECT_EQ(f->remediation,
            "1. Clean camera lens with appropriate lens cleaner. 2. Check for water ingress "
            "(condensation on lens). 3. Inspect lens for scratches or permanent damage. 4. "
            "Consider protective lens cover or rain shield.");
  EXPECT_EQ(f->timestamp, std::optional<float>(119.0f));

  // All points at one time: no span, no trend.
  const auto still =
      OpticalContaminationDetector::check_image_quality(sharpness_frames(s, 5.0f, 0.0f), {});
  // A zero span must not lead to a division by zero: the decline of 50% still gives a finding,
  // with a trend of 0.
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->metrics.at("trend_slope_pct_per_min"), 0.0f);
  EXPECT_EQ(still->evidence[1].value, 0.0f);
}

TEST(OpticalContaminationDetector, DetectionConfidenceCheck) {
  // Sharpness falls by 50% here, so each case yields a finding and only the effect of the
  // detections varies.
  const auto declining = sharpness_frames(series(10, 1.0f, 1.0f, 0.5f));
  // The first group averages 1 and 0.5 to 0.75 and the last holds 0.5, about 33.3%. Had the
  // detection at 0.012 joined too, the first mean would be 0.833 and the decline 40%.
  const float third = (0.75f - 0.5f) / 0.75f * 100.0f;
  struct Case {
    const char* name;
    std::vector<DetectionResult> detections;
    std::optional<float> want_decline;
  };
  // Groups are counted, not detections: in the "9 groups" case ten detections fall into nine
  // because those at 0 and 0.005 join. Joining depends on the distance to the start of the group,
  // so 0.012 opens a new one although it is only 0.007 after its predecessor. A decline of exactly
  // 5 is not enough here.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"9 detections", one_per_second(series(9, 1.0f, 1.0f, 0.1f)), std::nullopt},
      {"exactly 10 groups, the last one counts", one_per_second(series(10, 1.0f, 1.0f, 0.75f)),
       25.0f},
      {"9 groups",
       detections({{0, 1},
                   {0.005f, 1},
                   {1, 1},
                   {2, 1},
                   {3, 1},
                   {4, 1},
                   {5, 1},
                   {6, 1},
                   {7, 1},
                   {8, 0.5f}}),
       std::nullopt},
      {"a detection 0.005 s after the start joins, one 0.012 s after does not",
       detections({{0, 1},
                   {0.005f, 0.5f},
                   {0.012f, 1},
                   {1, 1},
                   {2, 1},
                   {3, 1},
                   {4, 1},
                   {5, 1},
                   {6, 1},
                   {7, 1},
                   {8, 1},
                   {9, 0.5f}}),
       third},
      {"decline of exactly 5", one_per_second(series(10, 0.625f, 0.6f, 0.59375f)), std::nullopt},
      {"decline just above 5", one_per_second(series(10, 0.625f, 0.6f, 0.59374994f)),
       (0.625f - 0.59374994f) / 0.625f * 100.0f},
      {"rising confidence", one_per_second(series(10, 0.5f, 0.5f, 1.0f)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = OpticalContaminationDetector::check_image_quality(declining, c.detections);
    ASSERT_TRUE(f.has_value());
    EXPECT_FLOAT_EQ(f->reality_gap_score, c.want_decline ? 0.82f : 0.75f);
    // find() is used because the key must be absent, not zero, when confidence did not decline
    // enough; at() would throw.
    const auto it = f->metrics.find("detection_confidence_decline_pct");
    ASSERT_EQ(it != f->metrics.end(), c.want_decline.has_value());
    if (c.want_decline) {
      EXPECT_EQ(it->second, *c.want_decline);
    }
  }
}

TEST(OpticalContaminationDetector, DetectWrapsTheFinding) {
  MissionAnalysisData data;
  data.names = testing::test_names();
  // No frames means an empty list.
  EXPECT_TRUE(OpticalContaminationDetector{}.detect(data).empty());
  data.camera_frames = sharpness_frames(series(10, 1.0f, 1.0f, 0.5f));
  data.names = testing::test_names();
  const auto findings = OpticalContaminationDetector{}.detect(data);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].finding_type, "Camera Lens Degradation");
}

}  // namespace
}  // namespace vantrel::analyzers
