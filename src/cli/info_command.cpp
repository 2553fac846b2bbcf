#include <iostream>
#include <variant>

#include "adapters/bag_reader.hpp"
#include "cli/commands.hpp"
#include "report/info_report.hpp"

namespace vantrel::cli {

core::Status run_info_command(const args::Info& options) {
  auto summary = adapters::bag_reader::summarize_bag(options.bag_file);
  if (const auto* err = std::get_if<adapters::AdapterError>(&summary)) return err->to_error();
  const auto& bag = std::get<adapters::bag_reader::BagSummary>(summary);
  if (options.json) return report::print_bag_info_json(bag, std::cout);
  report::print_bag_info(bag, std::cout);
  return core::ok();
}

}  // namespace vantrel::cli
