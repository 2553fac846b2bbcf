#include <iostream>

#include "cli/commands.hpp"
#include "core/logging.hpp"
#include "report/mission_json.hpp"
#include "report/statistics.hpp"

namespace vantrel::cli {

core::Status run_list_command(const args::List& options) {
  core::logging::logger("vantrel::cli").info("Listing topics in: {}", options.bag_file);
  auto mission = load_mission_for_counts(options.bag_file, options.decode, options.strict);
  if (!mission) return mission.error();
  if (options.json) return report::print_sensor_list_json(mission.value(), std::cout);
  report::print_sensor_list(mission.value(), std::cout);
  return core::ok();
}

}  // namespace vantrel::cli
