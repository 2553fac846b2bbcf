#include "cli/stats_dashboard.hpp"

#include <iostream>

namespace vantrel::cli {

void run_stats_dashboard_step(const core::MissionRecord&) {
  std::cerr << "⚠️  Failed to launch stats dashboard: not available in this build yet\n"
            << "Continuing with main replay...\n";
}

}  // namespace vantrel::cli
