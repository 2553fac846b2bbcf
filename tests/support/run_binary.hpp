#pragma once

#include <string>
#include <vector>

namespace vantrel::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct RunOptions {
  std::vector<std::string> env = {};    // NAME=value entries added to the inherited environment
  std::vector<std::string> unset = {};  // names dropped from the inherited environment
  std::string cwd = {};                 // empty: the test's own
  int timeout_seconds = 60;
};

// The one way tests start a program: `argv[0]` (looked up on PATH unless it holds a slash) runs
// with `argv`, no input, both streams collected, and its exit status (128 + signal when killed).
// A run longer than the timeout is killed and marked timed_out, so a hung program fails its
// test rather than the whole run. A program that cannot be started has status -1.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// `command` run by /bin/sh -c, as run_program runs a program.
RunResult run_shell(const std::string& command, int timeout_seconds = 60);

// Runs the built vantrel binary with `args` (NO_COLOR=1 unless `env` says otherwise).
RunResult run_vantrel(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {"NO_COLOR=1"},
                      const std::string& cwd = "", int timeout_seconds = 60);

// Starts `argv` with its output on a pipe, reads until it has printed `lines` lines (or closed
// its output), then stops it: for programs that never end on their own.
std::string first_output_lines(const std::vector<std::string>& argv, int lines);

// `s` single-quoted for a POSIX shell.
std::string shell_quote(const std::string& s);

// Whether `program` is an executable in one of PATH's folders.
bool on_path(const std::string& program);

// The whole content of a file ("" when it cannot be read).
std::string slurp(const std::string& path);

// Log lines start with a time stamp; this drops them so tests can compare the command's output.
std::string without_log_lines(const std::string& out);

}  // namespace vantrel::testing
