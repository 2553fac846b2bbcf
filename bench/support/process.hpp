#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

// What one child process cost: wall time, peak resident memory, and whether it succeeded.
struct ChildRun {
  bool started = false;
  bool ok = false;  // exited with status 0
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `binary` with `args`, its output thrown away. A binary that cannot be started ends the
// benchmark: every figure after it would be meaningless.
ChildRun run_command(const std::string& binary, std::vector<std::string> args);

// Runs `binary` with `args` on a pseudo-terminal of 120x40 cells (TERM=xterm-256color), types
// `keys` once the program has switched to its full screen and drawn it, and waits for it to end.
// This measures a screen program as a user meets it: loaded, drawn, then quit.
ChildRun run_on_terminal(const std::string& binary, std::vector<std::string> args,
                         const std::string& keys);

// Runs `work` in a forked copy of this process (ok when it returns true), so that its peak memory
// is measured apart from the benchmark's own.
ChildRun run_forked(const std::function<bool()>& work);

// The largest peaks of two commands run alternately `runs` times; nothing (after printing which
// one failed) when a run fails.
struct PeakPair {
  long first_kib = 0;
  long second_kib = 0;
};
std::optional<PeakPair> alternate_peaks(int runs, const char* first_name,
                                        const std::function<ChildRun()>& first,
                                        const char* second_name,
                                        const std::function<ChildRun()>& second);

}  // namespace vantrel::bench
