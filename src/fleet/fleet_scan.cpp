#include "fleet/fleet_scan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The signal that asked the scan to stop (SIGINT, SIGTERM), 0 while none did.
volatile sig_atomic_t g_stop_signal = 0;

void note_stop(int signal) { g_stop_signal = signal; }

// SIGINT and SIGTERM noted rather than ending the process, for as long as a scan runs: the scan
// then stops its workers, keeps what they finished and ends with the signal's status. Without
// SA_RESTART, so the wait for the workers returns at once.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

// The missions of a JSON Lines file an earlier scan wrote, by path; none when there is no file.
std::map<std::string, MissionSummary> missions_in(const std::string& jsonl) {
  std::map<std::string, MissionSummary> out;
  std::ifstream in(jsonl, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (auto m = from_json_line(line)) out[m.value().identity.path] = std::move(m.value());
  }
  return out;
}

// Whether `path` is one of `scope` or inside one of its folders.
bool within(const std::string& path, const std::vector<std::string>& scope) {
  for (const auto& root : scope) {
    if (path == root) return true;
    const bool folder = !root.empty() && root.back() == '/';  // "/" itself
    if (path.starts_with(root) && (folder || path[root.size()] == '/')) return true;
  }
  return false;
}

// Whether nothing is at `path` any more. A path that cannot be looked at (a folder on the way
// that cannot be read, a mount that failed) is not gone: its record is no one's to remove.
bool is_gone(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// The records of the index whose bag is gone from under `scope`, found by size and time.
class GoneMissions {
 public:
  GoneMissions(const std::map<std::string, KnownMission>& known,
               const std::vector<std::string>& scope) {
    for (const auto& [path, k] : known) {
      if (within(path, scope) && is_gone(path)) {
        by_size_time_.emplace(std::pair(k.identity.size, k.identity.mtime_ns), &k);
      }
    }
  }

  // The gone record that `found` is, moved or renamed: the same size and time, and the same
  // fingerprint when the file is read under the old name. Taken out of the gone ones.
  // `fits(old_path)` may refuse a match.
  template <typename Fits>
  const KnownMission* take_moved(const BagIdentity& found, Fits fits) {
    auto [begin, end] = by_size_time_.equal_range({found.size, found.mtime_ns});
    for (auto it = begin; it != end; ++it) {
      const BagIdentity& was = it->second->identity;
      if (!fits(was.path)) continue;
      const std::string old_name = std::filesystem::path(was.path).filename().string();
      std::error_code ec;
      auto as_old = std::filesystem::is_directory(found.path, ec)
                        ? core::Result<BagIdentity>(found)
                        : identify_bag(found.path, old_name);
      if (as_old && as_old.value().fingerprint == was.fingerprint) {
        const KnownMission* k = it->second;
        by_size_time_.erase(it);
        return k;
      }
    }
    return nullptr;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& [key, k] : by_size_time_) out.push_back(k->identity.path);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::multimap<std::pair<std::uint64_t, std::int64_t>, const KnownMission*> by_size_time_;
};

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
  std::vector<std::string> own_files;
  if (options.index) own_files.push_back(*options.index);
  if (options.jsonl && *options.jsonl != "-") own_files.push_back(*options.jsonl);
  auto found = options.bags ? core::Result<std::vector<std::string>>(*options.bags)
                            : discover_bags(options.paths, own_files);
  if (!found) return found.error();
  std::vector<std::string> bags = std::move(found.value());
  if (bags.empty() && options.bags) return core::Error{"the list of bags to scan is empty"};
  if (bags.empty()) {
    // Before the index is made: an empty scan leaves nothing behind.
    std::string where;
    for (const auto& p : options.paths) where += (where.empty() ? "" : ", ") + p;
    return core::Error{"no bag found under " + where +
                       " (.db3 and .mcap files, and folders holding metadata.yaml)"};
  }
  ScanOutcome outcome;
  outcome.found = bags.size();
  if (options.shard && !options.bags) bags = shard_slice(bags, *options.shard);

  std::optional<FleetIndex> index;
  std::map<std::string, KnownMission> known;
  std::optional<GoneMissions> gone;  // with an index
  // The tree a `vantrel-robot` file is looked for in: none for a list of bags.
  std::vector<std::string> robot_roots;
  if (!options.bags) {
    for (const auto& p : options.paths) robot_roots.push_back(mission_path(p));
  }
  if (options.index) {
    auto opened = FleetIndex::open(*options.index);
    if (!opened) return opened.error();
    index.emplace(std::move(opened.value()));
    auto k = index->known();
    if (!k) return k.error();
    known = std::move(k.value());
    std::vector<std::string> scope;
    for (const auto& p : options.bags ? *options.bags : options.paths) {
      scope.push_back(mission_path(p));
    }
    gone.emplace(known, scope);
  }
  std::optional<core::OutputFile> jsonl_file;
  // The lines a stopped scan wrote to the same file: kept, and their missions not redone.
  std::map<std::string, MissionSummary> written_before;
  if (options.jsonl && *options.jsonl != "-") {
    if (!options.force) written_before = missions_in(*options.jsonl);
    auto opened = core::OutputFile::open(*options.jsonl);
    if (!opened) return opened.error();
    jsonl_file.emplace(std::move(opened.value()));
  }

  outcome.total = bags.size();
  // What to analyse, in list order.
  std::deque<std::pair<std::size_t, BagIdentity>> queue;
  std::vector<std::optional<std::string>> failure_of(bags.size());
  std::vector<std::optional<std::string>> damage_of(bags.size());
  std::map<std::size_t, std::string> pending_lines;  // written in list order
  std::vector<bool> line_slot(bags.size(), false);
  for (std::size_t i = 0; i < bags.size(); ++i) {
    auto id = identify_bag(bags[i]);
    if (!id) {
      BagIdentity unreadable;
      unreadable.path = bags[i];
      queue.emplace_back(i, unreadable);  // the worker records why
      continue;
    }
    if (auto was = written_before.find(bags[i]);
        was != written_before.end() && was->second.identity == id.value()) {
      ++outcome.skipped;
      failure_of[i] = was->second.error;
      damage_of[i] = was->second.warning;
      line_slot[i] = true;
      pending_lines[i] = to_json_line(was->second) + "\n";
      if (index) {
        auto recorded = index->record(was->second, FleetIndex::Rule::Scan);
        if (!recorded) return recorded.error();
      }
      continue;
    }
    auto it = known.find(bags[i]);
    if (!options.force && it != known.end() && it->second.identity == id.value()) {
      ++outcome.skipped;
      failure_of[i] = it->second.error;
      damage_of[i] = it->second.warning;
      continue;
    }
    if (gone && !options.force && it == known.end()) {
      if (const KnownMission* was = gone->take_moved(id.value(), [&](const std::string& old) {
            // A bag moved to another robot's folder is that robot's now: it is read again.
            return robot_for(old, robot_roots, options.robots) ==
                   robot_for(bags[i], robot_roots, options.robots);
          })) {
        auto moved = index->move(was->identity.path, id.value());
        if (!moved) return moved.error();
        ++outcome.skipped;
        ++outcome.moved;
        failure_of[i] = was->error;
        damage_of[i] = was->warning;
        continue;
      }
    }
    queue.emplace_back(i, std::move(id.value()));
  }
  if (gone && options.prune) {
    auto pruned = index->remove(gone->paths());
    if (!pruned) return pruned.error();
    outcome.pruned = pruned.value();
  } else if (gone) {
    outcome.gone = gone->paths().size();
  }

  ProgressLine bar(progress, show_progress, queue.size());
  std::size_t done = 0;
  std::vector<Worker> running;
  std::size_t next_line = 0;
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
  if (auto s = flush_lines(); !s) status = s;
  StopSignals stop_signals;
  while (status && (!queue.empty() || !running.empty())) {
    if (g_stop_signal != 0) {
      status = core::Error{fmt::format("scan stopped by signal {} ({}): the missions finished are "
                                       "recorded; run the scan again to go on",
                                       static_cast<int>(g_stop_signal), ::strsignal(g_stop_signal)),
                           128 + g_stop_signal};
      break;
    }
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
      // A Ctrl-C reaches the workers too: what they end with then is no result of their bag.
      if (g_stop_signal != 0) break;
      Worker& w = running[i];
      if (w.out_fd >= 0 || w.err_fd >= 0) {
        ++i;
        continue;
      }
      MissionSummary m = finish_worker(w);
      if (auto robot = robot_for(m.identity.path, robot_roots, options.robots)) {
        name_robot(m, *robot);
      }
      ++outcome.analysed;
      ++done;
      failure_of[w.slot] = m.error;
      damage_of[w.slot] = m.warning;
      if (index) {
        auto recorded =
            index->record(m, options.force ? FleetIndex::Rule::Always : FleetIndex::Rule::Scan);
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
      while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (g_stop_signal != 0 && jsonl_file) {
      // Stopped: the lines of the finished missions are kept for the next scan to go on from.
      for (const auto& [slot, line] : pending_lines) {
        if (auto s = jsonl_file->write(line); !s) return s.error();
      }
      if (auto s = jsonl_file->commit(); !s) return s.error();
    }
    return status.error();
  }
  if (jsonl_file) {
    if (auto s = jsonl_file->commit(); !s) return s.error();
  }
  for (std::size_t i = 0; i < bags.size(); ++i) {
    if (failure_of[i]) outcome.failures.emplace_back(bags[i], *failure_of[i]);
    if (damage_of[i]) outcome.damaged.emplace_back(bags[i], *damage_of[i]);
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return outcome;
}

core::Result<std::vector<std::string>> read_bag_list(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return core::Error{"cannot read " + file + ": " + std::strerror(errno)};
  std::vector<std::string> bags;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) bags.push_back(line);
  }
  if (in.bad()) return core::Error{"cannot read " + file + ": " + std::strerror(errno)};
  return bags;
}

core::Result<std::vector<std::string>> missions_to_scan(const ScanOptions& options) {
  std::vector<std::string> own_files;
  if (options.index) own_files.push_back(*options.index);
  auto found = options.bags ? core::Result<std::vector<std::string>>(*options.bags)
                            : discover_bags(options.paths, own_files);
  if (!found) return found.error();
  auto bags = options.shard && !options.bags ? shard_slice(found.value(), *options.shard)
                                             : std::move(found.value());
  if (!options.index || options.force || ::access(options.index->c_str(), F_OK) != 0) return bags;
  auto index = FleetIndex::open_read_only(*options.index);
  if (!index) return index.error();
  auto known = index.value().known();
  if (!known) return known.error();
  std::vector<std::string> left;
  for (auto& bag : bags) {
    auto it = known.value().find(bag);
    auto id = identify_bag(bag);
    if (it != known.value().end() && id && it->second.identity == id.value()) continue;
    left.push_back(std::move(bag));
  }
  return left;
}

core::Result<ImportOutcome> import_parts(const std::vector<std::string>& parts,
                                         const std::string& index_path) {
  auto index = FleetIndex::open(index_path);
  if (!index) return index.error();
  ImportOutcome outcome;
  for (const auto& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in) {
      outcome.problems.push_back("cannot read " + part + ": " + std::strerror(errno));
      continue;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto m = from_json_line(line);
      if (!m) {
        // One bad line (a part cut short by a killed job) costs that line, not the others.
        outcome.problems.push_back(fmt::format("{}:{}: {}", part, number, m.error().message()));
        continue;
      }
      ++outcome.read;
      auto recorded = index.value().record(m.value(), FleetIndex::Rule::Import);
      if (!recorded) return recorded.error();
      if (recorded.value()) ++outcome.recorded;
    }
  }
  return outcome;
}

}  // namespace vantrel::fleet
