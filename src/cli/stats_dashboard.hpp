#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// A started program that nobody waits for. The caller may wait for it (tests do) or let it go.
struct ProcessHandle {
  pid_t pid = -1;
};

enum class Platform { MacOs, Linux, Other };

// The operating system this program was built for.
Platform current_platform();

// Opens a new terminal window that runs a script. `platform` decides how; tests set it to drive
// the macOS path on any machine. Programs are looked up on PATH.
struct TerminalLauncher {
  Platform platform = current_platform();

  // Dispatches on `platform`; any platform but macOS and Linux fails with "Unsupported platform
  // for terminal launch".
  core::Result<ProcessHandle> launch(const std::string& title,
                                     const std::string& script_path) const;
  // Asks pgrep whether iTerm runs, then has osascript open a window of iTerm (or else
  // Terminal) that runs the script. Only a failure to start osascript is an error.
  core::Result<ProcessHandle> launch_macos(const std::string& title,
                                           const std::string& script_path) const;
  // Starts the first of terminator, gnome-terminal, xterm and xfce4-terminal that can be started,
  // its output sent to the null device. Fails with "No suitable terminal emulator found. Install
  // terminator, gnome-terminal, or xterm." when none can.
  core::Result<ProcessHandle> launch_linux(const std::string& title,
                                           const std::string& script_path) const;
};

// The text as one literal POSIX shell word: 'text', every ' inside written '\''.
std::string shell_single_quote(std::string_view text);

// The dashboard script: header lines naming the title, the mission and its event count, then it
// removes itself and replaces itself with `command` (each word quoted).
std::string dashboard_script_text(std::string_view title, std::string_view mission_name,
                                  std::size_t event_count, const std::vector<std::string>& command);

// The command line the dashboard window runs: this program's `stats` on the bag (absolute path,
// so the window's working folder does not matter).
std::vector<std::string> stats_command_line(const std::string& bag_path);

// Writes the dashboard script running `command` to /tmp/vantrel_stats_{uuid}.sh (mode 0755) and
// opens it in a new terminal window. The script deletes itself once started (and a detached thread
// 60 seconds later, should the window never run it); a failed launch deletes it at once and
// returns the error.
core::Result<ProcessHandle> launch_stats_dashboard_window(const core::MissionRecord& mission,
                                                          const std::vector<std::string>& command,
                                                          const std::string& title,
                                                          const TerminalLauncher& launcher = {});

// The `replay --stats-dashboard` step: opens a window running `vantrel stats` on the bag and
// reports the outcome on the console. Never fails the command: the replay goes on either way; a
// failure's text is returned so the replay screen can show it.
std::optional<std::string> run_stats_dashboard_step(const core::MissionRecord& mission,
                                                    const std::string& bag_path);

}  // namespace vantrel::cli
