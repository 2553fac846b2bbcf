/*
 * Runs a replay request from option checks to the chosen output: a camera page, JSON or the
 * full-screen view. The mission's events and a separate index of all messages are loaded from the
 * same bag, then narrowed by the same filter so that they agree. The optional dashboard starts
 * after filtering, and its failure does not stop the replay. A camera export skips the index and
 * returns before any step that needs it. For the screen, findings are placed on the time axis
 * first, because mission and index are then moved into the screen's state.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

#include "analyzers/finding.hpp"
#include "bag/decode.hpp"
#include "bag/image_codec.hpp"
#include "bag/message_index.hpp"
#include "bag/msg_definitions.hpp"
#include "cli/commands.hpp"
#include "cli/stats_dashboard.hpp"
#include "core/format.hpp"
#include "core/logging.hpp"
#include "core/mission_filter.hpp"
#include "core/text.hpp"
#include "core/time_parse.hpp"
#include "core/topic_pattern.hpp"
#include "report/camera_page.hpp"
#include "report/message_tree.hpp"
#include "report/mission_json.hpp"
#include "report/replay_json.hpp"
#include "series/series_builder.hpp"
#include "tui/replay_screen.hpp"

namespace vantrel::cli {
namespace {

spdlog::logger& log() { return core::logging::logger("vantrel::cli"); }

#ifdef __APPLE__
// Only printed as a hint after an export; nothing here runs it.
constexpr std::string_view k_open_command = "open";
#else
constexpr std::string_view k_open_command = "xdg-open";
#endif

// Whether a message of `topic` received at `time_ns` passes `filter`, as core::apply_filter
// decides for events: sensors and topics either way, robot and window both.
bool row_passes(const core::MissionFilter& filter, const core::IndexedTopic& topic,
                std::int64_t time_ns) {
  // Both bounds are inclusive: with a window of 100 to 200 ns, messages at 100 and 200 pass and
  // one at 201 does not.
  if (filter.start && time_ns < filter.start->unix_ns) return false;
  if (filter.end && time_ns > filter.end->unix_ns) return false;
  if (filter.robot && topic.robot != *filter.robot) return false;
  if (!filter.sensors && !filter.topics) return true;
  // A topic without a kind can't match a sensor list, so it passes only through a topic pattern.
  const bool by_sensor = filter.sensors && topic.kind &&
                         std::find(filter.sensors->begin(), filter.sensors->end(), *topic.kind) !=
                             filter.sensors->end();
  return by_sensor || (filter.topics && core::topic_matches_any(*filter.topics, topic.name));
}

}  // namespace

// Returns the path unchanged when it consists of characters a shell reads literally, and otherwise
// puts it in single quotes. An empty path counts as not plain and becomes '', which keeps it
// visible as an argument.
std::string shell_quoted(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789._-/+,:@%") == std::string::npos;
  if (plain) return path;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Removes rows in place and leaves the topic table whole, because the rows that stay refer to
// topics by index. Memory is given back only if more rows went than stayed: 60 erased of 100
// shrinks the vector, 50 erased does not.
void filter_timeline(core::MessageIndex& timeline, const core::MissionFilter& filter) {
  if (filter.empty()) return;
  const std::size_t erased = std::erase_if(timeline.messages, [&](const core::IndexedMessage& m) {
    return !row_passes(filter, timeline.topics[m.topic], m.time_ns);
  });
  // Giving the room back copies what is kept beside the whole index: only worth it, and never a
  // new peak, when most of it went.
  if (erased > timeline.messages.size()) timeline.messages.shrink_to_fit();
}

// Splits at commas and trims each part, keeping empty ones: "a, b," gives "a", "b" and "", and an
// empty text gives one empty string. Judging the names is left to the caller's lookup.
std::vector<std::string> parse_sensor_filter(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma, `comma` is npos and substr takes all the text that is left.
    out.emplace_back(core::trim_white_space(text.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// Builds one filter from the options and applies it to the mission and, if given, to the timeline.
// Both pointers may be null. `*applied` is written only when at least one filter option was used,
// so the caller should pass in an empty filter.
core::Status filter_replay_mission(const args::Replay& options, core::MissionRecord& mission,
                                   core::MissionFilter* applied, core::MessageIndex* timeline) {
  core::MissionFilter filter;
  std::vector<std::string> shown;  // the filter as the user wrote it, for "No events match"
  if (options.sensor) {
    auto kinds = core::sensor_kinds_named(parse_sensor_filter(*options.sensor));
    // Errors in an option's value carry the code 2, unlike the "No events match" error at the end.
    if (!kinds) return core::Error{kinds.error().text, 2};
    filter.sensors = std::move(kinds.value());
    shown.push_back("--sensor " + *options.sensor);
  }
  if (!options.topics.empty()) {
    filter.topics = options.topics;
    for (const auto& pattern : options.topics) shown.push_back("--topic " + pattern);
  }
  if (options.robot) {
    filter.robot = *options.robot;
    shown.push_back("--robot " + *options.robot);
  }
  const auto clock_start = mission.clock_start();
  // Without a first message there is nothing to count offsets from, so the bounds stay unset. The
  // options are still added to `shown` below.
  if ((options.start_time || options.end_time) && clock_start) {
    // Offsets count from the recording's first message of any topic, as every command's do.
    const core::UtcTime first = *clock_start;
    // The end of the recording is the last message if known, else the last event, else the first
    // message, which makes a window of zero length.
    const core::UtcTime last = mission.last_message_time.value_or(
        mission.events.empty() ? first : mission.events.back().timestamp());
    // An absent option leaves `out` unset, which means no bound on that side.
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
    // Both bounds must be resolved by now, as the check compares them with each other and with the
    // recording.
    if (auto s = core::check_time_window(filter.start, filter.end, first, last); !s) {
      return core::Error{s.error().text, 2};
    }
  }
  if (options.start_time) shown.push_back("--start-time " + *options.start_time);
  if (options.end_time) shown.push_back("--end-time " + *options.end_time);
  // With no filter option the data stays untouched, and an empty recording is not reported as a
  // failed match.
  if (shown.empty()) return core::ok();
  core::apply_filter(mission, filter);
  if (applied != nullptr) *applied = filter;
  log().info("{} events match the filters", mission.events.size());
  if (timeline != nullptr) filter_timeline(*timeline, filter);
  // With a timeline its rows decide, because a message can match a filter without having become an
  // event in the mission.
  if (timeline != nullptr ? timeline->messages.empty() : mission.events.empty()) {
    std::string text = "No events match";
    for (const auto& part : shown) text += " " + part;
    return core::Error{text};
  }
  return core::ok();
}

// Expects a mission that is already filtered and the filter that was applied to it. The page is
// written from the bag, guided by the indices of the camera events and by the filter, and the
// result is then reported per camera.
core::Status run_camera_export_step(const std::string& bag_path, const core::MissionRecord& mission,
                                    const std::string& output_path, std::size_t max_frames,
                                    const core::MissionFilter& filter) {
  log().info("Exporting camera frames to: {}", output_path);
  // A sensor list without the camera, and with no topic patterns beside it, can't match a frame,
  // so the bag is not read again. With topic patterns a camera may still match by its topic.
  if (filter.sensors && !filter.topics && std::find(filter.sensors->begin(), filter.sensors->end(),
                                  core::EventKind::CameraFrame) == filter.sensors->end()) {
    return core::Error{"No camera frames found in mission"};
  }
  report::CameraExportOptions options;
  options.mission_id = mission.id;
  options.mission_name = mission.name;
  options.max_frames_per_camera = max_frames;
  std::vector<std::size_t> camera_events;
  for (std::size_t i = 0; i < mission.events.size(); ++i) {
    // `get` gives null for an event of another kind. In a mission of IMU, camera, GPS, camera the
    // indices are 1 and 3.
    if (mission.events[i].get<core::CameraFrame>() != nullptr) camera_events.push_back(i);
  }
  options.camera_event_indices = std::move(camera_events);
  options.robot = filter.robot;
  options.start = filter.start;
  options.end = filter.end;
  // A message passes when it matches the sensor list or a topic: with `camera` in the list,
  // every camera does.
  const bool every_camera =
      filter.sensors && std::find(filter.sensors->begin(), filter.sensors->end(),
                                  core::EventKind::CameraFrame) != filter.sensors->end();
  // Passing the patterns along with `camera` in the sensor list would narrow the cameras to the
  // matching topics, although either match is enough.
  if (!every_camera) options.topics = filter.topics;
  auto written = report::export_camera_page(bag_path, output_path, options);
  if (!written) return written.error();
  const report::CameraExportResult& r = written.value();
  // A camera with no frame to show is named with its reason; the page still shows its timeline.
  std::size_t failed_elsewhere = 0, shown_elsewhere = 0;
  for (const auto& c : r.per_camera) {
    // Cameras whose shown frames all failed are reported alone and kept out of the totals. If one
    // camera fails 5 of 5 and another 1 of 10, the second message says 1 of 10. The test for more
    // than 0 frames keeps a camera with none shown from counting as failed.
    if (c.frames_shown > 0 && c.frames_failed == c.frames_shown) {
      std::cerr << "⚠️  No frame of " << c.topic << " can be shown (" << c.problem
                << "); the page shows its timeline\n";
    } else {
      failed_elsewhere += c.frames_failed;
      shown_elsewhere += c.frames_shown;
    }
  }
  if (failed_elsewhere > 0) {
    std::cerr << "⚠️  " << failed_elsewhere << " of " << shown_elsewhere
              << " frames could not be decoded; the page says why for each\n";
  }
  // Warnings go to standard error and this result to standard output. Megabytes are decimal:
  // 2,340,000 bytes print as 2.3 MB.
  std::cout << "✅ Camera frames exported to: " << output_path << " (" << r.frames_shown << " of "
            << r.frames_in_bag << " frames, " << r.cameras
            << (r.cameras == 1 ? " camera, " : " cameras, ")
            << core::format_fixed(static_cast<double>(r.page_bytes) / 1e6, 1) << " MB"
            << ")\n"
            << "📖 Open in browser: " << k_open_command << " " << shell_quoted(output_path) << "\n"
            << std::flush;
  return core::ok();
}

namespace {

// With --decode, the details of a row read its payload from the bag: the real size of a
// compressed camera frame, then every decoded field as a tree. Without it, nothing is read.
std::function<std::vector<std::string>(const core::IndexedMessage&)> message_detail_lines(
    const args::Replay& options, const std::vector<core::IndexedTopic>& topics) {
  // An empty function, which tests false, stands for "no details to read".
  if (!options.decode) return {};
  // The path and the topics are copied into the closure, since it is stored in the screen's state
  // and called later. Each call reads a single payload, and a failure becomes a line of text, so
  // one bad message does not end the replay.
  return [path = options.bag_file, topics](const core::IndexedMessage& row) {
    std::vector<std::string> lines;
    if (row.topic >= topics.size()) return lines;
    const core::IndexedTopic& topic = topics[row.topic];
    auto payload = bag::read_indexed_payload(path, row);
    if (!payload) return std::vector<std::string>{"Payload: " + payload.error().text};
    bag::decode::BagDefinitions own;
    const std::string type = bag::msg_definitions::normalize_type_name(topic.type);
    // Stored under the normalized name, because the schema is looked up by that same name below.
    if (!topic.definition.empty()) own.emplace(type, topic.definition);
    const auto definitions = bag::decode::definitions_for(topic.type, own);
    const auto* schema = definitions ? definitions->find(type) : nullptr;
    if (schema == nullptr) {
      return std::vector<std::string>{
          fmt::format("Payload: {} bytes; the bag does not define {}", payload.value().size(),
                      core::escape_for_terminal(topic.type))};
    }
    // The span only points into `payload`, which therefore has to stay alive while the message is
    // decoded.
    const std::span<const std::uint8_t> blob(
        reinterpret_cast<const std::uint8_t*>(payload.value().data()), payload.value().size());
    auto decoded = bag::decode::decode_message(*schema, blob);
    if (!decoded) return std::vector<std::string>{"Not decoded: " + decoded.error().text};
    // Each step may come up empty. The size line is then left out and the fields are still listed.
    if (type == "sensor_msgs/CompressedImage") {
      if (const auto* data = bag::decode::value_at(decoded.value(), {"data"})) {
        if (const auto* bytes = std::get_if<bag::decode::Bytes>(&data->data)) {
          if (auto size = bag::image_codec::compressed_image_size(*bytes)) {
            lines.push_back(fmt::format("Size: {}×{}", size->width, size->height));
          }
        }
      }
    }
    lines.push_back("Fields:");
    for (auto& line : report::message_tree_lines(decoded.value())) lines.push_back("  " + line);
    return lines;
  };
}

// The findings of `analyze --detect-gaps` (the same series and detectors) as timeline marks.
core::Result<std::vector<tui::FindingMark>> finding_marks(const std::string& bag_file,
                                                          const core::MissionRecord& mission,
                                                          const core::MessageIndex& timeline) {
  log().info("Detecting reality gaps...");
  // Built from the bag itself with default options, not from the filtered mission, so the replay's
  // filters do not change what is found.
  auto robots = series::build_series_from_bag(bag_file, mission.id, series::SeriesOptions{});
  if (!robots) return robots.error();
  const auto findings = series::analyze_robots(robots.value());
  std::vector<tui::FindingMark> marks;
  for (const auto& f : findings) {
    // A finding without a time has no place on the timeline.
    if (!f.timestamp) continue;
    // A finding's seconds count from its robot's time axis.
    const analyzers::MissionAnalysisData* robot = nullptr;
    for (const auto& r : robots.value()) {
      // The first robot is the fallback; a robot with the finding's own id replaces it.
      if (r.robot_id == f.robot_id || robot == nullptr) robot = &r;
    }
    // The origin is the robot's start, else the mission's first message, else 0.
    const auto start = robot != nullptr ? robot->start_unix_ns : std::nullopt;
    const std::int64_t origin =
        start ? *start : mission.clock_start().value_or(core::UtcTime{0}).unix_ns;
    tui::FindingMark mark;
    // Widened to double before scaling to nanoseconds: 2.5 s after the origin adds 2,500,000,000.
    mark.time_ns = origin + static_cast<std::int64_t>(static_cast<double>(*f.timestamp) * 1e9);
    mark.title = f.finding_type;
    mark.severity = std::string(analyzers::to_string(f.severity));
    mark.description = f.description;
    // The subject may name several things; the first that is a topic places the mark.
    std::string_view subject = f.subject;
    // For a subject such as "speed, /odom", the first part names no topic and the second sets the
    // mark. If no part matches, the mark keeps no topic.
    while (!mark.topic && !subject.empty()) {
      const std::size_t comma = subject.find(", ");
      const std::string_view part = subject.substr(0, comma);
      for (std::size_t t = 0; t < timeline.topics.size(); ++t) {
        if (timeline.topics[t].name == part) mark.topic = static_cast<std::uint16_t>(t);
      }
      // Skips the comma and the space after it; without a comma the subject is emptied, which ends
      // the loop.
      subject = comma == std::string_view::npos ? std::string_view{} : subject.substr(comma + 2);
    }
    marks.push_back(std::move(mark));
  }
  log().info("{} findings", marks.size());
  return marks;
}

}  // namespace

// The order of steps matters: filters come before every output, and the steps that read the
// mission or the timeline come before both are moved into the screen's state.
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

  // Every message of every topic, without payloads, for the timeline and its JSON. The load
  // above already warned about any damage, so this pass keeps its warnings to itself.
  std::optional<core::MessageIndex> timeline;
  if (!options.export_camera) {
    std::ostringstream said_already;
    // The warnings go to a local stream that is never printed.
    auto index = bag::index_messages(
        options.bag_file, bag::LoadOptions{.warnings = &said_already, .strict = options.strict});
    if (!index) return index.error();
    timeline = std::move(index.value());
  }

  core::MissionFilter filter;
  // The timeline pointer is null for a camera export, so the filter then judges a match by the
  // mission's events.
  if (auto filtered = filter_replay_mission(options, mission.value(), &filter,
                                            timeline ? &*timeline : nullptr);
      !filtered) {
    return filtered;
  }

  std::optional<std::string> dashboard_failure;
  if (options.stats_dashboard) {
    // The failure text is kept for a notice on the screen, which would cover a message printed
    // now.
    dashboard_failure = run_stats_dashboard_step(mission.value(), options.bag_file);
  }
  // This return also guards the code below, which dereferences `timeline` without a test: it is
  // unset only for an export.
  if (options.export_camera) {
    return run_camera_export_step(options.bag_file, mission.value(), *options.export_camera,
                                  options.max_frames, filter);
  }
  // Gap detection comes after this return, so it runs only for the screen.
  if (options.json) return report::print_replay_json(mission.value(), *timeline, std::cout);

  std::vector<tui::FindingMark> marks;
  if (options.detect_gaps) {
    auto found = finding_marks(options.bag_file, mission.value(), *timeline);
    if (!found) return found.error();
    marks = std::move(found.value());
  }
  // `mission` and `timeline` are moved from here on; later code must use the state's own copy.
  auto state = tui::ReplayState::create(std::move(mission.value()), std::move(*timeline));
  // Filters that match nothing were refused above; an empty timeline is an empty recording.
  if (state.row_count() == 0) state.empty_reason = "The recording holds no messages";
  state.place_findings(std::move(marks));
  state.message_lines = message_detail_lines(options, state.timeline.topics);
  if (dashboard_failure) {
    // A steady clock keeps the five seconds right even if the system time is changed.
    state.notice = core::escape_for_terminal(*dashboard_failure);
    state.notice_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  }
  return state.run();
}

}  // namespace vantrel::cli
