#include "tui/replay_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <exception>

#include "core/format.hpp"
#include "core/time.hpp"
#include "tui/curses_terminal.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace vantrel::tui {
namespace {

constexpr float k_speed_step = 1.5f;
constexpr float k_max_speed = 4.0f;
constexpr float k_min_speed = 0.25f;
// No terminal has more rows than this (curses coordinates are 16-bit), so indexing this many
// timeline rows up front covers every box that can be drawn.
constexpr std::size_t k_indexed_timeline_rows = 32768;

// The sensor kinds whose name is one of `sensors`; sensor kinds come first in EventKind order.
using SensorMask = std::bitset<core::k_sensor_names.size()>;

SensorMask sensor_mask(const std::vector<std::string>& sensors) {
  SensorMask mask;
  for (std::size_t k = 0; k < core::k_sensor_names.size(); ++k) {
    mask[k] = std::find(sensors.begin(), sensors.end(), core::k_sensor_names[k]) != sensors.end();
  }
  return mask;
}

bool is_listed(const core::MissionEvent& event, const SensorMask& mask) {
  const auto k = static_cast<std::size_t>(event.kind());
  return k < mask.size() && mask[k];
}

// Appends the positions of listed events from `from` on until `out` holds `limit`; returns where
// the scan stopped.
std::size_t collect_listed(const std::vector<core::MissionEvent>& events, const SensorMask& mask,
                           std::size_t from, std::size_t limit, std::vector<std::size_t>& out) {
  if (mask.none()) return events.size();
  std::size_t i = from;
  for (; i < events.size() && out.size() < limit; ++i) {
    if (is_listed(events[i], mask)) out.push_back(i);
  }
  return i;
}

void draw_header(const ReplayState& state, CellBuffer& frame, Rect area) {
  frame.set_style(area, Style{.fg = Color::Cyan, .bold = true});
  const Rect inner = draw_block(frame, area, Borders::Bottom, "");
  if (!state.notice.empty() && std::chrono::steady_clock::now() < state.notice_until) {
    draw_paragraph(frame, inner, {{Span{"⚠️  " + state.notice, Style{.fg = Color::Yellow}}}},
                   Alignment::Center);
    return;
  }
  const std::string text =
      fmt::format("{}  {}x  Events: {}", state.is_playing ? "▶ Playing" : "⏸ Paused",
                  core::format_f32(state.playback_speed), state.mission.events.size());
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

void draw_key_help(CellBuffer& frame, Rect area) {
  frame.set_style(area, Style{.fg = Color::DarkGray});
  const Style word{.fg = Color::Yellow};
  const Line help = {{"Space: ", {}}, {"Play/Pause", word}, {" | ←→: ", {}}, {"Step", word},
                     {" | ↑↓: ", {}}, {"Speed", word},      {" | Q: ", {}},  {"Quit", word}};
  draw_paragraph(frame, area, {help}, Alignment::Center);
}

}  // namespace

ReplayState ReplayState::create(core::MissionRecord mission,
                                std::optional<std::vector<std::string>> sensor_filter) {
  ReplayState state;
  state.mission = std::move(mission);
  if (sensor_filter) {
    state.selected_sensors = std::move(*sensor_filter);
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
  state.timeline_index.sensors = state.selected_sensors;
  state.timeline_index.scanned_to =
      collect_listed(state.mission.events, sensor_mask(state.selected_sensors), 0,
                     k_indexed_timeline_rows, state.timeline_index.positions);
  return state;
}

void ReplayState::draw_timeline(CellBuffer& frame, Rect area) const {
  frame.set_style(area, Style{.fg = Color::White});
  const Rect inner = draw_block(frame, area, Borders::All, "Timeline");
  if (inner.empty()) return;
  const auto rows = static_cast<std::size_t>(inner.height);

  // Only the rows that fit are looked for, so a frame costs the same for any mission size.
  std::vector<std::size_t> listed;
  listed.reserve(rows);
  const SensorMask mask = sensor_mask(selected_sensors);
  std::size_t resume = 0;
  if (timeline_index.sensors == selected_sensors) {
    const std::size_t known = std::min(rows, timeline_index.positions.size());
    listed.assign(timeline_index.positions.begin(), timeline_index.positions.begin() + known);
    resume = timeline_index.scanned_to;
  }
  if (listed.size() < rows) collect_listed(mission.events, mask, resume, rows, listed);

  std::vector<ListItem> items;
  items.reserve(listed.size());
  for (std::size_t i : listed) {
    const core::MissionEvent& event = mission.events[i];
    const bool current = i == current_index;
    items.push_back(ListItem{fmt::format("{}{} [{}] {}", current ? "→ " : "  ",
                                         core::format_time_of_day_ms(event.timestamp()),
                                         event.event_type(), event.robot_id().value_or("?")),
                             current ? Style{.fg = Color::Yellow, .bold = true} : Style{}});
  }
  draw_list(frame, inner, items);
}

void ReplayState::draw_ui(CellBuffer& frame) const {
  static constexpr std::array k_bands = {Constraint::length(3), Constraint::min(10),
                                         Constraint::length(4), Constraint::length(2)};
  static constexpr std::array k_columns = {Constraint::percentage(60), Constraint::percentage(40)};
  const auto bands = split(frame.area(), Direction::Vertical, k_bands);
  const auto columns = split(bands[1], Direction::Horizontal, k_columns);
  draw_header(*this, frame, bands[0]);
  draw_timeline(frame, columns[0]);
  draw_details(*this, frame, columns[1]);
  draw_progress(*this, frame, bands[2]);
  draw_key_help(frame, bands[3]);
}

KeyOutcome handle_key(ReplayState& state, const Key& key) {
  using Code = Key::Code;
  const std::size_t count = state.mission.events.size();
  const auto is_char = [&](char32_t c) { return key.code == Code::Char && key.ch == c; };
  if (key.code == Code::Right || is_char(U'n')) {
    if (count > 0 && state.current_index + 1 < count) ++state.current_index;
  } else if (key.code == Code::Left || is_char(U'p')) {
    if (state.current_index > 0) --state.current_index;
  } else if (key.code == Code::Home) {
    state.current_index = 0;
  } else if (key.code == Code::End) {
    state.current_index = count == 0 ? 0 : count - 1;
  } else if (key.code == Code::Up) {
    state.playback_speed = std::min(state.playback_speed * k_speed_step, k_max_speed);
  } else if (key.code == Code::Down) {
    state.playback_speed = std::max(state.playback_speed / k_speed_step, k_min_speed);
  } else if (is_char(U' ')) {
    state.is_playing = !state.is_playing;
  } else if (is_char(U'q') || key.code == Code::Esc) {
    return KeyOutcome::Quit;
  }
  return KeyOutcome::Redraw;
}

core::Status run_replay(ReplayState& state, Terminal& terminal, std::optional<int> max_frames) {
  for (int frames = 0; !max_frames || frames < *max_frames; ++frames) {
    const Size size = terminal.size();
    CellBuffer frame(size.width, size.height);
    state.draw_ui(frame);
    if (auto shown = terminal.present(frame); !shown) return shown;
    auto key = terminal.read_key();
    if (!key) return key.error();
    if (key.value() && handle_key(state, *key.value()) == KeyOutcome::Quit) return core::ok();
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
