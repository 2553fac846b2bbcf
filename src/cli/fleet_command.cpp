/*
 * Carries out the fleet commands around a shared index of missions: scanning bags into it,
 * reporting from it and importing parts into it. A scan starts this same executable again for its
 * workers, and those take the early branch of the scan command without touching the other options.
 * The report checks its filters before rendering, so a mistyped check or robot is an error and not
 * an empty report. Scan and import print their summary first, then a line per problem, and end
 * with k_status_missions_failed and no error text, so run() adds nothing.
 */
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <set>
#include <thread>

#include "analyzers/all_detectors.hpp"
#include "cli/commands.hpp"
#include "core/output_file.hpp"
#include "core/text.hpp"
#include "core/time_parse.hpp"
#include "fleet/cpu_budget.hpp"
#include "fleet/fleet_index.hpp"
#include "fleet/fleet_report.hpp"
#include "fleet/fleet_scan.hpp"

namespace vantrel::cli {
namespace {

// This executable, which the scan's workers run.
std::string own_executable() {
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // the plain program name is used instead.
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("vantrel");
}

// A day ("2026-12-15", midnight UTC; with `day_end`, the midnight after it) or an RFC 3339 time
// as Unix nanoseconds.
core::Result<std::int64_t> parse_date(const std::string& text, const char* option,
                                      bool day_end = false) {
  // Only the length and the two dashes are tested here; parse_time_point judges the digits.
  const bool day_only = text.size() == 10 && text[4] == '-' && text[7] == '-';
  auto point = core::parse_time_point(day_only ? text + "T00:00:00Z" : text);
  // Other kinds of time point, such as an offset, are refused: an offset needs a mission start to
  // count from, and there is none here.
  if (!point || point.value().kind != core::TimePoint::Kind::Absolute) {
    return core::Error{"invalid date '" + text + "' for " + option +
                           ": expected YYYY-MM-DD or an RFC 3339 time (2024-05-01T09:05:07Z)",
                       2};
  }
  constexpr std::int64_t k_day_ns = 86'400'000'000'000;
  // With `day_end`, "2026-12-15" becomes 2026-12-16T00:00:00Z. A full time is never shifted, since
  // it already names an exact moment.
  return point.value().absolute.unix_ns + (day_only && day_end ? k_day_ns : 0);
}

}  // namespace

core::Status run_fleet_scan_command(const args::FleetScan& options) {
  if (options.worker) {
    // A worker ends with the scan that started it, even one killed without warning.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after the prctl call. One that ended earlier
    // has already left this process to init, so the parent is checked afterwards; swapping the two
    // would leave a gap between them.
    if (::getppid() == 1) return core::Error{"the scan that started this worker has ended"};
    fleet::run_worker(options.paths, std::cout, std::cerr);
    return core::ok();
  }
  fleet::ScanOptions scan;
  scan.paths = options.paths;
  scan.index = options.index;
  scan.jsonl = options.jsonl;
  // Zero or less means one job per CPU that usable_cpus reports.
  scan.jobs = options.jobs > 0 ? options.jobs : fleet::usable_cpus();
  scan.force = options.force;
  scan.prune = options.prune;
  scan.timeout_s = options.timeout_s;
  if (options.shard) {
    auto shard = fleet::parse_shard(*options.shard);
    if (!shard) return shard.error();
    scan.shard = shard.value();
  }
  auto robots = fleet::parse_robot_rule(options.robot_from);
  if (!robots) return robots.error();
  scan.robots = std::move(robots.value());
  if (options.from_list) {
    auto bags = fleet::read_bag_list(*options.from_list);
    if (!bags) return bags.error();
    scan.bags = std::move(bags.value());
  }
  // Listing comes after the shard, robot rule and bag list are resolved, so it is given the same
  // selection as a real scan, and it returns before any worker is started.
  if (options.list) {
    auto bags = fleet::missions_to_scan(scan);
    if (!bags) return bags.error();
    for (const auto& bag : bags.value()) std::cout << bag << "\n";
    return core::ok();
  }
  scan.worker_program = own_executable();
  auto outcome = fleet::run_scan(scan, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  if (!outcome) return outcome.error();
  const auto& o = outcome.value();
  // With the JSON Lines on standard output, the summary goes with the log to standard error.
  std::ostream& summary = options.jsonl && *options.jsonl == "-" ? std::cerr : std::cout;
  summary << fmt::format(
      "Fleet scan: {} missions, {} analysed, {} already in the index, {} failed, {} damaged "
      "({:.1f} s, -j {})\n",
      o.total, o.analysed, o.skipped, o.failures.size(), o.damaged.size(), o.seconds, scan.jobs);
  if (o.moved > 0 || o.pruned > 0) {
    // Either part may stand alone; the comma appears only when both do, as in "2 moved (their
    // records follow them), 1 pruned (gone from disk)".
    std::string parts;
    if (o.moved > 0) parts = fmt::format("{} moved (their records follow them)", o.moved);
    if (o.pruned > 0) {
      parts += fmt::format("{}{} pruned (gone from disk)", parts.empty() ? "" : ", ", o.pruned);
    }
    summary << "Fleet scan: " << parts << "\n";
  }
  if (o.gone > 0) {
    summary << fmt::format(
        "Fleet scan: {} missions of the index are gone from disk; --prune removes them\n", o.gone);
  }
  // Tells an empty shard apart from a search that found no missions, which the zero in the summary
  // alone would not show.
  if (o.total == 0 && scan.shard) {
    summary << fmt::format("Fleet scan: shard {}/{} holds none of the {} missions found\n",
                           scan.shard->index, scan.shard->count, o.found);
  }
  if (o.failures.empty() && o.damaged.empty()) return core::ok();
  // Standard output is buffered and standard error is not, so without the flush the lines below
  // could appear ahead of the summary.
  summary.flush();
  for (const auto& [path, error] : o.failures) {
    std::cerr << "Failed: " << core::escape_for_terminal(path) << ": "
              << core::escape_for_terminal(error) << "\n";
  }
  for (const auto& [path, warning] : o.damaged) {
    std::cerr << "Damaged: " << core::escape_for_terminal(path) << ": "
              << core::escape_for_terminal(warning) << "\n";
  }
  // The scan did its work: the lines above say what, and the status tells a batch job apart
  // from a scan that could not run (1).
  return core::Error{"", k_status_missions_failed};
}

core::Status run_fleet_report_command(const args::FleetReport& options) {
  fleet::ReportFilter filter;
  if (options.since) {
    auto since = parse_date(*options.since, "--since");
    if (!since) return since.error();
    filter.since_ns = since.value();
  }
  if (options.until) {
    // A bare day reaches to the midnight that ends it, so the named day itself is covered.
    auto until = parse_date(*options.until, "--until", true);
    if (!until) return until.error();
    filter.until_ns = until.value();
  }
  filter.robot = options.robot;
  if (options.check) {
    std::string known;
    bool found = false;
    // The loop goes on after a match because the same pass collects the names for the error text.
    for (const auto& row : analyzers::k_detectors) {
      found = found || row.check == *options.check;
      known += (known.empty() ? "" : ", ") + std::string(row.check);
    }
    if (!found) {
      return core::Error{"unknown check '" + *options.check + "' for --check; the checks: " + known,
                         2};
    }
    filter.check = options.check;
  }
  if (options.min_severity) filter.min_severity = fleet::severity_rank(*options.min_severity);
  filter.path_glob = options.path;
  auto index = fleet::FleetIndex::open_read_only(options.index);
  if (!index) return index.error();
  auto missions = index.value().missions();
  if (!missions) return missions.error();
  if (filter.robot) {
    std::set<std::string> robots;
    // Names are gathered from every mission in the index, before the other filters apply, so a
    // robot with no missions in the chosen dates is still accepted as known.
    for (const auto& m : missions.value()) robots.insert(m.robots.begin(), m.robots.end());
    if (!robots.contains(*filter.robot)) {
      std::string known;
      for (const auto& r : robots) known += (known.empty() ? "" : ", ") + r;
      return core::Error{
          "no robot '" + *filter.robot + "' in the fleet index " + options.index +
              (known.empty() ? std::string(" (it holds no robot)") : "; its robots: " + known),
          2};
    }
  }
  const auto report = fleet::build_report(missions.value(), filter);
  // Only the text form takes the by-day option.
  const std::string text = options.format == "json" ? fleet::render_report_json(report)
                           : options.format == "html"
                               ? fleet::render_report_html(report)
                               : fleet::render_report_text(report, options.by_day);
  if (!options.output) {
    std::cout << text;
    return core::ok();
  }
  if (auto written = core::write_output_file(*options.output, text); !written) return written;
  std::cout << "✅ Fleet report saved to: " << *options.output << "\n";
  return core::ok();
}

core::Status run_fleet_import_command(const args::FleetImport& options) {
  auto outcome = fleet::import_parts(options.parts, options.index);
  if (!outcome) return outcome.error();
  const auto& o = outcome.value();
  // Missions read but not recorded are those already in the index: 10 read and 7 recorded print "3
  // already in the index".
  std::cout << fmt::format(
      "Fleet import: {} missions read, {} recorded, {} already in the index{}\n", o.read,
      o.recorded, o.read - o.recorded,
      o.problems.empty() ? std::string() : fmt::format(", {} unreadable", o.problems.size()));
  if (o.problems.empty()) return core::ok();
  std::cout.flush();
  for (const auto& problem : o.problems) {
    std::cerr << "Unreadable: " << core::escape_for_terminal(problem) << "\n";
  }
  return core::Error{"", k_status_missions_failed};
}

}  // namespace vantrel::cli
