#pragma once

#include "cli/args.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// The `replay` command: loads the mission, runs the optional dashboard, export and JSON steps,
// then the full-screen replay.
core::Status run_replay_command(const args::Replay& options);

}  // namespace vantrel::cli
