#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

// ---- The subcommands, one file each (analyze_command.cpp, list_command.cpp, ...) ----

// `analyze`: the gap report with `--detect-gaps`, the mission JSON with `--json` or
// `--format json`, the text statistics otherwise; with `--output`, any of them is saved to that
// file instead and a line says where.
core::Status run_analyze_command(const args::Analyze& options);

// `list`: the sensors present and their frame counts, as text or with `--json` in the envelope.
core::Status run_list_command(const args::List& options);

// `compare`: not written yet; prints a notice and succeeds.
core::Status run_compare_command(const args::Compare& options);

// `info`: summarizes the bag (no payload is read) and prints it as text, or with `--json` in the
// JSON envelope. Fails with the bag reader's error.
core::Status run_info_command(const args::Info& options);

// `replay`: logs and loads the mission, runs the optional dashboard, camera export and JSON steps
// (export and JSON end the command), then the full-screen replay.
core::Status run_replay_command(const args::Replay& options);

// ---- Steps of the subcommands ----

// `analyze --detect-gaps`: builds the analysis input (with `--decode`, each robot's series from the
// bag's messages; otherwise the empty input of the mission), runs every detector and prints the
// report with one added newline, or saves it to `--output` and prints the saved line. A failed
// write ends the command with its error and prints nothing.
core::Status run_gap_detection(const core::MissionRecord& mission, const args::Analyze& options,
                               std::ostream& out);

// The `--sensor` text as a sensor filter: split at every comma, white space trimmed from each
// piece, case and order kept, empty pieces kept ("lidar," gives "lidar" and "").
std::vector<std::string> parse_sensor_filter(std::string_view text);

// The `replay --export-camera FILE` step: writes the camera timeline page for the mission to
// `output_path` and reports it; ends the replay command.
core::Status run_camera_export_step(const core::MissionRecord& mission,
                                    const std::string& output_path);

}  // namespace vantrel::cli
