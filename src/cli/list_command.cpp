/*
 * Prints how many events of each kind a bag holds, as text or as JSON. The load fills an array of
 * counts through a pointer in its options, and both printers read that array afterwards.
 */
#include <iostream>

#include "bag/bag_reader.hpp"
#include "cli/commands.hpp"
#include "core/logging.hpp"
#include "report/mission_json.hpp"
#include "report/statistics.hpp"

namespace vantrel::cli {

core::Status run_list_command(const args::List& options) {
  core::logging::logger("vantrel::cli").info("Listing topics in: {}", options.bag_file);
  // The list shows counts only: the load counts the events without making them.
  core::KindCounts counts{};
  // `counts` must outlive this call, because the options hold its address, not a copy.
  auto mission = bag::load_mission(options.bag_file, bag::LoadOptions{.decode = options.decode,
                                                                      .keep_payloads = false,
                                                                      .strict = options.strict,
                                                                      .kind_counts = &counts});
  if (!mission) return mission.error();
  if (options.json) return report::print_sensor_list_json(mission.value(), counts, std::cout);
  report::print_sensor_list(counts, std::cout);
  return core::ok();
}

}  // namespace vantrel::cli
