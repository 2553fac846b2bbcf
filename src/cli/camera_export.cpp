#include "cli/camera_export.hpp"

namespace vantrel::cli {

core::Status run_camera_export_step(const core::MissionRecord&, const std::string&) {
  return core::Error{"camera export is not available in this build yet"};
}

}  // namespace vantrel::cli
