#include "cli/commands.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <type_traits>
#include <variant>

#include "bag/bag_reader.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vantrel::cli {

core::Result<core::MissionRecord> load_mission(const std::string& bag_file, bool decode,
                                               bool strict) {
  return bag::load_mission(bag_file, bag::LoadOptions{.decode = decode, .strict = strict});
}

core::Result<core::MissionRecord> load_mission_for_counts(const std::string& bag_file, bool decode,
                                                          bool strict) {
  return bag::load_mission(
      bag_file, bag::LoadOptions{.decode = decode, .keep_payloads = false, .strict = strict});
}

core::Status dispatch(const args::Cli& cli) {
  return std::visit(
      [](const auto& command) -> core::Status {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, args::Replay>) return run_replay_command(command);
        if constexpr (std::is_same_v<T, args::Compare>) return run_compare_command(command);
        if constexpr (std::is_same_v<T, args::Analyze>) return run_analyze_command(command);
        if constexpr (std::is_same_v<T, args::List>) return run_list_command(command);
        if constexpr (std::is_same_v<T, args::Info>) return run_info_command(command);
        if constexpr (std::is_same_v<T, args::Stats>) return run_stats_command(command);
        if constexpr (std::is_same_v<T, args::Cat>) return run_cat_command(command);
        if constexpr (std::is_same_v<T, args::View>) return run_view_command(command);
        if constexpr (std::is_same_v<T, args::FleetScan>) return run_fleet_scan_command(command);
        if constexpr (std::is_same_v<T, args::FleetReport>) {
          return run_fleet_report_command(command);
        }
        if constexpr (std::is_same_v<T, args::FleetImport>) {
          return run_fleet_import_command(command);
        }
      },
      cli.command);
}

namespace {

// Flushes standard output and checks that everything written reached it: output lost on a full
// disk is a failure. A closed pipe (`| head -1`) is how a reader says it has seen enough, so it
// ends quietly, as Unix tools do.
int finish_standard_output(int status) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout) && !std::cout.bad()) return status;
  int error = errno;
  if (error == 0) {
    // The write failed earlier and its errno is gone: one more byte says why (the output is lost
    // already, and a closed pipe ends the process here as it would have then).
    error = ::write(STDOUT_FILENO, "\n", 1) < 0 ? errno : EIO;
  }
  if (error == EPIPE) return status;
  std::cerr << fmt::format("Error: cannot write standard output: {} (os error {})\n",
                           std::strerror(error), error);
  return 1;
}

// The log level: -q/-v first, then VANTREL_LOG, INFO otherwise.
void apply_log_level(args::Verbosity verbosity) {
  using core::logging::Level;
  if (verbosity == args::Verbosity::Quiet) return core::logging::set_level(Level::Warn);
  if (verbosity == args::Verbosity::Verbose) return core::logging::set_level(Level::Debug);
  const char* env = std::getenv("VANTREL_LOG");
  if (env == nullptr || env[0] == '\0') return;
  if (auto level = core::logging::parse_level(env)) return core::logging::set_level(*level);
  core::logging::logger("vantrel::cli")
      .warn("VANTREL_LOG={} is not a level (error, warn, info, debug, trace); logging at info",
            env);
}

}  // namespace

int run(int argc, char** argv) {
  core::logging::install();
  std::vector<std::string> arguments(argv, argv + argc);
  auto parsed = args::parse(arguments, std::cout, std::cerr);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return finish_standard_output(exit->status);
  apply_log_level(std::get<args::Cli>(parsed).verbosity);
  core::Status status = core::ok();
  try {
    status = dispatch(std::get<args::Cli>(parsed));
  } catch (const std::bad_alloc&) {
    // Readers check sizes before they allocate; a bag whose real contents outgrow the memory
    // still ends in an error, not in an abort.
    status = core::Error{"out of memory"};
  } catch (const std::exception& e) {
    status = core::Error{fmt::format("unexpected failure: {}", e.what())};
  }
  if (!status) {
    std::cout.flush();
    // The text may hold a path or names from the bag: no raw control bytes on the terminal.
    // A command that has told its outcome already ends with a status and no text.
    if (!status.error().message().empty()) {
      std::cerr << "Error: " << core::escape_for_terminal(status.error().message()) << "\n";
    }
    return status.error().exit_status;
  }
  return finish_standard_output(0);
}

}  // namespace vantrel::cli
