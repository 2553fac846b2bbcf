#include "cli/commands.hpp"

#include <cstdlib>
#include <iostream>
#include <type_traits>
#include <variant>

#include "bag/bag_reader.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vantrel::cli {

core::Result<core::MissionRecord> load_mission(const std::string& bag_file, bool decode) {
  return bag::load_mission(bag_file, bag::LoadOptions{.decode = decode});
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
      },
      cli.command);
}

namespace {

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
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    std::cout.flush();
    return exit->status;
  }
  apply_log_level(std::get<args::Cli>(parsed).verbosity);
  core::Status status = dispatch(std::get<args::Cli>(parsed));
  std::cout.flush();
  if (!status) {
    // The text may hold a path or names from the bag: no raw control bytes on the terminal.
    std::cerr << "Error: " << core::escape_for_terminal(status.error().message()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vantrel::cli
