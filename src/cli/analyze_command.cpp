#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "analyzers/all_detectors.hpp"
#include "bag/bag_reader.hpp"
#include "cli/commands.hpp"
#include "core/logging.hpp"
#include "core/output_file.hpp"
#include "core/version.hpp"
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

namespace {

// What the gap report says of the recording of `mission`, read at `options.bag_file`.
report::RecordingInfo recording_of(const core::MissionRecord& mission,
                                   const args::Analyze& options) {
  report::RecordingInfo recording;
  recording.bag = options.bag_file;
  recording.mission_id = mission.id;
  recording.version = std::string(core::k_version);
  recording.topics = mission.topics;
  if (const auto start = mission.clock_start()) recording.start_unix_ns = start->unix_ns;
  if (auto d = mission.recording_duration()) recording.duration_seconds = d->as_seconds();
  return recording;
}

// The gap report of `robots`, printed or saved.
core::Status report_gaps(report::RecordingInfo recording,
                         std::vector<analyzers::MissionAnalysisData> robots,
                         const args::Analyze& options, std::ostream& out) {
  report::GapReportInput input;
  input.findings = series::analyze_robots(robots);
  for (const auto& robot : robots) {
    auto rows = analyzers::coverage_of(robot);
    input.coverage.insert(input.coverage.end(), rows.begin(), rows.end());
  }
  if (input.coverage.empty()) {
    analyzers::MissionAnalysisData nothing;
    nothing.robot_id = "unknown";
    input.coverage = analyzers::coverage_of(nothing);
  }
  input.robots = &robots;
  input.recording = std::move(recording);
  // The series' own second 0 comes first: the findings' times count from it.
  if (!robots.empty() && robots.front().start_unix_ns) {
    input.recording.start_unix_ns = robots.front().start_unix_ns;
  }
  const std::string report = report::render_gap_report(input, options.format, options.detail);
  if (options.output) {
    if (auto written = core::write_output_file(*options.output, report); !written) return written;
    out << "✅ Gap analysis saved to: " << *options.output << "\n";
    return core::ok();
  }
  out << report << "\n";
  return core::ok();
}

series::SeriesOptions series_options(const args::Analyze& options) {
  return series::SeriesOptions{.wheel_radius = options.wheel_radius};
}

// `analyze --detect-gaps`: the mission and the series come from one reading of the bag.
core::Status run_one_pass_gap_detection(const args::Analyze& options, std::ostream& out) {
  series::SeriesReading reading(series_options(options));
  bag::MessageTap tap{reading.handler()};
  // The report needs the mission's identity, topics and clock, not its events: the load only
  // counts them, so the events never share the memory with the series.
  core::KindCounts counts{};
  auto mission = bag::load_mission(options.bag_file,
                                   bag::LoadOptions{.decode = options.decode,
                                                    .keep_payloads = false,
                                                    .strict = options.strict,
                                                    .tap = &tap,
                                                    .kind_counts = &counts});
  if (!mission) return mission.error();
  // A bag read a second way (a .db3 file of odd shape) is read once more for the series.
  if (!tap.complete) return run_gap_detection(mission.value(), options, out);
  log().info("Detecting reality gaps...");
  const core::MissionRecord& loaded = mission.value();
  return report_gaps(recording_of(loaded, options), reading.finish(loaded.id), options, out);
}

}  // namespace

core::Status run_gap_detection(const core::MissionRecord& mission, const args::Analyze& options,
                               std::ostream& out) {
  log().info("Detecting reality gaps...");
  // The detectors always read the recorded series, with or without --decode.
  auto robots =
      series::build_series_from_bag(options.bag_file, mission.id, series_options(options));
  if (!robots) return robots.error();
  return report_gaps(recording_of(mission, options), std::move(robots.value()), options, out);
}

core::Status run_analyze_command(const args::Analyze& options) {
  log().info("Analyzing: {}", options.bag_file);
  if (options.detect_gaps) return run_one_pass_gap_detection(options, std::cout);
  auto mission = load_mission_for_counts(options.bag_file, options.decode, options.strict);
  if (!mission) return mission.error();
  std::ostringstream text;
  std::string_view what = "Statistics";
  if (options.json || options.format == "json") {
    if (auto printed = report::print_mission_json(mission.value(), text); !printed) return printed;
    what = "Mission JSON";
  } else {
    // A page needs the findings; without them html falls back to the statistics, and says so
    // before a file named .html receives plain text.
    if (options.format == "html") {
      log().warn("--format html makes a page only with --detect-gaps; writing the text statistics");
    }
    report::print_statistics(mission.value(), text);
  }
  return print_or_save(text.str(), options.output, what, std::cout);
}

}  // namespace vantrel::cli
