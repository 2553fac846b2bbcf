/*
 * Starts child programs for the tests with posix_spawnp and returns what they printed and how they
 * ended. run_shell and run_vantrel only build arguments and options for run_program, which sends
 * both streams to files in a TempDir, waits through wait_at_most and reads the files back with
 * slurp. first_output_lines goes its own way, reading a pipe and stopping the child itself. The
 * rest are text and PATH helpers that start nothing.
 */
#include "support/run_binary.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace vantrel::testing {
namespace {

// The result points into the strings themselves, so the vector must stay alive and unchanged until
// the spawn call returns. The null at the end is how exec finds the end of the array.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Matches a whole name: PATH fits PATH=/bin but not PATHEXT=x. The index stays inside entry
// because the comparison before it has already matched that many characters.
bool named(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> environment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const bool dropped = std::any_of(options.unset.begin(), options.unset.end(),
                                     [e](const std::string& n) { return named(*e, n); });
    if (!dropped) env.emplace_back(*e);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// Waits for `pid` until the deadline, then kills it; returns the wait status.
int wait_at_most(pid_t pid, int timeout_seconds, bool& timed_out) {
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) return wstatus;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // A blocking wait reaps the killed child and fills wstatus, which run_program turns into 128
      // + 9 = 137 unless the child had already ended by itself.
      waitpid(pid, &wstatus, 0);
      timed_out = true;
      return wstatus;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv_in, const RunOptions& options) {
  // Output goes to files, not pipes: a program that leaves a daemon behind holding its streams
  // (tmux does) must not keep the test waiting for an end of file.
  TempDir dir;
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv = pointers_to(argv_s);
  std::vector<std::string> env_s = environment(options);
  std::vector<char*> envp = pointers_to(env_s);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = 0;
  RunResult r;
  // posix_spawnp returns an error number, 0 for success; on failure or an empty argv, r keeps
  // status -1.
  if (!argv_s.empty() &&
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    const int wstatus = wait_at_most(pid, options.timeout_seconds, r.timed_out);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Both files must be read here, since dir deletes them when the function returns.
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

RunResult run_shell(const std::string& command, int timeout_seconds) {
  return run_program({"/bin/sh", "-c", command}, {.timeout_seconds = timeout_seconds});
}

RunResult run_vantrel(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& cwd, int timeout_seconds) {
  std::vector<std::string> argv{VANTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Entries of env are appended without replacing an inherited one of the same name, so NO_COLOR
  // is dropped first and env alone decides it.
  return run_program(
      argv, {.env = env, .unset = {"NO_COLOR"}, .cwd = cwd, .timeout_seconds = timeout_seconds});
}

std::string first_output_lines(const std::vector<std::string>& argv_in, int lines) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv = pointers_to(argv_s);
  pid_t pid = -1;
  const int err =
      argv_s.empty() ? -1 : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (err == 0) {
    char c;
    // Reads byte by byte to stop exactly at the last wanted newline. End of output is seen only
    // because the parent has closed its own write end above.
    while (lines > 0 && ::read(fds[0], &c, 1) == 1) {
      out += c;
      if (c == '\n') --lines;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(fds[0]);
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added and a new one opened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    if (!d.empty() && ::access((d + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string without_log_lines(const std::string& out) {
  static const std::regex log_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +[A-Z]+ [^ ]+: )");
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line)) {
    // Kept lines get a newline each, so a last line without one gains it.
    if (!std::regex_search(line, log_line)) kept += line + "\n";
  }
  return kept;
}

}  // namespace vantrel::testing
