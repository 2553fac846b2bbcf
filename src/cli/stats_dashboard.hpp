#pragma once

#include "core/event.hpp"

namespace vantrel::cli {

// The `replay --stats-dashboard` step: opens the dashboard window and reports the outcome on the
// console. Never fails the command: the replay goes on either way.
void run_stats_dashboard_step(const core::MissionRecord& mission);

}  // namespace vantrel::cli
