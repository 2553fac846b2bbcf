#pragma once

#include <optional>
#include <span>
#include <string>

#include "analyzers/finding.hpp"

namespace vantrel::report {

// The topic a finding is about, among the mission's `topics`, for the replay command that shows
// it: a topic its subject names, else the topic of its robot that carries what its check reads
// (commands for a stalled loop, joint states for the motors and joints, the camera's images, the
// temperature sensor's readings, the detections). Nothing when no topic fits.
std::optional<std::string> subject_topic(const analyzers::RealityGapFinding& finding,
                                         std::span<const std::string> topics);

}  // namespace vantrel::report
