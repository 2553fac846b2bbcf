/*
 * Prints the summary of one bag as JSON or as text. A failed summary ends the command with its
 * error, and the JSON printer's status becomes the command's own.
 */
#include <iostream>
#include <variant>

#include "bag/bag_reader.hpp"
#include "cli/commands.hpp"
#include "report/info_report.hpp"

namespace vantrel::cli {

core::Status run_info_command(const args::Info& options) {
  auto summary = bag::summarize_bag(options.bag_file, bag::LoadOptions{.strict = options.strict});
  if (!summary) return summary.error();
  const auto& bag = summary.value();
  if (options.json) return report::print_bag_info_json(bag, std::cout);
  report::print_bag_info(bag, std::cout);
  return core::ok();
}

}  // namespace vantrel::cli
