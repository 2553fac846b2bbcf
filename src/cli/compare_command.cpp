#include <iostream>

#include "cli/commands.hpp"
#include "core/logging.hpp"

namespace vantrel::cli {

core::Status run_compare_command(const args::Compare& options) {
  core::logging::logger("vantrel::cli")
      .info("Comparing: {} vs {}", options.bag_file_1, options.bag_file_2);
  std::cout << "Multi-mission comparison coming in v0.4\n";
  return core::ok();
}

}  // namespace vantrel::cli
