#pragma once

#include <array>
#include <cstddef>
#include <ostream>

#include "cli/args.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// The whole program: installs the logger, parses the command line and runs one subcommand.
// Returns the process exit status: 0 on success, 1 after printing "Error: {}" on standard error,
// 2 for command-line errors.
int run(int argc, char** argv);

// Runs one parsed subcommand; the error's text is what the user sees after "Error: ".
core::Status dispatch(const args::Cli& cli);

// Loads the mission of a bag path, turning the reader's error into the command's error. With
// `decode`, payloads of known types give the events their recorded contents.
core::Result<core::MissionRecord> load_mission(const std::string& bag_file, bool decode = false);

// Number of events of each kind, indexed by EventKind: the fixed order in which every output
// lists event types and sensors.
std::array<std::size_t, core::k_event_kind_count> count_kinds(const core::MissionRecord& mission);

// The plain-text statistics of `analyze`.
void print_statistics(const core::MissionRecord& mission, std::ostream& out);

// The sensor list of `list`, text form.
void print_sensor_list(const core::MissionRecord& mission, std::ostream& out);

}  // namespace vantrel::cli
