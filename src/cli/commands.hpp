#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "core/event.hpp"
#include "core/message_index.hpp"
#include "core/mission_filter.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// The whole program: installs the logger, parses the command line and runs one subcommand.
// Returns the process exit status: 0 on success, 1 after printing "Error: {}" on standard error,
// 2 for command-line errors, 3 when `fleet scan` or `fleet import` finished but some missions
// failed or were damaged (their lines told already; an error without text prints nothing).
int run(int argc, char** argv);

// Runs one parsed subcommand; the error's text is what the user sees after "Error: ".
core::Status dispatch(const args::Cli& cli);

// Loads the mission of a bag path, turning the reader's error into the command's error. With
// `decode`, payloads of known types give the events their recorded contents.
core::Result<core::MissionRecord> load_mission(const std::string& bag_file, bool decode = false,
                                               bool strict = false);
// The same for commands that only count: with `decode`, every payload is decoded and checked (so
// the warnings are the same) but not kept.
core::Result<core::MissionRecord> load_mission_for_counts(const std::string& bag_file, bool decode,
                                                          bool strict);

// ---- The subcommands, one file each (analyze_command.cpp, list_command.cpp, ...) ----

// `analyze`: the gap report with `--detect-gaps`, the mission JSON with `--json` or
// `--format json`, the text statistics otherwise; with `--output`, any of them is saved to that
// file instead and a line says where.
core::Status run_analyze_command(const args::Analyze& options);

// `list`: the sensors present and their frame counts, as text or with `--json` in the envelope.
core::Status run_list_command(const args::List& options);

// `compare`: reads both missions, compares overview, per-topic timing, per-sensor events and (with
// `--detect-gaps`) the gap findings, and prints the comparison as text, JSON or HTML, or saves it
// to `--output`. Fails with the reader's error for either bag, before printing anything.
core::Status run_compare_command(const args::Compare& options);

// `info`: summarizes the bag (no payload is read) and prints it as text, or with `--json` in the
// JSON envelope. Fails with the bag reader's error.
core::Status run_info_command(const args::Info& options);

// `stats`: the bag's rates per topic and robot (and with `--detect-gaps` the gap summary) on a
// full-screen view until q.
core::Status run_stats_command(const args::Stats& options);

// `vantrel cat`: streams the messages passing the filters to standard output, in recording order,
// one line each; memory does not grow with the bag.
core::Status run_cat_command(const args::Cat& options);

// The exit status of a fleet scan or import that finished with some missions failed, damaged
// or not imported: a batch job tells it from a scan that could not run (1).
inline constexpr int k_status_missions_failed = 3;

// `fleet scan`, `fleet report` and `fleet import` (fleet_command.cpp).
core::Status run_fleet_scan_command(const args::FleetScan& options);
core::Status run_fleet_report_command(const args::FleetReport& options);
core::Status run_fleet_import_command(const args::FleetImport& options);

// The path as one shell word, so a printed command can be pasted as it is.
std::string shell_quoted(const std::string& path);

// `view`: reads the bag once (series::read_view_data), writes the mission page whole or not at
// all, says where it is and how to open it, and with `--open` opens it.
core::Status run_view_command(const args::View& options);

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

// Keeps the events of `mission` (and the rows of `timeline`, when given) that pass the replay
// options' filters (--sensor, --topic, --robot, --start-time, --end-time), before any output
// step. Times are read as core::parse_time_point reads them, offsets counted from the mission's
// clock start (its first message of any topic). Fails with exit status 2 for an unknown sensor
// name or a window outside the recording or reversed (the text names its span), and with "No
// events match {the filter options}" (status 1) when nothing is left to show: no row of
// `timeline`, or without one no event. `applied`, when given, receives the filter as resolved,
// for steps that read the bag again.
core::Status filter_replay_mission(const args::Replay& options, core::MissionRecord& mission,
                                   core::MissionFilter* applied = nullptr,
                                   core::MessageIndex* timeline = nullptr);

// Drops the rows of `timeline` that do not pass `filter` (as core::apply_filter drops events).
void filter_timeline(core::MessageIndex& timeline, const core::MissionFilter& filter);

// The `replay --export-camera FILE` step: writes the camera page of the bag (its frames decoded
// and embedded, at most `max_frames` per camera, 0 for all) to `output_path` and prints where it
// is and how to open it; ends the replay command. `mission` is the bag as loaded and filtered,
// for the frames' event positions; `filter` narrows the frames as it narrowed the mission.
core::Status run_camera_export_step(const std::string& bag_path, const core::MissionRecord& mission,
                                    const std::string& output_path, std::size_t max_frames,
                                    const core::MissionFilter& filter = {});

}  // namespace vantrel::cli
