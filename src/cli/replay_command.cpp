#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <utility>

#include "cli/commands.hpp"
#include "cli/stats_dashboard.hpp"
#include "core/format.hpp"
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

#ifdef __APPLE__
constexpr std::string_view k_open_command = "open";
#else
constexpr std::string_view k_open_command = "xdg-open";
#endif

// The path as one shell word, so the printed command can be pasted as it is.
std::string shell_quoted(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789._-/+,:@%") == std::string::npos;
  if (plain) return path;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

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

core::Status filter_replay_mission(const args::Replay& options, core::MissionRecord& mission,
                                   core::MissionFilter* applied) {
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
      auto point = core::parse_time_point(*text);
      if (!point) return core::Error{point.error().text, 2};
      out = core::resolve_time_point(point.value(), first);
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
  if (applied != nullptr) *applied = filter;
  log().info("{} events match the filters", mission.events.size());
  if (mission.events.empty()) {
    std::string text = "No events match";
    for (const auto& part : shown) text += " " + part;
    return core::Error{text};
  }
  return core::ok();
}

core::Status run_camera_export_step(const std::string& bag_path, const core::MissionRecord& mission,
                                    const std::string& output_path, std::size_t max_frames,
                                    const core::MissionFilter& filter) {
  log().info("Exporting camera frames to: {}", output_path);
  if (filter.sensors && std::find(filter.sensors->begin(), filter.sensors->end(),
                                  core::EventKind::CameraFrame) == filter.sensors->end()) {
    return core::Error{"No camera frames found in mission"};
  }
  report::CameraExportOptions options;
  options.mission_id = mission.id;
  options.mission_name = mission.name;
  options.max_frames_per_camera = max_frames;
  std::vector<std::size_t> camera_events;
  for (std::size_t i = 0; i < mission.events.size(); ++i) {
    if (mission.events[i].get<core::CameraFrame>() != nullptr) camera_events.push_back(i);
  }
  options.camera_event_indices = std::move(camera_events);
  options.robot = filter.robot;
  options.start = filter.start;
  options.end = filter.end;
  auto written = report::export_camera_page(bag_path, output_path, options);
  if (!written) return written.error();
  const report::CameraExportResult& r = written.value();
  if (r.frames_failed > 0) {
    std::cerr << "⚠️  " << r.frames_failed << " of " << r.frames_shown
              << " frames could not be decoded; the page says why for each\n";
  }
  std::cout << "✅ Camera frames exported to: " << output_path << " (" << r.frames_shown << " of "
            << r.frames_in_bag << " frames, " << r.cameras
            << (r.cameras == 1 ? " camera, " : " cameras, ")
            << core::format_fixed(static_cast<double>(r.page_bytes) / 1e6, 1) << " MB"
            << ")\n"
            << "📖 Open in browser: " << k_open_command << " " << shell_quoted(output_path) << "\n"
            << std::flush;
  return core::ok();
}

core::Status run_replay_command(const args::Replay& options) {
  log().info("Replaying: {}", options.bag_file);
  // Said before loading: a large bag takes a while, and the answer would be the same after it.
  if (!options.json && !options.export_camera &&
      (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1)) {
    return core::Error{
        "the replay screen needs a terminal on standard input and output; use --json for the "
        "events as JSON, `vantrel cat` for every message as JSON Lines, or --export-camera FILE "
        "for the camera frames as a web page"};
  }
  auto mission = load_mission(options.bag_file, options.decode, options.strict);
  if (!mission) return mission.error();
  log().info("Loaded mission with {} events", mission.value().events.size());

  core::MissionFilter filter;
  if (auto filtered = filter_replay_mission(options, mission.value(), &filter); !filtered) {
    return filtered;
  }

  std::optional<std::string> dashboard_failure;
  if (options.stats_dashboard) {
    dashboard_failure = run_stats_dashboard_step(mission.value(), options.bag_file);
  }
  if (options.export_camera) {
    return run_camera_export_step(options.bag_file, mission.value(), *options.export_camera,
                                  options.max_frames, filter);
  }
  if (options.json) return report::print_mission_json(mission.value(), std::cout);

  std::optional<std::vector<std::string>> sensors;
  if (options.sensor) sensors = parse_sensor_filter(*options.sensor);
  auto state = tui::ReplayState::create(std::move(mission.value()), std::move(sensors));
  if (dashboard_failure) {
    state.notice = core::escape_for_terminal(*dashboard_failure);
    state.notice_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  }
  return state.run();
}

}  // namespace vantrel::cli
