#include "fleet/fleet_scan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/output_file.hpp"
#include "core/text.hpp"
#include "fleet/fleet_index.hpp"
#include "fleet/mission_summary.hpp"

extern char** environ;

namespace vantrel::fleet {
namespace {

using Clock = std::chrono::steady_clock;

// One running worker process and what it has printed so far.
struct Worker {
  std::size_t slot = 0;  // the mission's place in the list
  BagIdentity identity;
  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  std::string out, err;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  unsigned stopped_after_s = 0;  // set when the scan stopped it for taking too long
};

core::Result<Worker> spawn_worker(const std::string& program, const BagIdentity& identity,
                                  std::size_t slot) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return core::Error{std::string("cannot start a worker: ") + std::strerror(errno)};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return core::Error{std::string("cannot start a worker: ") + std::strerror(errno)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<std::string> args = {program, "fleet", "scan", "--worker", "-q", identity.path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return core::Error{"cannot start a worker (" + program + "): " + std::strerror(rc)};
  }
  Worker w;
  w.slot = slot;
  w.identity = identity;
  w.pid = pid;
  w.out_fd = out_pipe[0];
  w.err_fd = err_pipe[0];
  return w;
}

// Reads what is there on `fd` into `into`; closes it at the end of its output.
void drain(int& fd, std::string& into, std::size_t limit) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    // A worker's own warnings can be long; only the end is ever shown.
    into.append(buffer, static_cast<std::size_t>(n));
    if (into.size() > limit) into.erase(0, into.size() - limit);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  ::close(fd);
  fd = -1;
}

// The last line a failed worker wrote on its standard error.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  std::size_t begin = text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end - begin + 1);
}

MissionSummary finish_worker(Worker& w) {
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string line = w.out.substr(0, w.out.find('\n'));
  if (auto parsed = from_json_line(line); parsed && !line.empty()) {
    MissionSummary m = std::move(parsed.value());
    m.identity = w.identity;  // as this scan identified it, so the index check agrees
    return m;
  }
  MissionSummary failed;
  failed.identity = w.identity;
  std::string why = w.stopped_after_s > 0
                        ? fmt::format("analysis stopped after {} s (--timeout)", w.stopped_after_s)
                    : WIFSIGNALED(status)
                        ? fmt::format("analysis ended by signal {}", WTERMSIG(status))
                        : fmt::format("analysis ended with status {} and no result",
                                      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (auto last = last_line(w.err); !last.empty()) why += ": " + last;
  failed.error = why;
  return failed;
}

std::string duration_text(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  return s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                   : fmt::format("{}:{:02}", s / 60, s % 60);
}

// The one updating line of a scan on a terminal: "[####......] 12/200  ETA 0:35  bag".
class ProgressLine {
 public:
  ProgressLine(std::ostream& out, bool enabled, std::size_t total)
      : out_(out), enabled_(enabled && total > 0), total_(total), start_(Clock::now()) {}
  void draw(std::size_t done, const std::string& current) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (done == last_done_ && current == last_current_ &&
        now - last_draw_ < std::chrono::seconds(1)) {
      return;
    }
    last_done_ = done;
    last_current_ = current;
    last_draw_ = now;
    constexpr std::size_t width = 24;
    const std::size_t filled = done * width / total_;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string eta = "--:--";
    if (done > 0)
      eta = duration_text(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done));
    std::string name = std::filesystem::path(current).filename().string();
    if (name.size() > 40) name = "…" + name.substr(name.size() - 39);
    out_ << "\r\033[K[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
         << done << "/" << total_ << "  ETA " << eta << "  " << core::escape_for_terminal(name)
         << std::flush;
    shown_ = true;
  }
  void clear() {
    if (shown_) out_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& out_;
  bool enabled_;
  std::size_t total_;
  Clock::time_point start_;
  bool shown_ = false;
  std::size_t last_done_ = static_cast<std::size_t>(-1);
  std::string last_current_;
  Clock::time_point last_draw_{};
};

}  // namespace

void run_worker(const std::vector<std::string>& bags, std::ostream& out, std::ostream& warnings) {
  for (const auto& path : bags) {
    MissionSummary m;
    if (auto id = identify_bag(path); !id) {
      m.identity.path = path;
      m.error = id.error().message();
    } else {
      m = analyze_bag(id.value(), warnings);
    }
    out << to_json_line(m) << "\n" << std::flush;
  }
}

core::Result<ScanOutcome> run_scan(const ScanOptions& options, std::ostream& jsonl_out,
                                   std::ostream& progress, bool show_progress) {
  const auto started = Clock::now();
  auto found = discover_bags(options.paths);
  if (!found) return found.error();
  std::vector<std::string> bags = std::move(found.value());
  if (options.shard) bags = shard_slice(bags, *options.shard);

  std::optional<FleetIndex> index;
  std::map<std::string, KnownMission> known;
  if (options.index) {
    auto opened = FleetIndex::open(*options.index);
    if (!opened) return opened.error();
    index.emplace(std::move(opened.value()));
    auto k = index->known();
    if (!k) return k.error();
    known = std::move(k.value());
  }
  std::optional<core::OutputFile> jsonl_file;
  if (options.jsonl && *options.jsonl != "-") {
    auto opened = core::OutputFile::open(*options.jsonl);
    if (!opened) return opened.error();
    jsonl_file.emplace(std::move(opened.value()));
  }

  ScanOutcome outcome;
  outcome.total = bags.size();
  // What to analyse, in list order.
  std::deque<std::pair<std::size_t, BagIdentity>> queue;
  std::vector<std::optional<std::string>> failure_of(bags.size());
  for (std::size_t i = 0; i < bags.size(); ++i) {
    auto id = identify_bag(bags[i]);
    if (!id) {
      BagIdentity unreadable;
      unreadable.path = bags[i];
      queue.emplace_back(i, unreadable);  // the worker records why
      continue;
    }
    auto it = known.find(bags[i]);
    if (!options.force && it != known.end() && it->second.identity == id.value()) {
      ++outcome.skipped;
      failure_of[i] = it->second.error;
      continue;
    }
    queue.emplace_back(i, std::move(id.value()));
  }

  ProgressLine bar(progress, show_progress, queue.size());
  std::size_t done = 0;
  std::vector<Worker> running;
  std::map<std::size_t, std::string> pending_lines;  // written in list order
  std::size_t next_line = 0;
  std::vector<bool> line_slot(bags.size(), false);
  for (const auto& q : queue) line_slot[q.first] = true;
  auto flush_lines = [&]() -> core::Status {
    while (next_line < bags.size()) {
      if (!line_slot[next_line]) {
        ++next_line;
        continue;
      }
      auto it = pending_lines.find(next_line);
      if (it == pending_lines.end()) break;
      if (jsonl_file) {
        if (auto s = jsonl_file->write(it->second); !s) return s;
      } else if (options.jsonl) {
        jsonl_out << it->second << std::flush;
      }
      pending_lines.erase(it);
      ++next_line;
    }
    return core::ok();
  };
  std::string current = queue.empty() ? "" : queue.front().second.path;
  core::Status status = core::ok();
  while (status && (!queue.empty() || !running.empty())) {
    while (!queue.empty() && running.size() < std::max(1u, options.jobs)) {
      auto [slot, id] = std::move(queue.front());
      queue.pop_front();
      auto w = spawn_worker(options.worker_program, id, slot);
      if (!w) {
        status = w.error();
        break;
      }
      current = id.path;
      running.push_back(std::move(w.value()));
    }
    bar.draw(done, current);
    if (!status) break;
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, bool>> owner;  // worker, is stdout
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (running[i].out_fd >= 0) {
        fds.push_back({running[i].out_fd, POLLIN, 0});
        owner.emplace_back(i, true);
      }
      if (running[i].err_fd >= 0) {
        fds.push_back({running[i].err_fd, POLLIN, 0});
        owner.emplace_back(i, false);
      }
    }
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) {
      status = core::Error{std::string("cannot wait for the workers: ") + std::strerror(errno)};
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Worker& w = running[owner[k].first];
      if (owner[k].second) {
        drain(w.out_fd, w.out, std::string::npos);
      } else {
        drain(w.err_fd, w.err, 4096);
      }
    }
    if (options.timeout_s > 0) {
      const auto now = std::chrono::steady_clock::now();
      for (Worker& w : running) {
        if (w.stopped_after_s == 0 && now - w.started > std::chrono::seconds(options.timeout_s)) {
          // Its pipes close with it, and the loop below records the mission as failed.
          ::kill(w.pid, SIGKILL);
          w.stopped_after_s = options.timeout_s;
        }
      }
    }
    for (std::size_t i = 0; i < running.size();) {
      Worker& w = running[i];
      if (w.out_fd >= 0 || w.err_fd >= 0) {
        ++i;
        continue;
      }
      MissionSummary m = finish_worker(w);
      ++outcome.analysed;
      ++done;
      if (m.error) failure_of[w.slot] = m.error;
      if (index) {
        auto recorded = index->record(m, options.force);
        if (!recorded) {
          status = recorded.error();
          break;
        }
      }
      pending_lines[w.slot] = to_json_line(m) + "\n";
      if (auto s = flush_lines(); !s) {
        status = s;
        break;
      }
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  bar.clear();
  if (!status) {
    for (auto& w : running) {
      ::kill(w.pid, SIGKILL);
      if (w.out_fd >= 0) ::close(w.out_fd);
      if (w.err_fd >= 0) ::close(w.err_fd);
      ::waitpid(w.pid, nullptr, 0);
    }
    return status.error();
  }
  if (jsonl_file) {
    if (auto s = jsonl_file->commit(); !s) return s.error();
  }
  for (std::size_t i = 0; i < bags.size(); ++i) {
    if (failure_of[i]) outcome.failures.emplace_back(bags[i], *failure_of[i]);
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return outcome;
}

core::Result<ImportOutcome> import_parts(const std::vector<std::string>& parts,
                                         const std::string& index_path) {
  auto index = FleetIndex::open(index_path);
  if (!index) return index.error();
  ImportOutcome outcome;
  for (const auto& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in) return core::Error{"cannot read " + part + ": " + std::strerror(errno)};
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto m = from_json_line(line);
      if (!m) return core::Error{fmt::format("{}:{}: {}", part, number, m.error().message())};
      ++outcome.read;
      auto recorded = index.value().record(m.value(), false);
      if (!recorded) return recorded.error();
      if (recorded.value()) ++outcome.recorded;
    }
  }
  return outcome;
}

}  // namespace vantrel::fleet
