#pragma once

#include <ostream>

#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// The mission summary in the JSON envelope (`analyze --json`, `analyze --format json`,
// `replay --json`).
core::Status print_mission_json(const core::MissionRecord& mission, std::ostream& out);

// The sensor list in the JSON envelope (`list --json`).
core::Status print_sensor_list_json(const core::MissionRecord& mission, std::ostream& out);

}  // namespace vantrel::cli
