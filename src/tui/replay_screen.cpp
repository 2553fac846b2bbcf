#include "tui/replay_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "core/format.hpp"
#include "core/time.hpp"
#include "core/time_parse.hpp"
#include "tui/curses_terminal.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace vantrel::tui {
namespace {

constexpr float k_speed_step = 1.5f;
constexpr float k_max_speed = 4.0f;
constexpr float k_min_speed = 0.25f;
constexpr std::int64_t k_ns_per_s = 1'000'000'000;
// Playing crosses a stretch with no event longer than this at once instead of waiting it out.
constexpr std::int64_t k_silence_jump_ns = 2 * k_ns_per_s;
constexpr std::int64_t k_page_seek_ns = 10 * k_ns_per_s;
constexpr std::int64_t k_small_seek_ns = 1 * k_ns_per_s;
constexpr std::size_t k_max_prompt_chars = 64;

using SensorMask = std::bitset<core::k_sensor_names.size()>;

SensorMask sensor_mask(const std::vector<std::string>& sensors) {
  SensorMask mask;
  for (std::size_t k = 0; k < core::k_sensor_names.size(); ++k) {
    mask[k] = std::find(sensors.begin(), sensors.end(), core::k_sensor_names[k]) != sensors.end();
  }
  return mask;
}

std::int64_t time_of(const ReplayState& state, std::size_t i) {
  return state.mission.events[i].timestamp().unix_ns;
}

// Moves to event `i` (clamped), with the playback clock at its time.
void move_to(ReplayState& state, std::size_t i) {
  const std::size_t count = state.mission.events.size();
  if (count == 0) return;
  state.current_index = std::min(i, count - 1);
  state.play_clock_ns = time_of(state, state.current_index);
  state.jumped_seconds.reset();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// Seeks by `delta_ns` of mission time: forward to the first event at or after the target,
// back to the first event at or after the target but at least one event back.
void seek_by(ReplayState& state, std::int64_t delta_ns) {
  if (state.mission.events.empty()) return;
  const std::int64_t target = saturating_add(time_of(state, state.current_index), delta_ns);
  std::size_t i = first_event_at_or_after(state.mission, target);
  if (delta_ns < 0 && i >= state.current_index && state.current_index > 0) {
    i = state.current_index - 1;
  }
  move_to(state, i);
}

// Applies the prompt's text: an offset from the mission's start, a signed step from the current
// event, or a calendar time.
void submit_prompt(ReplayState& state) {
  auto point = core::parse_time_point(*state.prompt);
  if (!point) {
    state.prompt_error = fmt::format("Not a time: {}", *state.prompt);
    return;
  }
  state.prompt.reset();
  if (state.mission.events.empty()) return;
  const core::TimePoint& s = point.value();
  std::int64_t target = 0;
  if (s.kind == core::TimePoint::Kind::Absolute) {
    target = s.absolute.unix_ns;
  } else {
    const std::int64_t base = s.has_sign ? time_of(state, state.current_index) : time_of(state, 0);
    target = saturating_add(base, s.offset_ns);
  }
  move_to(state, first_event_at_or_after(state.mission, target));
}

KeyOutcome handle_prompt_key(ReplayState& state, const Key& key) {
  using Code = Key::Code;
  state.prompt_error.clear();
  if (key.code == Code::Esc) {
    state.prompt.reset();
  } else if (key.code == Code::Enter) {
    submit_prompt(state);
  } else if (key.code == Code::Backspace) {
    // Drop one whole UTF-8 character.
    std::string& text = *state.prompt;
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
      text.pop_back();
    }
    if (!text.empty()) text.pop_back();
  } else if (key.code == Code::Char && !key.ctrl && key.ch >= U' ' &&
             state.prompt->size() < k_max_prompt_chars) {
    append_utf8(*state.prompt, key.ch);
  }
  return KeyOutcome::Redraw;
}

std::string vec3_text(const core::Vec3& v) {
  return fmt::format("{}, {}, {}", core::format_fixed(v.x, 3), core::format_fixed(v.y, 3),
                     core::format_fixed(v.z, 3));
}

std::string quaternion_text(const core::Quaternion& q) {
  return fmt::format("{}, {}, {}, {}", core::format_fixed(q.x, 3), core::format_fixed(q.y, 3),
                     core::format_fixed(q.z, 3), core::format_fixed(q.w, 3));
}

void add(std::vector<Line>& lines, std::string text) {
  lines.push_back({Span{std::move(text), {}}});
}

void add_stamp(std::vector<Line>& lines, const std::optional<core::UtcTime>& stamp,
               core::UtcTime received) {
  if (!stamp) return;
  add(lines, fmt::format("Header stamp: {}", core::format_utc_display(*stamp)));
  const double lag = static_cast<double>(received.unix_ns - stamp->unix_ns) / 1e9;
  add(lines, fmt::format("Receive − stamp: {} s", core::format_fixed(lag, 3)));
}

// The recorded values of a decoded event (one whose header stamp was read); nothing for the
// fixed contents of a plain load.
void add_recorded_values(std::vector<Line>& lines, const core::MissionEvent& event) {
  const core::UtcTime t = event.timestamp();
  if (const auto* scan = event.get<core::LidarScan>(); scan && scan->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Frame: {}", scan->frame_id));
    add(lines, fmt::format("Angles: {} to {} rad", core::format_fixed(scan->angle_min, 3),
                           core::format_fixed(scan->angle_max, 3)));
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (float r : scan->ranges) {
      if (std::isfinite(r)) lo = std::min(lo, r), hi = std::max(hi, r);
    }
    add(lines, fmt::format("Ranges: {}", scan->ranges.size()));
    if (lo <= hi) {
      add(lines, fmt::format("Min/max range: {} / {} m", core::format_fixed(lo, 3),
                             core::format_fixed(hi, 3)));
    }
    add(lines, fmt::format("Limits: {} to {} m", core::format_fixed(scan->range_min, 3),
                           core::format_fixed(scan->range_max, 3)));
    add_stamp(lines, scan->header_stamp, t);
  } else if (const auto* image = event.get<core::CameraFrame>(); image && image->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Size: {}×{}", image->width, image->height));
    add(lines, fmt::format("Encoding: {}", image->encoding));
    add(lines, fmt::format("Frame: {}", image->frame_id));
    add_stamp(lines, image->header_stamp, t);
  } else if (const auto* imu = event.get<core::ImuData>(); imu && imu->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Frame: {}", imu->frame_id));
    if (imu->orientation)
      add(lines, fmt::format("Orientation: {}", quaternion_text(*imu->orientation)));
    add(lines, fmt::format("Angular velocity: {} rad/s", vec3_text(imu->angular_velocity)));
    add(lines, fmt::format("Acceleration: {} m/s²", vec3_text(imu->linear_acceleration)));
    add_stamp(lines, imu->header_stamp, t);
  } else if (const auto* odom = event.get<core::OdometryUpdate>(); odom && odom->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Frame: {} → {}", odom->frame_id, odom->child_frame_id));
    add(lines, fmt::format("Position: {} m", vec3_text(odom->position)));
    add(lines, fmt::format("Orientation: {}", quaternion_text(odom->orientation)));
    add(lines, fmt::format("Linear velocity: {} m/s", vec3_text(odom->linear_velocity)));
    add(lines, fmt::format("Angular velocity: {} rad/s", vec3_text(odom->angular_velocity)));
    add_stamp(lines, odom->header_stamp, t);
  } else if (const auto* pose = event.get<core::RobotPose>(); pose && pose->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Position: {} m", vec3_text(pose->position)));
    add(lines, fmt::format("Orientation: {}", quaternion_text(pose->orientation)));
    add_stamp(lines, pose->header_stamp, t);
  }
}

void draw_header(const ReplayState& state, CellBuffer& frame, Rect area) {
  frame.set_style(area, Style{.fg = Color::Cyan, .bold = true});
  const Rect inner = draw_block(frame, area, Borders::Bottom, "");
  if (!state.notice.empty() && std::chrono::steady_clock::now() < state.notice_until) {
    draw_paragraph(frame, inner, {{Span{"⚠️  " + state.notice, Style{.fg = Color::Yellow}}}},
                   Alignment::Center);
    return;
  }
  std::string text =
      fmt::format("{}  {}x  Events: {}", state.is_playing ? "▶ Playing" : "⏸ Paused",
                  core::format_f32(state.playback_speed), state.mission.events.size());
  if (state.is_playing && state.jumped_seconds) {
    text += fmt::format("  (jumped {} s)", core::format_fixed(*state.jumped_seconds, 1));
  }
  draw_paragraph(frame, inner, {{Span{text, {}}}}, Alignment::Center);
}

void draw_details(const ReplayState& state, CellBuffer& frame, Rect area) {
  if (state.current_index >= state.mission.events.size()) return;
  const core::MissionEvent& event = state.mission.events[state.current_index];
  frame.set_style(area, Style{.fg = Color::Green});
  const Rect inner = draw_block(frame, area, Borders::All, "Details");
  std::vector<Line> lines = {
      {Span{"Event Details", Style{.fg = Color::Cyan, .bold = true}}},
      {},
      {Span{fmt::format("Type: {}", event.event_type()), {}}},
      {Span{fmt::format("Timestamp: {}", core::format_utc_display(event.timestamp())), {}}},
  };
  if (auto robot = event.robot_id()) lines.push_back({Span{fmt::format("Robot: {}", *robot), {}}});
  if (auto sensor = event.sensor_name()) {
    lines.push_back({Span{fmt::format("Sensor: {}", *sensor), {}}});
  }
  if (auto topic = state.mission.topic_of(state.current_index)) {
    lines.push_back({Span{fmt::format("Topic: {}", *topic), {}}});
  }
  add_recorded_values(lines, event);
  if (state.details_view) {
    // Scrolled: the first lines leave, keeping a full box when it can be filled.
    const int most = std::max(static_cast<int>(lines.size()) - inner.height, 0);
    const int skip = std::clamp(state.details_scroll, 0, most);
    lines.erase(lines.begin(), lines.begin() + skip);
  }
  draw_paragraph(frame, inner, lines, Alignment::Left);
}

void draw_progress(const ReplayState& state, CellBuffer& frame, Rect area) {
  const Rect inner = draw_block(frame, area, Borders::All, "Progress");
  const std::size_t total = state.mission.events.size();
  const double percent =
      total == 0 ? 0.0
                 : static_cast<double>(state.current_index) / static_cast<double>(total) * 100.0;
  const std::string label =
      fmt::format("{}% ({}/{})", core::format_fixed(percent, 1), state.current_index, total);
  draw_gauge(frame, inner, percent / 100.0, label, Color::Green);
}

void draw_key_help(const ReplayState& state, CellBuffer& frame, Rect area) {
  frame.set_style(area, Style{.fg = Color::DarkGray});
  const Style word{.fg = Color::Yellow};
  if (state.prompt) {
    std::vector<Line> lines = {{{"Go to (90, 1:30, +5, -5, or a time): ", {}},
                                {*state.prompt + "█", word},
                                {"  Enter: ", {}},
                                {"Jump", word},
                                {" | Esc: ", {}},
                                {"Cancel", word}}};
    if (!state.prompt_error.empty()) {
      lines.push_back({{state.prompt_error, Style{.fg = Color::LightRed}}});
    }
    draw_paragraph(frame, area, lines, Alignment::Center);
    return;
  }
  const Line first = {{"Space: ", {}}, {"Play/Pause", word},
                      {" | ←→: ", {}}, {"Step", word},
                      {" | ↑↓: ", {}}, {state.details_view ? "Scroll" : "Speed", word},
                      {" | Q: ", {}},  {"Quit", word}};
  const Line second = {{"PgUp/PgDn [ ]: ", {}}, {"Seek", word}, {" | G: ", {}},
                       {"Go to", word},         {" | D: ", {}}, {"Details", word}};
  const auto width = [](const Line& line) {
    int w = 0;
    for (const auto& span : line) w += text_width(span.text);
    return w;
  };
  if (area.height >= 2 || width(first) + 3 + width(second) <= area.width) {
    if (width(first) + 3 + width(second) <= area.width) {
      Line one = first;
      one.push_back({" | ", {}});
      one.insert(one.end(), second.begin(), second.end());
      draw_paragraph(frame, area, {one}, Alignment::Center);
    } else {
      draw_paragraph(frame, area, {first, second}, Alignment::Center);
    }
    return;
  }
  draw_paragraph(frame, area, {first}, Alignment::Center);
}

// The part of a topic that fits `width` columns: the whole name, or its end after "…".
std::string shorten_from_left(std::string_view text, int width) {
  if (text_width(text) <= width) return std::string(text);
  if (width <= 0) return "";
  std::size_t start = 0;
  while (start < text.size() && text_width(text.substr(start)) > width - 1) {
    ++start;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  }
  return "…" + std::string(text.substr(start));
}

}  // namespace

std::size_t first_event_at_or_after(const core::MissionRecord& mission, std::int64_t target) {
  const auto& events = mission.events;
  if (events.empty()) return 0;
  const auto it = std::lower_bound(
      events.begin(), events.end(), target,
      [](const core::MissionEvent& e, std::int64_t t) { return e.timestamp().unix_ns < t; });
  if (it == events.end()) return events.size() - 1;
  return static_cast<std::size_t>(it - events.begin());
}

ReplayState ReplayState::create(core::MissionRecord mission,
                                std::optional<std::vector<std::string>> sensor_filter) {
  ReplayState state;
  state.mission = std::move(mission);
  if (sensor_filter) {
    state.selected_sensors = std::move(*sensor_filter);
    const SensorMask mask = sensor_mask(state.selected_sensors);
    state.mission.erase_events_if([&](const core::MissionEvent& e) {
      const auto k = static_cast<std::size_t>(e.kind());
      return k >= mask.size() || !mask[k];
    });
    state.mission.events.shrink_to_fit();
    state.mission.event_topics.shrink_to_fit();
  } else {
    SensorMask seen;
    for (const auto& event : state.mission.events) {
      const auto k = static_cast<std::size_t>(event.kind());
      if (k < seen.size()) seen[k] = true;
      if (seen.all()) break;
    }
    for (std::size_t k = 0; k < seen.size(); ++k) {
      if (seen[k]) state.selected_sensors.emplace_back(core::k_sensor_names[k]);
    }
  }
  if (!state.mission.events.empty()) state.play_clock_ns = time_of(state, 0);
  return state;
}

void ReplayState::draw_timeline(CellBuffer& frame, Rect area) const {
  frame.set_style(area, Style{.fg = Color::White});
  const Rect inner = draw_block(frame, area, Borders::All, "Timeline");
  if (inner.empty() || mission.events.empty()) return;
  const auto rows = static_cast<std::size_t>(inner.height);
  // A page of rows at a time, the one holding the current event: the marker is always in view,
  // and a frame reads only the rows it shows, whatever the mission's size.
  const std::size_t current = std::min(current_index, mission.events.size() - 1);
  const std::size_t first = current / rows * rows;
  const std::size_t last = std::min(first + rows, mission.events.size());

  std::vector<ListItem> items;
  items.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const core::MissionEvent& event = mission.events[i];
    const bool marked = i == current;
    std::string text = marked ? "→ " : "  ";
    // A time is shown whole or not at all.
    const std::string time = core::format_time_of_day_ms(event.timestamp());
    if (inner.width >= 2 + text_width(time)) text += time + " ";
    text += fmt::format("[{}] {}", event.event_type(), event.robot_id().value_or("?"));
    // The topic tells apart events of one kind at one time (front and rear camera, say); its
    // end is the telling part, so a long name loses its beginning.
    if (const auto topic = mission.topic_of(i)) {
      const int room = inner.width - text_width(text) - 1;
      if (room >= 4) text += " " + shorten_from_left(*topic, room);
    }
    items.push_back(
        ListItem{std::move(text), marked ? Style{.fg = Color::Yellow, .bold = true} : Style{}});
  }
  draw_list(frame, inner, items);
}

void ReplayState::draw_ui(CellBuffer& frame) const {
  if (frame.width() < k_min_screen_width || frame.height() < k_min_screen_height) {
    const std::string text =
        fmt::format("Terminal too small (needs {}×{})", k_min_screen_width, k_min_screen_height);
    const int y = frame.height() / 2;
    draw_paragraph(frame, Rect{0, y, frame.width(), 1}, {{Span{text, {}}}}, Alignment::Center);
    return;
  }
  // The timeline takes what the fixed bands leave, so short screens keep the gauge and key help.
  static constexpr std::array k_bands = {Constraint::length(3), Constraint::min(0),
                                         Constraint::length(4), Constraint::length(2)};
  static constexpr std::array k_columns = {Constraint::percentage(60), Constraint::percentage(40)};
  const auto bands = split(frame.area(), Direction::Vertical, k_bands);
  draw_header(*this, frame, bands[0]);
  if (details_view) {
    draw_details(*this, frame, bands[1]);
  } else {
    const auto columns = split(bands[1], Direction::Horizontal, k_columns);
    draw_timeline(frame, columns[0]);
    draw_details(*this, frame, columns[1]);
  }
  draw_progress(*this, frame, bands[2]);
  draw_key_help(*this, frame, bands[3]);
}

bool advance_playback(ReplayState& state, std::int64_t elapsed_ns) {
  const std::size_t count = state.mission.events.size();
  if (!state.is_playing || count == 0) return false;
  if (state.current_index + 1 >= count) {
    state.is_playing = false;
    return true;
  }
  const std::size_t before = state.current_index;
  const auto step =
      static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(elapsed_ns, 0)) *
                                static_cast<double>(state.playback_speed));
  state.play_clock_ns = saturating_add(state.play_clock_ns, step);
  // The current event is the last one at or before the clock.
  const auto& events = state.mission.events;
  const auto after = std::upper_bound(
      events.begin() + static_cast<std::ptrdiff_t>(state.current_index), events.end(),
      state.play_clock_ns,
      [](std::int64_t t, const core::MissionEvent& e) { return t < e.timestamp().unix_ns; });
  state.current_index = static_cast<std::size_t>(after - events.begin()) - 1;
  bool changed = state.current_index != before;
  if (state.current_index + 1 < count) {
    const std::int64_t next = time_of(state, state.current_index + 1);
    if (next - state.play_clock_ns > k_silence_jump_ns) {
      state.jumped_seconds = static_cast<double>(next - state.play_clock_ns) / 1e9;
      state.play_clock_ns = next;
      ++state.current_index;
      changed = true;
    }
  }
  if (state.current_index + 1 >= count) state.is_playing = false;
  return changed;
}

KeyOutcome handle_key(ReplayState& state, const Key& key) {
  using Code = Key::Code;
  if (state.prompt) return handle_prompt_key(state, key);
  const std::size_t count = state.mission.events.size();
  const auto is_char = [&](char32_t c) { return key.code == Code::Char && key.ch == c; };
  if (key.code == Code::Right || is_char(U'n')) {
    if (count > 0 && state.current_index + 1 < count) move_to(state, state.current_index + 1);
  } else if (key.code == Code::Left || is_char(U'p')) {
    if (state.current_index > 0) move_to(state, state.current_index - 1);
  } else if (key.code == Code::Home) {
    move_to(state, 0);
  } else if (key.code == Code::End) {
    move_to(state, count == 0 ? 0 : count - 1);
  } else if (key.code == Code::PageDown) {
    seek_by(state, k_page_seek_ns);
  } else if (key.code == Code::PageUp) {
    seek_by(state, -k_page_seek_ns);
  } else if (is_char(U']')) {
    seek_by(state, k_small_seek_ns);
  } else if (is_char(U'[')) {
    seek_by(state, -k_small_seek_ns);
  } else if (key.code == Code::Up && state.details_view) {
    state.details_scroll = std::max(state.details_scroll - 1, 0);
  } else if (key.code == Code::Down && state.details_view) {
    state.details_scroll = std::min(state.details_scroll + 1, 1000);
  } else if (key.code == Code::Up) {
    state.playback_speed = std::min(state.playback_speed * k_speed_step, k_max_speed);
  } else if (key.code == Code::Down) {
    state.playback_speed = std::max(state.playback_speed / k_speed_step, k_min_speed);
  } else if (is_char(U' ')) {
    state.is_playing = !state.is_playing;
    state.jumped_seconds.reset();
    if (count > 0) state.play_clock_ns = time_of(state, std::min(state.current_index, count - 1));
  } else if (is_char(U'd')) {
    state.details_view = !state.details_view;
    state.details_scroll = 0;
  } else if (is_char(U'g')) {
    state.prompt.emplace();
    state.prompt_error.clear();
  } else if (is_char(U'q') || key.code == Code::Esc) {
    return KeyOutcome::Quit;
  }
  return KeyOutcome::Redraw;
}

core::Status run_replay(ReplayState& state, Terminal& terminal, std::optional<int> max_frames) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  for (int frames = 0; !max_frames || frames < *max_frames; ++frames) {
    const Size size = terminal.size();
    CellBuffer frame(size.width, size.height);
    state.draw_ui(frame);
    if (auto shown = terminal.present(frame); !shown) return shown;
    auto key = terminal.read_key();
    if (!key) return key.error();
    if (key.value() && handle_key(state, *key.value()) == KeyOutcome::Quit) return core::ok();
    // The input time-out is the playback's tick: the position follows the wall time that passed.
    const auto now = Clock::now();
    advance_playback(state,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
    last = now;
  }
  return core::ok();
}

core::Status ReplayState::run() {
  auto terminal = CursesTerminal::open();
  if (!terminal) return terminal.error();
  core::Status loop = core::ok();
  try {
    loop = run_replay(*this, *terminal.value());
  } catch (const std::exception& e) {
    loop = core::Error{e.what()};
  }
  // Giving the terminal back matters more than the loop's own error.
  if (auto closed = terminal.value()->close(); !closed) return closed;
  return loop;
}

}  // namespace vantrel::tui
