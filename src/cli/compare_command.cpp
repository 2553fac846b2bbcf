#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "analyzers/all_detectors.hpp"
#include "cli/commands.hpp"
#include "core/logging.hpp"
#include "core/output_file.hpp"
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
    if (!robot.empty() && r.robot_id == robot) chosen.push_back(std::move(r));
  }
  return series::analyze_robots(chosen.empty() ? robots.value() : chosen);
}

bool colour_wanted(const args::Compare& options) {
  if (options.output || options.format != "text") return false;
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

  report::CompareOptions compare;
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
    const std::string robot_a = robot_of(compare.namespace_a);
    const std::string robot_b = robot_of(compare.namespace_b);
    auto fa = side_findings(options.bag_file_1, a.value().name, robot_a);
    if (!fa) return fa.error();
    auto fb = side_findings(options.bag_file_2, b.value().name, robot_b);
    if (!fb) return fb.error();
    c.findings = report::match_findings(fa.value(), robot_a, fb.value(), robot_b);
  }

  std::string text;
  if (options.format == "json") {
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
