/*
 * Takes the program from its argument vector to an exit status. The arguments are parsed into one
 * command value, the dispatcher picks a handler by that value's type, and the handler loads a
 * mission and hands it to a printer. Errors travel back as a status and are printed in one place,
 * at the end of the run. The text printers share one count per event kind, and that kind's number
 * doubles as the array index.
 */
#include "cli/mod.hpp"

#include <array>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "bag/bag_reader.hpp"
#include "cli/gap_analysis.hpp"
#include "cli/info.hpp"
#include "cli/json_output.hpp"
#include "cli/replay_ui.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vantrel::cli {
namespace {

spdlog::logger& log() { return core::logging::logger("vantrel::cli"); }

}  // namespace

// Counts per event kind, in kind order: the text outputs list kinds in this fixed order so that
// two runs over the same bag print the same lines.
std::array<std::size_t, core::k_event_kind_count> count_kinds(const core::MissionRecord& mission) {
  // The braces zero the array, so a kind that never occurs reads 0 and the printers can skip it.
  std::array<std::size_t, core::k_event_kind_count> counts{};
  for (const auto& event : mission.events) ++counts[static_cast<std::size_t>(event.kind())];
  return counts;
}

namespace {

core::Status run_analyze(const args::Analyze& a) {
  log().info("Analyzing: {}", a.bag_file);
  auto mission = load_mission(a.bag_file, a.decode);
  if (!mission) return mission.error();
  // Gap detection is tested before the JSON switch, so it also gets `a` and the output format is
  // its own matter.
  if (a.detect_gaps) return run_gap_detection(mission.value(), a, std::cout);
  if (a.json || a.format == "json") return print_mission_json(mission.value(), std::cout);
  print_statistics(mission.value(), std::cout);
  return core::ok();
}

core::Status run_list(const args::List& l) {
  log().info("Listing topics in: {}", l.bag_file);
  auto mission = load_mission(l.bag_file, l.decode);
  if (!mission) return mission.error();
  if (l.json) return print_sensor_list_json(mission.value(), std::cout);
  print_sensor_list(mission.value(), std::cout);
  return core::ok();
}

core::Status run_compare(const args::Compare& c) {
  log().info("Comparing: {} vs {}", c.bag_file_1, c.bag_file_2);
  std::cout << "Multi-mission comparison coming in v0.4\n";
  return core::ok();
}

}  // namespace

core::Result<core::MissionRecord> load_mission(const std::string& bag_file, bool decode) {
  return bag::load_mission(bag_file, bag::LoadOptions{.decode = decode});
}

void print_statistics(const core::MissionRecord& mission, std::ostream& out) {
  out << "\n📊 Mission Analysis: " << core::escape_for_terminal(mission.name) << "\n";
  std::string rule;
  // The rule's character takes several bytes in UTF-8, so it is appended as a string 40 times.
  for (int i = 0; i < 40; ++i) rule += "━";
  out << rule << "\n";
  out << "Total events: " << mission.events.size() << "\n";
  if (auto d = mission.duration()) out << "Duration: " << d->whole_seconds() << "s\n";
  out << "\nEvent types:\n";
  const auto counts = count_kinds(mission);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    out << "  " << core::event_type_name(static_cast<core::EventKind>(k)) << ": " << counts[k]
        << "\n";
  }
}

void print_sensor_list(const core::MissionRecord& mission, std::ostream& out) {
  out << "\n📡 Available Sensors:\n";
  const auto counts = count_kinds(mission);
  // One index serves both arrays, so the sensor kinds must come first in EventKind, in the order
  // of `k_sensor_names`. Kinds past the end of the names are left out.
  for (std::size_t k = 0; k < core::k_sensor_names.size(); ++k) {
    if (counts[k] == 0) continue;
    out << fmt::format("  {} ({} frames)\n", core::k_sensor_names[k], counts[k]);
  }
}

core::Status dispatch(const args::Cli& cli) {
  // Each `if constexpr` keeps its call only for the matching type, so a handler is never compiled
  // against another command's options.
  return std::visit(
      [](const auto& command) -> core::Status {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, args::Replay>) return run_replay_command(command);
        if constexpr (std::is_same_v<T, args::Compare>) return run_compare(command);
        if constexpr (std::is_same_v<T, args::Analyze>) return run_analyze(command);
        if constexpr (std::is_same_v<T, args::List>) return run_list(command);
        if constexpr (std::is_same_v<T, args::Info>) return run_info_command(command);
      },
      cli.command);
}

int run(int argc, char** argv) {
  core::logging::install();
  std::vector<std::string> arguments(argv, argv + argc);
  auto parsed = args::parse(arguments, std::cout, std::cerr);
  // An Exit means parsing has already settled the outcome, and no command runs.
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    std::cout.flush();
    return exit->status;
  }
  core::Status status = dispatch(std::get<args::Cli>(parsed));
  // Flushed first, so normal output precedes the error text when both streams share a terminal.
  std::cout.flush();
  if (!status) {
    // The text may hold a path or names from the bag: no raw control bytes on the terminal.
    std::cerr << "Error: " << core::escape_for_terminal(status.error().message()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vantrel::cli
