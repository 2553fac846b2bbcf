/*
 * Checks LightingVariabilityDetector, which reports cameras whose frame entropy spreads widely
 * over a mission. Most inputs come from `alternating`, where an even number of frames has the mean
 * (low + high) / 2 and the standard deviation (high − low) / 2, so each expected number can be
 * worked out by hand. `detect_lighting` puts the frames into a mission and runs the detector. The
 * tests cover the limits, the choice of the evidence frame, the handling of several cameras and
 * one finding in full.
 */
#include "analyzers/environmental/lighting_variability.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/analysis_builders.hpp"

namespace vantrel::analyzers {
namespace {

std::vector<RealityGapFinding> detect_lighting(std::vector<CameraFrameSample> frames) {
  MissionAnalysisData data;
  data.camera_frames = std::move(frames);
  // The frames carry ids from testing::name_id, so the table has to come from the same helpers for
  // camera names to appear in the findings.
  data.names = testing::test_names();
  return LightingVariabilityDetector{}.detect(data);
}

// `n` frames one second apart whose entropy alternates low, high, low, …
std::vector<CameraFrameSample> alternating(const std::string& camera, std::size_t n, float low,
                                           float high) {
  std::vector<CameraFrameSample> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Frame i has time i, so an expected time in the tests is also a frame number. Odd frames are
    // the high ones.
    out.push_back({testing::name_id(camera), 100.0f, i % 2 ? high : low, i, static_cast<float>(i)});
  }
  return out;
}

TEST(LightingVariabilityDetector, CountsAndSeverities) {
  struct Case {
    const char* name;
    std::vector<CameraFrameSample> frames;
    std::optional<Severity> want;
  };
  auto with_gaps = [](std::size_t without) {
    auto frames = alternating("cam", 30, 3.0f, 7.0f);
    // Clears entropy on frames 1, 3, 5 and so on, which are high ones. With 10 cleared, 15 values
    // of 3 and 5 of 7 remain: mean 4, variance 3, deviation about 1.73, still High.
    for (std::size_t i = 0; i < without; ++i) frames[i * 2 + 1].entropy.reset();
    return frames;
  };
  // At least 20 frames with entropy are needed. The deviation must be above 0.5 to be reported,
  // above 0.75 for Medium and above 1.5 for High; a value on a limit stays in the lower class. The
  // exact cases also require dividing by n: with n − 1, 20 frames of 4.5 and 5.5 would give about
  // 0.513 and be reported.
  const Case cases[] = {
      {"no frames", {}, std::nullopt},
      {"19 of 30 frames carry entropy", with_gaps(11), std::nullopt},
      {"20 of 30 frames carry entropy", with_gaps(10), Severity::High},
      {"19 frames", alternating("cam", 19, 3.0f, 7.0f), std::nullopt},
      {"std exactly 0.5", alternating("cam", 20, 4.5f, 5.5f), std::nullopt},
      {"std 0.6", alternating("cam", 20, 4.0f, 5.2f), Severity::Low},
      {"std exactly 0.75", alternating("cam", 20, 4.25f, 5.75f), Severity::Low},
      {"std 1.0", alternating("cam", 20, 4.0f, 6.0f), Severity::Medium},
      {"std exactly 1.5", alternating("cam", 20, 3.5f, 6.5f), Severity::Medium},
      {"std 2.0", alternating("cam", 20, 3.0f, 7.0f), Severity::High},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fs = detect_lighting(c.frames);
    ASSERT_EQ(fs.size(), c.want ? 1u : 0u);
    if (c.want) {
      EXPECT_EQ(fs[0].severity, *c.want);
    }
  }
}

TEST(LightingVariabilityDetector, EvidenceFrame) {
  struct Case {
    const char* name;
    std::vector<CameraFrameSample> frames;
    float want_value, want_time;
  };
  auto spike = [] {
    auto frames = alternating("cam", 20, 4.0f, 6.0f);
    // The mean becomes 103 / 20 = 5.15, so this frame lies 3.85 away and the frames of 4.0 only
    // 1.15.
    frames[7].entropy = 9.0f;
    return frames;
  };
  auto trailing_blank = [] {
    auto frames = alternating("cam", 22, 3.0f, 7.0f);
    frames[20].entropy.reset();
    frames[21].entropy.reset();
    // The odd time would show up in the result if a frame without entropy were picked as evidence.
    frames[21].timestamp = 99.0f;
    return frames;
  };
  // In the second case every frame is 2 away from the mean of 5, so the last one, frame 19 with
  // 7.0, is expected.
  const Case cases[] = {
      {"farthest from the mean", spike(), 9.0f, 7.0f},
      {"equal distances: the later frame", alternating("cam", 20, 3.0f, 7.0f), 7.0f, 19.0f},
      {"frames without entropy are passed over", trailing_blank(), 7.0f, 19.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fs = detect_lighting(c.frames);
    ASSERT_EQ(fs.size(), 1u);
    ASSERT_EQ(fs[0].evidence.size(), 1u);
    EXPECT_EQ(fs[0].evidence[0].value, c.want_value);
    EXPECT_EQ(fs[0].evidence[0].timestamp, c.want_time);
  }
}

TEST(LightingVariabilityDetector, OneFindingPerCameraInFirstFrameOrder) {
  const auto front = alternating("front", 20, 3.0f, 7.0f);
  const auto rear = alternating("rear", 20, 4.0f, 6.0f);
  const auto still = alternating("still", 20, 5.0f, 5.0f);
  std::vector<CameraFrameSample> frames;
  // Interleaving means the detector has to group frames by camera. Rear comes first here, although
  // front precedes it by name and has the higher severity, so only the order of first appearance
  // gives the expected result.
  for (std::size_t i = 0; i < 20; ++i) {
    frames.push_back(rear[i]);
    frames.push_back(still[i]);
    frames.push_back(front[i]);
  }
  const auto fs = detect_lighting(frames);
  // The camera with constant entropy has deviation 0 and yields no finding.
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].finding_type, "rear Exposure Variability");
  EXPECT_EQ(fs[0].evidence[0].evidence_type, "rear_quality_entropy");
  EXPECT_EQ(fs[0].metrics.count("rear_entropy_stddev"), 1u);
  EXPECT_EQ(fs[1].finding_type, "front Exposure Variability");
  EXPECT_EQ(fs[1].evidence[0].evidence_type, "front_quality_entropy");
  EXPECT_EQ(fs[1].metrics.count("front_entropy_stddev"), 1u);
}

TEST(LightingVariabilityDetector, FindingInFull) {
  // Ten frames of 3 and ten of 7 give mean 5, deviation 2 and range 4, the numbers expected in the
  // description and metrics below.
  const auto fs = detect_lighting(alternating("front", 20, 3.0f, 7.0f));
  ASSERT_EQ(fs.size(), 1u);
  const auto& f = fs[0];
  EXPECT_EQ(f.domain, RealityDomain::Environmental);
  EXPECT_EQ(f.category, "Dynamic Lighting");
  EXPECT_EQ(f.finding_type, "front Exposure Variability");
  EXPECT_EQ(f.severity, Severity::High);
  EXPECT_EQ(f.confidence, 0.6f);
  EXPECT_EQ(f.reality_gap_score, 0.75f);
  EXPECT_EQ(f.description,
            "Camera 'front' frame entropy varied by 2.00 (std dev) across the mission (range "
            "3.00-7.00), consistent with real lighting changes (shadows, glare, indoor/outdoor "
            "transitions) that a constantly-lit simulation wouldn't reproduce. This is inferred "
            "from frame-quality entropy, not a direct lux measurement, so treat as a signal to "
            "investigate rather than a certainty.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "front_quality_entropy");
  EXPECT_EQ(f.evidence[0].value, 7.0f);
  EXPECT_EQ(f.evidence[0].timestamp, 19.0f);
  EXPECT_EQ(f.evidence[0].confidence, 0.6f);
  const std::map<std::string, float> metrics = {
      {"front_entropy_mean", 5.0f}, {"front_entropy_stddev", 2.0f}, {"front_entropy_range", 4.0f}};
  EXPECT_EQ(f.metrics, metrics);
  EXPECT_EQ(f.sim_recreation,
            "Add dynamic lighting (time-of-day cycle, directional shadows, or randomized "
            "exposure) to the simulated environment instead of constant uniform lighting.");
  EXPECT_EQ(f.remediation,
            "If perception models were trained only on simulated (constant-lit) data, validate "
            "their robustness to real exposure swings; consider exposure-augmentation during "
            "training.");
  // The frame farthest from the mean locates the effect.
  EXPECT_EQ(f.timestamp, std::optional<float>(f.evidence[0].timestamp));
}

}  // namespace
}  // namespace vantrel::analyzers
