#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// How well the object detector held up: whether its confidence declined over the mission (and
// whether that follows image sharpness), and whether low-confidence detections are frequent and
// clustered in the image. Reads `detections` and `camera_frames`. Appends the confidence-decline
// finding, then the false-positive finding.
class DetectionRobustnessDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // A frame's index (as a 32-bit float) and the mean confidence of its detections.
  struct FramePoint {
    float frame = 0.0f;
    float mean_confidence = 0.0f;
  };

  // "Detection Confidence Degradation (...)" when the mean confidence of the last tenth of the
  // frames lies at least 10 % below that of the first tenth; the case follows the absolute
  // correlation of frame sharpness with frame confidence. Nothing with fewer than 20 detections
  // or 10 frames.
  static std::optional<RealityGapFinding> check_detection_confidence(
      std::span<const DetectionResult> detections, std::span<const CameraFrameSample> frames);

  // "False Positive Rate Elevated" (Medium) when at least 5 % of at least 50 detections have a
  // confidence below 0.3; clustered or scattered by their spread in the image.
  static std::optional<RealityGapFinding> check_false_positives(
      std::span<const DetectionResult> detections);

  // One point per frame that has detections, ascending by frame index; each mean sums the
  // frame's confidences in recording order.
  static std::vector<FramePoint> compute_frame_confidences(
      std::span<const DetectionResult> detections);

  // (frame index as a 32-bit float, sharpness) of every frame that has a sharpness, in
  // recording order.
  static std::vector<std::pair<float, float>> extract_image_quality_trend(
      std::span<const CameraFrameSample> frames);
};

}  // namespace vantrel::analyzers
