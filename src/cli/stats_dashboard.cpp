#include "cli/stats_dashboard.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/logging.hpp"
#include "core/output_file.hpp"

extern char** environ;

namespace vantrel::cli {
namespace {

constexpr auto k_script_lifetime = std::chrono::seconds(60);

spdlog::logger& log() { return core::logging::logger("vantrel::cli::stats_dashboard"); }

using core::os_error;

enum class Streams {
  Inherit,        // stdin, stdout and stderr as ours
  OutputsToNull,  // stdin ours, stdout and stderr to the null device
  AllToNull,      // nothing in, nothing out
};

// Starts `program` (looked up on PATH) with `args` and does not wait for it.
core::Result<ProcessHandle> spawn(const std::string& program, const std::vector<std::string>& args,
                                  Streams streams) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams == Streams::AllToNull) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (streams != Streams::Inherit) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return os_error(err);
  return ProcessHandle{pid};
}

// True when `pgrep -x iTerm` could be run and found the application.
bool iterm_is_running() {
  auto pgrep = spawn("pgrep", {"-x", "iTerm"}, Streams::AllToNull);
  if (!pgrep) return false;
  int status = 0;
  while (::waitpid(pgrep.value().pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The text for the inside of an AppleScript string literal: quotes and backslashes escaped, line
// breaks as spaces, other C0 and C1 control characters dropped.
std::string applescript_string_body(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      // dropped
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      ++i;  // U+0080 to U+009F, encoded as C2 80 to C2 9F: dropped
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string applescript_for(std::string_view application, std::string_view script_path) {
  std::string s;
  s += "tell application \"" + std::string(application) + "\"\n";
  s += std::string(16, ' ') + "create window with default profile\n";
  s += std::string(16, ' ') + "tell current window\n";
  s += std::string(20, ' ') + "tell current tab\n";
  s += std::string(24, ' ') + "write text \"" + applescript_string_body(script_path) + "\"\n";
  s += std::string(20, ' ') + "end tell\n";
  s += std::string(16, ' ') + "end tell\n";
  s += std::string(12, ' ') + "end tell";
  return s;
}

// Creates the script file. Exclusive creation without following links: the name is fresh and
// random, so an existing file or link at that path in the shared /tmp is never ours to write.
core::Status write_script(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Through the descriptor, so the bits land on the file just written and not on whatever the
  // path may name by now.
  if (::fchmod(fd, 0755) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return os_error(err);
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(path.c_str());
    return os_error(err);
  }
  return core::ok();
}

void remove_later(std::string path) {
  try {
    std::thread([path = std::move(path)] {
      std::this_thread::sleep_for(k_script_lifetime);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the window is already open, so the script just stays behind in /tmp.
  }
}

}  // namespace

Platform current_platform() {
#if defined(__APPLE__)
  return Platform::MacOs;
#elif defined(__linux__)
  return Platform::Linux;
#else
  return Platform::Other;
#endif
}

core::Result<ProcessHandle> TerminalLauncher::launch(const std::string& title,
                                                     const std::string& script_path) const {
  switch (platform) {
    case Platform::MacOs:
      return launch_macos(title, script_path);
    case Platform::Linux:
      return launch_linux(title, script_path);
    default:
      return core::Error{"Unsupported platform for terminal launch"};
  }
}

core::Result<ProcessHandle> TerminalLauncher::launch_macos(const std::string& title,
                                                           const std::string& script_path) const {
  const std::string application = iterm_is_running() ? "iTerm" : "Terminal";
  const std::string script = applescript_for(application, script_path);
  log().info("Launching {} on macOS using {}", title, application);
  return spawn("osascript", {"-e", script}, Streams::Inherit);
}

core::Result<ProcessHandle> TerminalLauncher::launch_linux(const std::string& title,
                                                           const std::string& script_path) const {
  struct Terminal {
    std::string program;
    std::vector<std::string> args;
  };
  const Terminal terminals[] = {
      {"terminator", {"-t", title, "-e", script_path}},
      {"gnome-terminal", {"--title", title, "--", "/bin/bash", "-c", script_path}},
      {"xterm", {"-title", title, "-e", script_path}},
      {"xfce4-terminal", {"--title", title, "-e", script_path}},
  };
  for (const auto& t : terminals) {
    auto started = spawn(t.program, t.args, Streams::OutputsToNull);
    if (started) {
      log().info("Launched {} on Linux using {}", title, t.program);
      return started;
    }
    log().debug("{} not available, trying next terminal", t.program);
  }
  return core::Error{
      "No suitable terminal emulator found. Install terminator, gnome-terminal, or xterm."};
}

std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string dashboard_script_text(std::string_view title, std::string_view mission_name,
                                  std::size_t event_count,
                                  const std::vector<std::string>& command) {
  std::string s;
  s += "#!/bin/bash\n";
  s += "echo 'Starting Vantrel Stats Dashboard for: '" + shell_single_quote(title) + "\n";
  s += "echo 'Mission: '" + shell_single_quote(mission_name) + "\n";
  s += "echo 'Events: " + std::to_string(event_count) + "'\n";
  s += "echo ''\n";
  s += "echo 'Press Ctrl+C to exit'\n";
  s += "echo ''\n";
  // Started once is enough: the script leaves nothing behind in the shared temp folder.
  s += "rm -f -- \"$0\"\n";
  s += "exec";
  for (const auto& word : command) s += " " + shell_single_quote(word);
  s += "\n";
  return s;
}

std::vector<std::string> stats_command_line(const std::string& bag_path) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string program = ec ? std::string("vantrel") : self.string();
  auto bag = std::filesystem::absolute(bag_path, ec);
  return {program, "stats", ec ? bag_path : bag.lexically_normal().string()};
}

core::Result<ProcessHandle> launch_stats_dashboard_window(const core::MissionRecord& mission,
                                                          const std::vector<std::string>& command,
                                                          const std::string& title,
                                                          const TerminalLauncher& launcher) {
  const std::string script_path = "/tmp/vantrel_stats_" + core::new_uuid_v4() + ".sh";
  auto written = write_script(
      script_path, dashboard_script_text(title, mission.name, mission.events.size(), command));
  if (!written) return written.error();
  auto started = launcher.launch(title, script_path);
  if (!started) {
    ::unlink(script_path.c_str());
    return started.error();
  }
  remove_later(script_path);
  return started;
}

std::optional<std::string> run_stats_dashboard_step(const core::MissionRecord& mission,
                                                    const std::string& bag_path) {
  auto launched = launch_stats_dashboard_window(mission, stats_command_line(bag_path),
                                                "Vantrel Stats Dashboard");
  if (launched) {
    // The window lives on its own; nobody waits for the process that opened it.
    std::cout << "✅ Stats dashboard launched in a separate terminal\n"
              << "📊 To close: press Ctrl+C in the dashboard window\n"
              << std::flush;
  } else {
    std::cerr << "⚠️  Failed to launch stats dashboard: " << launched.error().message() << "\n"
              << "Continuing with main replay...\n";
    return "Failed to launch stats dashboard: " + launched.error().message();
  }
  return std::nullopt;
}

}  // namespace vantrel::cli
