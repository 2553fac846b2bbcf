/*
 * Compares two bags and shows the result as text, JSON or HTML. The message times of both bags are
 * read first and each side's filters are resolved against its own recording; then the times are
 * narrowed and compared. Gap detection, when asked for, goes back to the bags for their recorded
 * series, and its findings are cut to the same time windows before they are matched. The
 * comparison is printed or saved only once it is fully rendered, so an error on either side leaves
 * no partial result.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <tuple>
#include <utility>

#include "analyzers/all_detectors.hpp"
#include "cli/commands.hpp"
#include "core/logging.hpp"
#include "core/mission_filter.hpp"
#include "core/output_file.hpp"
#include "core/time_parse.hpp"
#include "report/compare_report.hpp"
#include "report/mission_comparison.hpp"
#include "report/mission_json.hpp"
#include "series/series_builder.hpp"

namespace vantrel::cli {
namespace {

spdlog::logger& log() { return core::logging::logger("vantrel::cli"); }

// The robot a namespace stands for: "/robot1" is robot1; empty for no namespace.
std::string robot_of(std::string_view ns) {
  while (!ns.empty() && ns.front() == '/') ns.remove_prefix(1);
  while (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
  // Only the outer slashes go: "/fleet/robot1/" gives "fleet/robot1", and "/" gives an empty
  // string, which side_findings takes as no robot chosen.
  return std::string(ns);
}

// The findings of one side. With a robot, only that robot's series are analysed (when the bag has
// them), so its titles carry no robot prefix and match the other side's.
core::Result<std::vector<analyzers::RealityGapFinding>> side_findings(const std::string& path,
                                                                      const std::string& mission_id,
                                                                      const std::string& robot) {
  // Gap detection always judges the recorded series, decoded from the payloads.
  auto robots = series::build_series_from_bag(path, mission_id, series::SeriesOptions{});
  if (!robots) return robots.error();
  std::vector<analyzers::MissionAnalysisData> chosen;
  for (auto& r : robots.value()) {
    // Moving empties the element in `robots`, which is harmless because `robots` is read again
    // only when nothing was moved out of it.
    if (!robot.empty() && r.robot_id == robot) chosen.push_back(std::move(r));
  }
  // A robot name the bag does not have falls back to all of its robots instead of failing.
  return series::analyze_robots(chosen.empty() ? robots.value() : chosen);
}

// One side's filters as the user gave them, its own forms over the common ones, resolved
// against the side's mission.
struct SideWindow {
  // Time bounds are Unix nanoseconds; one left unset keeps that end of the window open.
  report::SideFilter filter;
  std::vector<std::string> shown;         // the options as written, for "No messages match ..."
  std::optional<std::int64_t> origin_ns;  // the bag's first message, where findings count from
};

core::Result<SideWindow> side_window(const args::Compare& options, const args::Compare::Side& own,
                                     std::string_view suffix, const std::string& path,
                                     const report::MissionTimes& mission) {
  SideWindow w;
  // Copied before run_compare_command narrows the mission's times, so finding times still count
  // from the recording's own start.
  w.origin_ns = mission.start_ns;
  const auto pick = [&](const std::optional<std::string>& mine,
                        const std::optional<std::string>& common, std::string_view name) {
    // The side's own option wins over the common one. The text kept for messages names the form
    // used: with suffix "-a", an own robot gives "--robot-a r1", a common one "--robot r1".
    const auto& chosen = mine ? mine : common;
    if (chosen) w.shown.push_back(fmt::format("--{}{} {}", name, mine ? suffix : "", *chosen));
    return chosen;
  };
  const auto robot = pick(own.robot, options.both.robot, "robot");
  const auto start = pick(own.start_time, options.both.start_time, "start-time");
  const auto end = pick(own.end_time, options.both.end_time, "end-time");
  w.filter.robot = robot;
  if ((start || end) && mission.start_ns && mission.end_ns) {
    const core::UtcTime first{*mission.start_ns}, last{*mission.end_ns};
    std::optional<core::UtcTime> from, to;
    // Pointers let one loop body parse both ends and write the results to `from` and `to`; an end
    // that was not given stays unset.
    for (auto [text, out] : {std::pair{&start, &from}, std::pair{&end, &to}}) {
      if (!*text) continue;
      auto point = core::parse_time_point(**text);
      // Status 2 marks a command-line error, as for the window check below.
      if (!point) return core::Error{point.error().text, 2};
      *out = core::resolve_time_point(point.value(), first);
    }
    if (auto s = core::check_time_window(from, to, first, last); !s) {
      return core::Error{fmt::format("{}: {}", path, s.error().text), 2};
    }
    if (from) w.filter.start_ns = from->unix_ns;
    if (to) w.filter.end_ns = to->unix_ns;
  }
  return w;
}

// Findings located outside a side's time window leave; those without a place in time stay.
void keep_findings_in(std::vector<analyzers::RealityGapFinding>& findings, const SideWindow& w) {
  // Without an origin, or with neither bound set, there is nothing to compare against and every
  // finding stays.
  if (!w.origin_ns || (!w.filter.start_ns && !w.filter.end_ns)) return;
  const auto seconds = [&](std::int64_t t) {
    return static_cast<double>(t - *w.origin_ns) / static_cast<double>(core::k_nanos_per_second);
  };
  // Finding times are seconds from the origin, so the bounds are converted to match. Both bounds
  // are inclusive: with a window starting 10 s after the origin, a finding at 9.5 leaves and one
  // at 10.0 stays.
  std::erase_if(findings, [&](const analyzers::RealityGapFinding& f) {
    if (!f.timestamp) return false;
    return (w.filter.start_ns && *f.timestamp < seconds(*w.filter.start_ns)) ||
           (w.filter.end_ns && *f.timestamp > seconds(*w.filter.end_ns));
  });
}

bool colour_wanted(const args::Compare& options) {
  if (options.output || options.format != "text") return false;
  // An empty NO_COLOR counts as unset; any other value turns colour off, "0" included.
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace

core::Status run_compare_command(const args::Compare& options) {
  log().info("Comparing: {} vs {}", options.bag_file_1, options.bag_file_2);
  auto a = report::read_mission_times(options.bag_file_1);
  if (!a) return a.error();
  auto b = report::read_mission_times(options.bag_file_2);
  if (!b) return b.error();
  // Both windows are resolved before either mission is narrowed, so a bad option on the second
  // side is reported before that work starts.
  auto window_a = side_window(options, options.side_a, "-a", options.bag_file_1, a.value());
  if (!window_a) return window_a.error();
  auto window_b = side_window(options, options.side_b, "-b", options.bag_file_2, b.value());
  if (!window_b) return window_b.error();
  // The tuples hold pointers, so narrowing changes `a` and `b` themselves, which the comparison
  // below reads.
  for (auto [m, w, path] : {std::tuple{&a.value(), &window_a.value(), &options.bag_file_1},
                            std::tuple{&b.value(), &window_b.value(), &options.bag_file_2}}) {
    // An unfiltered side skips the emptiness check too: a bag without messages is an error here
    // only when filters were given.
    if (w->filter.empty()) continue;
    report::narrow_mission_times(*m, w->filter);
    if (m->messages == 0) {
      return core::Error{
          fmt::format("No messages of {} match {}", *path, fmt::join(w->shown, " "))};
    }
  }

  report::CompareOptions compare;
  // "/robot1:/robot2" sets both namespaces. Without a colon the whole text goes to the first side,
  // and the second keeps its default.
  if (options.match_namespace) {
    const std::string& text = *options.match_namespace;
    const auto colon = text.find(':');
    compare.namespace_a = text.substr(0, colon);
    if (colon != std::string::npos) compare.namespace_b = text.substr(colon + 1);
  }
  if (options.align) compare.align_topic = options.align->substr(std::string("topic:").size());
  auto comparison = report::compare_missions(a.value(), b.value(), compare);
  if (!comparison) return comparison.error();
  report::MissionComparison& c = comparison.value();

  if (options.detect_gaps) {
    log().info("Detecting reality gaps in both missions...");
    // A robot filter takes precedence over the robot implied by the namespace; with neither, the
    // name is empty and all robots are analysed.
    const std::string robot_a =
        window_a.value().filter.robot.value_or(robot_of(compare.namespace_a));
    const std::string robot_b =
        window_b.value().filter.robot.value_or(robot_of(compare.namespace_b));
    auto fa = side_findings(options.bag_file_1, a.value().name, robot_a);
    if (!fa) return fa.error();
    auto fb = side_findings(options.bag_file_2, b.value().name, robot_b);
    if (!fb) return fb.error();
    // The detectors ran over the whole recording, so the time window is applied to their findings,
    // and before matching, so that a finding outside it cannot pair with one on the other side.
    keep_findings_in(fa.value(), window_a.value());
    keep_findings_in(fb.value(), window_b.value());
    c.findings = report::match_findings(fa.value(), robot_a, fb.value(), robot_b);
  }

  std::string text;
  if (options.format == "json") {
    // An exception while building the JSON becomes an ordinary error here; otherwise run() would
    // catch it and add "unexpected failure" to the text.
    try {
      text = report::JsonResponse::ok(report::comparison_json(c), core::UtcTime::now())
                 .to_pretty_string() +
             "\n";
    } catch (const std::exception& e) {
      return core::Error{e.what()};
    }
  } else if (options.format == "html") {
    text = report::format_comparison_html(c);
  } else {
    text = report::format_comparison_text(c, colour_wanted(options));
  }
  if (options.output) {
    if (auto written = core::write_output_file(*options.output, text); !written) return written;
    std::cout << "✅ Comparison saved to: " << *options.output << "\n";
    return core::ok();
  }
  std::cout << text;
  return core::ok();
}

}  // namespace vantrel::cli
