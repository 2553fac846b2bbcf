#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "analyzers/all_detectors.hpp"
#include "cli/commands.hpp"
#include "core/logging.hpp"
#include "core/output_file.hpp"
#include "report/gap_report.hpp"
#include "report/mission_json.hpp"
#include "report/statistics.hpp"
#include "series/series_builder.hpp"

namespace vantrel::cli {
namespace {

spdlog::logger& log() { return core::logging::logger("vantrel::cli"); }

// Prints `text`, or with `--output` saves it and says where.
core::Status print_or_save(const std::string& text, const std::optional<std::string>& output,
                           std::string_view what, std::ostream& out) {
  if (!output) {
    out << text;
    return core::ok();
  }
  if (auto written = core::write_output_file(*output, text); !written) return written;
  out << "✅ " << what << " saved to: " << *output << "\n";
  return core::ok();
}

}  // namespace

core::Status run_gap_detection(const core::MissionRecord& mission, const args::Analyze& options,
                               std::ostream& out) {
  log().info("Detecting reality gaps...");
  std::vector<analyzers::RealityGapFinding> findings;
  if (options.decode) {
    auto robots = series::build_series_from_bag(
        options.bag_file, mission.id, series::SeriesOptions{.wheel_radius = options.wheel_radius});
    if (!robots) return robots.error();
    findings = series::analyze_robots(robots.value());
  } else {
    findings = analyzers::detect_all(series::build_analysis_data(mission));
  }
  const std::string report =
      report::render_gap_report(findings, options.format, options.detail, mission.id);
  if (options.output) {
    if (auto written = core::write_output_file(*options.output, report); !written) return written;
    out << "✅ Gap analysis saved to: " << *options.output << "\n";
    return core::ok();
  }
  out << report << "\n";
  return core::ok();
}

core::Status run_analyze_command(const args::Analyze& options) {
  log().info("Analyzing: {}", options.bag_file);
  auto mission = load_mission(options.bag_file, options.decode, options.strict);
  if (!mission) return mission.error();
  if (options.detect_gaps) return run_gap_detection(mission.value(), options, std::cout);
  std::ostringstream text;
  std::string_view what = "Statistics";
  if (options.json || options.format == "json") {
    if (auto printed = report::print_mission_json(mission.value(), text); !printed) return printed;
    what = "Mission JSON";
  } else {
    report::print_statistics(mission.value(), text);
  }
  return print_or_save(text.str(), options.output, what, std::cout);
}

}  // namespace vantrel::cli
