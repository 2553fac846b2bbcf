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

// Runs the built vantrel binary with `args` (NO_COLOR=1 unless `env` says otherwise), feeding it
// no input, and collects both streams and the exit status. A run longer than `timeout_seconds`
// is killed and marked timed_out.
RunResult run_vantrel(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {"NO_COLOR=1"},
                      const std::string& cwd = "", int timeout_seconds = 60);

// Log lines start with a time stamp; this drops them so tests can compare the command's output.
std::string without_log_lines(const std::string& out);

}  // namespace vantrel::testing
