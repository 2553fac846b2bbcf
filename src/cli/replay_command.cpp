#include <iostream>
#include <optional>
#include <utility>

#include "cli/commands.hpp"
#include "cli/stats_dashboard.hpp"
#include "core/logging.hpp"
#include "core/mission_filter.hpp"
#include "core/text.hpp"
#include "core/time_parse.hpp"
#include "report/camera_page.hpp"
#include "report/mission_json.hpp"
#include "tui/replay_screen.hpp"

namespace vantrel::cli {
namespace {

spdlog::logger& log() { return core::logging::logger("vantrel::cli"); }

}  // namespace

std::vector<std::string> parse_sensor_filter(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    out.emplace_back(core::trim_white_space(text.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

core::Status filter_replay_mission(const args::Replay& options, core::MissionRecord& mission) {
  core::MissionFilter filter;
  std::vector<std::string> shown;  // the filter as the user wrote it, for "No events match"
  if (options.sensor) {
    auto kinds = core::sensor_kinds_named(parse_sensor_filter(*options.sensor));
    if (!kinds) return core::Error{kinds.error().text, 2};
    filter.sensors = std::move(kinds.value());
    shown.push_back("--sensor " + *options.sensor);
  }
  if (options.robot) {
    filter.robot = *options.robot;
    shown.push_back("--robot " + *options.robot);
  }
  if ((options.start_time || options.end_time) && !mission.events.empty()) {
    const core::UtcTime first = mission.events.front().timestamp();
    const core::UtcTime last = mission.events.back().timestamp();
    const auto bound = [&](const std::optional<std::string>& text,
                           std::optional<core::UtcTime>& out) -> core::Status {
      if (!text) return core::ok();
      auto spec = core::parse_time_spec(*text);
      if (!spec) return core::Error{spec.error().text, 2};
      out = core::resolve_time_spec(spec.value(), first);
      return core::ok();
    };
    if (auto s = bound(options.start_time, filter.start); !s) return s;
    if (auto s = bound(options.end_time, filter.end); !s) return s;
    if (auto s = core::check_time_window(filter.start, filter.end, first, last); !s) {
      return core::Error{s.error().text, 2};
    }
  }
  if (options.start_time) shown.push_back("--start-time " + *options.start_time);
  if (options.end_time) shown.push_back("--end-time " + *options.end_time);
  if (shown.empty()) return core::ok();
  core::apply_filter(mission, filter);
  log().info("{} events match the filters", mission.events.size());
  if (mission.events.empty()) {
    std::string text = "No events match";
    for (const auto& part : shown) text += " " + part;
    return core::Error{text};
  }
  return core::ok();
}

core::Status run_camera_export_step(const core::MissionRecord& mission,
                                    const std::string& output_path) {
  log().info("Exporting camera frames to: {}", output_path);
  auto written = report::export_camera_to_html(mission, output_path, std::nullopt);
  if (!written) return written.error();
  std::cout << "✅ Camera frames exported to: " << output_path << "\n"
            << "📖 Open in browser: open " << output_path << "\n"
            << std::flush;
  return core::ok();
}

core::Status run_replay_command(const args::Replay& options) {
  log().info("Replaying: {}", options.bag_file);
  auto mission = load_mission(options.bag_file, options.decode);
  if (!mission) return mission.error();
  log().info("Loaded mission with {} events", mission.value().events.size());

  if (auto filtered = filter_replay_mission(options, mission.value()); !filtered) return filtered;

  if (options.stats_dashboard) run_stats_dashboard_step(mission.value());
  if (options.export_camera) return run_camera_export_step(mission.value(), *options.export_camera);
  if (options.json) return report::print_mission_json(mission.value(), std::cout);

  std::optional<std::vector<std::string>> filter;
  if (options.sensor) filter = parse_sensor_filter(*options.sensor);
  auto state = tui::ReplayState::create(std::move(mission.value()), std::move(filter));
  return state.run();
}

}  // namespace vantrel::cli
