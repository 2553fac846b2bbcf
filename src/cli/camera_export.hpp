#pragma once

#include <optional>
#include <string>

#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// The `replay --export-camera FILE` step: writes the camera timeline page for the mission to
// `output_path` and reports it; ends the replay command.
core::Status run_camera_export_step(const core::MissionRecord& mission,
                                    const std::string& output_path);

}  // namespace vantrel::cli
