/*
 * Returns an error for every call, ignoring the mission, options and stream.
 */
#include "cli/gap_analysis.hpp"

namespace vantrel::cli {

core::Status run_gap_detection(const core::MissionRecord&, const args::Analyze&, std::ostream&) {
  return core::Error{"reality gap detection is not available in this build yet"};
}

}  // namespace vantrel::cli
