#pragma once

#include <optional>
#include <span>
#include <vector>

#include "analyzers/detector.hpp"

namespace vantrel::analyzers {

// A camera whose images lost sharpness over the mission (lens dirt, droplets, focus shift),
// strengthened when detection confidence fell at the same time. With several cameras each is
// checked on its own and the title names it.
// Reads `camera_frames` (time, sharpness) and `detections` (time, confidence).
class OpticalContaminationDetector final : public GapDetector {
 public:
  std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const override;

  // "Camera Lens Degradation" (Medium) when the mean sharpness of the last tenth of the frames
  // that have one lies more than 15 % below that of the first tenth; nothing with fewer than 10
  // frames or sharpness values.
  static std::optional<RealityGapFinding> check_image_quality(
      std::span<const CameraFrameSample> frames, std::span<const DetectionResult> detections);
};

}  // namespace vantrel::analyzers
