#include <unistd.h>

#include <iostream>
#include <optional>
#include <utility>

#include "cli/commands.hpp"
#include "cli/stats_dashboard.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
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
  // Said before loading: a large bag takes a while, and the answer would be the same after it.
  if (!options.json && !options.export_camera &&
      (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1)) {
    return core::Error{
        "the replay screen needs a terminal on standard input and output; use --json for the "
        "events as JSON, or --export-camera FILE for the camera frames as a web page"};
  }
  auto mission = load_mission(options.bag_file, options.decode);
  if (!mission) return mission.error();
  log().info("Loaded mission with {} events", mission.value().events.size());

  if (options.stats_dashboard) run_stats_dashboard_step(mission.value());
  if (options.export_camera) return run_camera_export_step(mission.value(), *options.export_camera);
  if (options.json) return report::print_mission_json(mission.value(), std::cout);

  std::optional<std::vector<std::string>> filter;
  if (options.sensor) filter = parse_sensor_filter(*options.sensor);
  auto state = tui::ReplayState::create(std::move(mission.value()), std::move(filter));
  return state.run();
}

}  // namespace vantrel::cli
