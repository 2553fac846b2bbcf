#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/timing.hpp"

extern char** environ;

namespace vantrel::bench {
namespace {

// The peak resident memory of the running process `pid` (VmHWM), 0 once it is gone.
long own_peak_kib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Waits for `pid` to end, reading its own peak while it runs. A child's ru_maxrss is not its own
// when the benchmark is larger: across exec the kernel keeps the larger of the old and the new
// address space's peaks, and a spawned or forked child's old address space is the benchmark's
// (one that generated a big bag in memory showed 198 MiB for a `list` of 37 MiB). So ru_maxrss
// counts only when it is above the benchmark's own peak; otherwise the peak read while the child
// ran (sampled every 5 ms, so a spike in its last milliseconds can be missed) is the figure.
ChildRun wait_for(pid_t pid, Clock::time_point start, long sampled_kib = 0) {
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (watch >= 0) {
    pollfd p{watch, POLLIN, 0};
    do {
      sampled_kib = std::max(sampled_kib, own_peak_kib(pid));
    } while (::poll(&p, 1, 5) == 0);
    ::close(watch);
  }
  int status = 0;
  rusage usage{};
  ChildRun r;
  if (wait4(pid, &status, 0, &usage) < 0) return r;
  r.seconds = seconds_since(start);
  r.started = true;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  r.peak_kib = usage.ru_maxrss > self.ru_maxrss ? usage.ru_maxrss : sampled_kib;
  return r;
}

}  // namespace

ChildRun run_command(const std::string& binary, std::vector<std::string> args) {
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  const ChildRun r = wait_for(pid, start);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

ChildRun run_on_terminal(const std::string& binary, std::vector<std::string> args,
                         const std::string& keys) {
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  int terminal = -1;
  const auto start = Clock::now();
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  // The alternate screen is switched on once loading is over; the first half second of quiet
  // after it means the first frame is drawn. Reading continues to the end, or the child would
  // block on a full terminal.
  constexpr std::string_view k_alternate_screen = "\x1b[?1049h";
  std::string seen;
  bool on_screen = false, typed = false;
  char buffer[4096];
  long sampled_kib = 0;
  for (;;) {
    sampled_kib = std::max(sampled_kib, own_peak_kib(pid));
    pollfd p{terminal, POLLIN, 0};
    const int ready = ::poll(&p, 1, 500);
    if (ready == 0) {
      if (on_screen && !typed) {
        if (::write(terminal, keys.data(), keys.size()) < 0) break;
        typed = true;
      }
      continue;
    }
    if (ready < 0) break;
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    if (!on_screen) {
      seen.append(buffer, static_cast<std::size_t>(n));
      on_screen = seen.find(k_alternate_screen) != std::string::npos;
      if (seen.size() > 64) seen.erase(0, seen.size() - 64);
    }
  }
  const ChildRun r = wait_for(pid, start, sampled_kib);
  ::close(terminal);
  return r;
}

ChildRun run_forked(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  if (pid < 0) return {};
  return wait_for(pid, start);
}

std::optional<PeakPair> alternate_peaks(int runs, const char* first_name,
                                        const std::function<ChildRun()>& first,
                                        const char* second_name,
                                        const std::function<ChildRun()>& second) {
  PeakPair peaks;
  for (int r = 0; r < runs; ++r) {
    const ChildRun a = first();
    const ChildRun b = second();
    if (!a.ok || !b.ok) {
      std::printf("a run failed (%s %s, %s %s)\n", first_name, a.ok ? "ok" : "failed",
                  second_name, b.ok ? "ok" : "failed");
      return std::nullopt;
    }
    peaks.first_kib = std::max(peaks.first_kib, a.peak_kib);
    peaks.second_kib = std::max(peaks.second_kib, b.peak_kib);
  }
  return peaks;
}

}  // namespace vantrel::bench
