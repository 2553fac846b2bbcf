/*
 * Both printers return an error and write nothing to the stream, so a caller simply passes the
 * message up.
 */
#include "cli/json_output.hpp"

namespace vantrel::cli {

core::Status print_mission_json(const core::MissionRecord&, std::ostream&) {
  return core::Error{"JSON output is not available in this build yet"};
}

core::Status print_sensor_list_json(const core::MissionRecord&, std::ostream&) {
  return core::Error{"JSON output is not available in this build yet"};
}

}  // namespace vantrel::cli
