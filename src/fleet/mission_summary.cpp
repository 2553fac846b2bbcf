#include "fleet/mission_summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "analyzers/coverage.hpp"
#include "bag/bag_reader.hpp"
#include "core/format.hpp"
#include "series/series_builder.hpp"

namespace vantrel::fleet {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t k_fingerprint_window = 64 * 1024;

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  void add(std::string_view s) { add(s.data(), s.size()); }
  void add(std::uint64_t v) { add(&v, sizeof v); }
};

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Hashes one file's name, size and its first and last window into `fnv`.
core::Status hash_file(const fs::path& file, const std::string& name, Fnv& fnv, std::uint64_t& size,
                       std::int64_t& mtime_ns) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    std::error_code ec;
    if (e == ENOENT && fs::is_symlink(file, ec)) {
      return core::Error{"cannot read " + file.string() + ": dangling link to " +
                         fs::read_symlink(file, ec).string()};
    }
    return core::Error{"cannot read " + file.string() + ": " + std::strerror(e)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return core::Error{"cannot read " + file.string() + ": " + std::strerror(e)};
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  size += file_size;
  mtime_ns = std::max(mtime_ns, mtime_ns_of(st));
  fnv.add(name);
  fnv.add(file_size);
  std::string buffer(k_fingerprint_window, '\0');
  auto window = [&](std::uint64_t offset) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got > 0) fnv.add(buffer.data(), static_cast<std::size_t>(got));
  };
  window(0);
  if (file_size > k_fingerprint_window) {
    window(std::max(file_size - k_fingerprint_window, std::uint64_t{k_fingerprint_window}));
  }
  ::close(fd);
  return core::ok();
}

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// SQLite's side files come and go as a bag is read (an empty write-ahead log, the shared-memory
// index): they say nothing about the recording. A write-ahead log with content holds messages.
bool is_side_file(const fs::path& file) {
  const std::string name = file.filename().string();
  std::error_code ec;
  if (ends_with(name, "-shm") || ends_with(name, "-journal")) return true;
  return ends_with(name, "-wal") && fs::file_size(file, ec) == 0;
}

double as_written(float value) {
  return std::isfinite(value) ? std::strtod(core::format_f32(value).c_str(), nullptr) : 0.0;
}

std::string hex16(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 15];
  return out;
}

// The reader's warnings that say the recording lost data: a damaged file salvaged, or a bag
// folder read without some of its files.
bool is_damage_warning(std::string_view line) {
  return line.find("recording damaged") != std::string_view::npos ||
         line.find("which is not in the folder") != std::string_view::npos ||
         line.find("which are not in the folder") != std::string_view::npos;
}

// The damage warnings among `text`'s lines, each once, without their sign.
std::optional<std::string> damage_of(const std::string& text) {
  std::vector<std::string> seen;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!is_damage_warning(line)) continue;
    if (line.starts_with("⚠️")) line.erase(0, std::string_view("⚠️").size());
    line.erase(0, line.find_first_not_of(' '));
    if (std::find(seen.begin(), seen.end(), line) == seen.end()) seen.push_back(line);
  }
  if (seen.empty()) return std::nullopt;
  std::string out;
  for (const auto& line : seen) out += (out.empty() ? "" : "; ") + line;
  return out;
}

}  // namespace

std::string mission_status(const MissionSummary& mission) {
  return mission.error ? "failed" : mission.warning ? "damaged" : "ok";
}

core::Result<BagIdentity> identify_bag(const std::string& path,
                                       const std::optional<std::string>& named_as) {
  BagIdentity id;
  id.path = path;
  Fnv fnv;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !is_side_file(it->path())) files.push_back(it->path());
    }
    if (ec) return core::Error{"cannot read " + path + ": " + ec.message()};
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::string name = file.lexically_relative(path).string();
      if (auto s = hash_file(file, name, fnv, id.size, id.mtime_ns); !s) return s.error();
    }
  } else {
    const std::string name = named_as ? *named_as : fs::path(path).filename().string();
    if (auto s = hash_file(path, name, fnv, id.size, id.mtime_ns); !s) return s.error();
  }
  id.fingerprint = hex16(fnv.h);
  return id;
}

namespace {

// The reading and analysis of one bag, its warnings to `warnings`.
MissionSummary read_and_analyze(const BagIdentity& identity, std::ostream& warnings) {
  MissionSummary out;
  out.identity = identity;
  const std::string& path = identity.path;
  // The mission and the series come from one reading of the bag, as in `analyze --detect-gaps`.
  // A scan runs one worker process per core already, so each measures its camera frames on its
  // own thread: measuring threads per worker would only compete with the other workers. The
  // series are the same either way.
  const series::SeriesOptions series_options{.threads = 1};
  series::SeriesReading reading(series_options);
  // The same reading counts the messages and names the topics for the summary.
  const bag::MessageHandler& series = reading.handler();
  std::uint64_t message_count = 0;
  std::vector<std::string> topics;
  bag::MessageTap tap{series};
  tap.handler.on_topic = [&](const bag::BagTopic& t) {
    topics.push_back(t.name);
    return series.on_topic ? series.on_topic(t) : core::ok();
  };
  tap.handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view payload) {
    ++message_count;
    return series.on_message ? series.on_message(topic, time, payload) : core::ok();
  };
  // The summary needs the mission's identity and clock, not its events: the load only counts them.
  core::KindCounts counts{};
  auto mission = bag::load_mission(path, bag::LoadOptions{.decode = false,
                                                          .warnings = &warnings,
                                                          .strict = false,
                                                          .tap = &tap,
                                                          .kind_counts = &counts});
  if (!mission) {
    out.error = mission.error().message();
    return out;
  }
  if (tap.complete) {
    auto layout = bag::read_layout(path);
    if (!layout) {
      out.error = layout.error().message();
      return out;
    }
    if (!layout.value().files.empty()) {
      out.storage = std::string(bag::storage_name(layout.value().files.front().storage));
    }
    out.message_count = message_count;
    std::sort(topics.begin(), topics.end());
    topics.erase(std::unique(topics.begin(), topics.end()), topics.end());
    out.topics = std::move(topics);
  } else {
    // A bag read a second way (a .db3 file of odd shape) is read once more for the summary.
    const bag::LoadOptions options{.decode = false, .warnings = &warnings, .strict = false};
    auto summary = bag::summarize_bag(path, options);
    if (!summary) {
      out.error = summary.error().message();
      return out;
    }
    const auto& s = summary.value();
    if (!s.files.empty()) out.storage = std::string(bag::storage_name(s.files.front().storage));
    out.message_count = s.message_count;
    for (const auto& topic : s.topics) out.topics.push_back(topic.name);
  }
  // ... and once more for the series.
  auto robots = tap.complete
                    ? core::Result<std::vector<analyzers::MissionAnalysisData>>(
                          reading.finish(mission.value().id))
                    : series::build_series_from_bag(path, mission.value().id, series_options);
  if (!robots) {
    out.error = robots.error().message();
    return out;
  }
  if (!robots.value().empty()) out.start_ns = robots.value().front().start_unix_ns;
  if (!out.start_ns) {
    if (const auto start = mission.value().clock_start()) out.start_ns = start->unix_ns;
  }
  // The recording's span, first to last message of any topic, as `info` gives it: a bag of
  // command messages only still lasts as long as it was recorded.
  if (auto d = mission.value().recording_duration()) out.duration_s = d->as_seconds();

  std::vector<analyzers::CheckCoverage> coverage;
  for (const auto& robot : robots.value()) {
    out.robots.push_back(robot.robot_id);
    auto rows = analyzers::coverage_of(robot);
    coverage.insert(coverage.end(), rows.begin(), rows.end());
  }
  for (const auto& c : coverage) {
    out.coverage.push_back(CoverageRow{c.robot_id, c.check, c.input.series, c.input.samples,
                                       c.input.unit, c.input.reason});
  }
  for (const auto& f : series::analyze_robots(robots.value())) {
    FindingRow row;
    row.robot = f.robot_id;
    row.check = f.check;
    row.title = f.finding_type;
    row.severity = std::string(analyzers::to_string(f.severity));
    // The detectors' 32-bit figures as their shortest text reads, so the JSON lines and the
    // index say 0.99, not 0.9900000095367432.
    row.confidence = as_written(f.confidence);
    row.score = as_written(f.reality_gap_score);
    if (f.timestamp) row.time_s = *f.timestamp;
    row.subject = f.subject;
    row.description = f.description;
    out.findings.push_back(std::move(row));
  }
  return out;
}

}  // namespace

MissionSummary analyze_bag(const BagIdentity& identity, std::ostream& warnings) {
  // The warnings are read for damage too; the bag is read twice (the mission, then its summary)
  // and each damage is told once.
  std::ostringstream told;
  MissionSummary out = read_and_analyze(identity, told);
  warnings << told.str();
  if (!out.error) out.warning = damage_of(told.str());
  return out;
}

std::string to_json_line(const MissionSummary& m) {
  nlohmann::ordered_json j;
  j["path"] = m.identity.path;
  j["size"] = m.identity.size;
  j["mtime_ns"] = m.identity.mtime_ns;
  j["fingerprint"] = m.identity.fingerprint;
  j["status"] = mission_status(m);
  j["error"] = m.error ? nlohmann::ordered_json(*m.error) : nlohmann::ordered_json(nullptr);
  j["warning"] = m.warning ? nlohmann::ordered_json(*m.warning) : nlohmann::ordered_json(nullptr);
  j["storage"] = m.storage;
  j["start_ns"] = m.start_ns ? nlohmann::ordered_json(*m.start_ns) : nullptr;
  j["duration_s"] = m.duration_s;
  j["message_count"] = m.message_count;
  j["robots"] = m.robots;
  j["topics"] = m.topics;
  auto& coverage = j["coverage"] = nlohmann::ordered_json::array();
  for (const auto& c : m.coverage) {
    coverage.push_back({{"robot", c.robot},
                        {"check", c.check},
                        {"series", c.series},
                        {"samples", c.samples},
                        {"unit", c.unit},
                        {"reason", c.reason}});
  }
  auto& findings = j["findings"] = nlohmann::ordered_json::array();
  for (const auto& f : m.findings) {
    findings.push_back({{"robot", f.robot},
                        {"check", f.check},
                        {"title", f.title},
                        {"severity", f.severity},
                        {"confidence", f.confidence},
                        {"score", f.score},
                        {"time_s", f.time_s ? nlohmann::ordered_json(*f.time_s) : nullptr},
                        {"subject", f.subject},
                        {"description", f.description}});
  }
  // Replacement characters for invalid UTF-8 in names from a bag, so the line always parses.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Result<MissionSummary> from_json_line(const std::string& line) {
  try {
    const auto j = nlohmann::json::parse(line);
    MissionSummary m;
    m.identity.path = j.at("path").get<std::string>();
    m.identity.size = j.at("size").get<std::uint64_t>();
    m.identity.mtime_ns = j.at("mtime_ns").get<std::int64_t>();
    m.identity.fingerprint = j.at("fingerprint").get<std::string>();
    const auto status = j.at("status").get<std::string>();
    if (status == "damaged") {
      m.warning = j.contains("warning") && j["warning"].is_string()
                      ? j["warning"].get<std::string>()
                      : "recording damaged";
    } else if (status != "ok") {
      m.error = j.at("error").is_string() ? j.at("error").get<std::string>() : "unknown error";
    }
    m.storage = j.value("storage", "");
    if (j.contains("start_ns") && !j["start_ns"].is_null()) {
      m.start_ns = j["start_ns"].get<std::int64_t>();
    }
    m.duration_s = j.value("duration_s", 0.0);
    m.message_count = j.value("message_count", std::uint64_t{0});
    m.robots = j.value("robots", std::vector<std::string>{});
    m.topics = j.value("topics", std::vector<std::string>{});
    for (const auto& c : j.value("coverage", nlohmann::json::array())) {
      m.coverage.push_back(CoverageRow{c.at("robot"), c.at("check"), c.value("series", ""),
                                       c.value("samples", std::uint64_t{0}), c.value("unit", ""),
                                       c.value("reason", "")});
    }
    for (const auto& f : j.value("findings", nlohmann::json::array())) {
      FindingRow row;
      row.robot = f.at("robot");
      row.check = f.at("check");
      row.title = f.value("title", "");
      row.severity = f.value("severity", "LOW");
      row.confidence = f.value("confidence", 0.0);
      row.score = f.value("score", 0.0);
      if (f.contains("time_s") && !f["time_s"].is_null()) row.time_s = f["time_s"].get<double>();
      row.subject = f.value("subject", "");
      row.description = f.value("description", "");
      m.findings.push_back(std::move(row));
    }
    return m;
  } catch (const std::exception& e) {
    return core::Error{std::string("invalid mission line: ") + e.what()};
  }
}

}  // namespace vantrel::fleet
