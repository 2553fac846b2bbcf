#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/timing.hpp"

extern char** environ;

namespace vantrel::bench {
namespace {

ChildRun wait_for(pid_t pid, Clock::time_point start) {
  int status = 0;
  rusage usage{};
  ChildRun r;
  if (wait4(pid, &status, 0, &usage) < 0) return r;
  r.seconds = seconds_since(start);
  r.started = true;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.peak_kib = usage.ru_maxrss;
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

ChildRun run_forked(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  if (pid < 0) return {};
  return wait_for(pid, start);
}

}  // namespace vantrel::bench
