#pragma once

#include <ostream>

#include "cli/args.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// `analyze --detect-gaps`: builds the analysis input, runs every detector and prints or saves the
// report in the form `--format` asks for.
core::Status run_gap_detection(const core::MissionRecord& mission, const args::Analyze& options,
                               std::ostream& out);

}  // namespace vantrel::cli
