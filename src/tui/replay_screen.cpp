/*
 * Plays a recorded mission back in the terminal under keyboard control. Both `create` overloads
 * reduce their input to one timeline of rows; `current_index` names the row shown and
 * `play_clock_ns` the playback position in mission time. Each pass of `run_replay` draws a frame,
 * waits for a key, applies it and then advances the clock by the time that passed. Keys and
 * playback change the state, while drawing reads it and fills just the cache of message lines.
 * Seeking and playback search by bisection, so rows and events must be in time order.
 */
#include "tui/replay_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

#include "core/format.hpp"
#include "core/time.hpp"
#include "core/time_parse.hpp"
#include "tui/curses_terminal.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace vantrel::tui {
namespace {

// Speeds change by this factor and are then clamped. Going up from 1x gives 1.5, 2.25, 3.375 and
// 4, but going down from 4 gives about 2.67, so the steps down differ from the steps up once a
// limit was hit.
constexpr float k_speed_step = 1.5f;
constexpr float k_max_speed = 4.0f;
constexpr float k_min_speed = 0.25f;
constexpr std::int64_t k_ns_per_s = 1'000'000'000;
// Playing crosses a stretch with no event longer than this at once instead of waiting it out.
constexpr std::int64_t k_silence_jump_ns = 2 * k_ns_per_s;
constexpr std::int64_t k_page_seek_ns = 10 * k_ns_per_s;
constexpr std::int64_t k_small_seek_ns = 1 * k_ns_per_s;
// Compared with the prompt's size in bytes before a character is appended, so a multi-byte
// character added at 63 bytes still goes in whole.
constexpr std::size_t k_max_prompt_chars = 64;
// Header stamps below this (2001-09-09) next to a receive time past it count simulation seconds.
constexpr std::int64_t k_sim_time_below_ns = 1'000'000'000 * k_ns_per_s;

using SensorMask = std::bitset<core::k_sensor_names.size()>;

// Bit k stands for `k_sensor_names[k]`, and `create` tests it with the numeric value of an event's
// kind, so the name table and the kinds must keep the same order. A name that is not in the table
// sets no bit.
SensorMask sensor_mask(const std::vector<std::string>& sensors) {
  SensorMask mask;
  for (std::size_t k = 0; k < core::k_sensor_names.size(); ++k) {
    mask[k] = std::find(sensors.begin(), sensors.end(), core::k_sensor_names[k]) != sensors.end();
  }
  return mask;
}

// There is no bounds check: callers make sure that row `i` exists.
std::int64_t time_of(const ReplayState& state, std::size_t i) {
  return state.timeline.messages[i].time_ns;
}

// Moves to row `i` (clamped), with the playback clock at its time.
void move_to(ReplayState& state, std::size_t i) {
  const std::size_t count = state.row_count();
  // With no rows, `count - 1` would wrap around to a huge index.
  if (count == 0) return;
  state.current_index = std::min(i, count - 1);
  state.play_clock_ns = time_of(state, state.current_index);
  // The header's jump note describes a silence that playback crossed, which no longer applies
  // after a move by hand.
  state.jumped_seconds.reset();
}

// A sum outside the 64-bit range sticks at the nearer limit, so a huge offset typed at the prompt
// seeks to the first or last row instead of wrapping round. Overflow needs both operands to have
// the same sign, so the sign of `b` tells which limit was passed.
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
  if (state.row_count() == 0) return;
  const std::int64_t target = saturating_add(time_of(state, state.current_index), delta_ns);
  std::size_t i = first_row_at_or_after(state.timeline, target);
  // Seeking back across a gap could otherwise get stuck. With rows at 0, 5 and 30 s and the last
  // one current, 10 s back targets 20 s, whose first row at or after is the 30 s row itself; the
  // step to the 5 s row is forced here.
  if (delta_ns < 0 && i >= state.current_index && state.current_index > 0) {
    i = state.current_index - 1;
  }
  move_to(state, i);
}

// Applies the prompt's text: an offset from the mission's clock start, a signed step from the
// current row, or a calendar time.
void submit_prompt(ReplayState& state) {
  // The caller must have a prompt open. Text that cannot be parsed leaves it open next to the
  // error, so the user can correct it instead of typing it again.
  auto point = core::parse_time_point(*state.prompt);
  if (!point) {
    state.prompt_error = fmt::format("Not a time: {}", *state.prompt);
    return;
  }
  state.prompt.reset();
  if (state.row_count() == 0) return;
  const core::TimePoint& s = point.value();
  std::int64_t target = 0;
  if (s.kind == core::TimePoint::Kind::Absolute) {
    target = s.absolute.unix_ns;
  } else {
    const auto start = state.mission.clock_start();
    // A sign makes the offset relative to the current row. On a row 12 s after the clock start, an
    // offset of 30 s targets 42 s when signed with a plus and 30 s when unsigned. Without a known
    // clock start, unsigned offsets count from the first row.
    const std::int64_t base = s.has_sign ? time_of(state, state.current_index)
                              : start    ? start->unix_ns
                                         : time_of(state, 0);
    target = saturating_add(base, s.offset_ns);
  }
  move_to(state, first_row_at_or_after(state.timeline, target));
}

// Runs for every key while the prompt is open, so "q" or a space is typed as text here instead of
// quitting or toggling playback. Any key, even an ignored one, clears the previous error first.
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
    // Bytes of the form 10xxxxxx continue a character. For "é" (C3 A9) the loop removes A9 and the
    // line after it removes the lead byte C3; an ASCII character skips the loop.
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
  // A sender on simulation time stamps seconds since the simulation began: a date in 1970 and a
  // lag of decades would both mislead.
  if (stamp->unix_ns < k_sim_time_below_ns && received.unix_ns >= k_sim_time_below_ns) {
    add(lines, fmt::format("Header stamp: sim {} s",
                           core::format_fixed(static_cast<double>(stamp->unix_ns) / 1e9, 3)));
    return;
  }
  // Also reached when stamp and receive time both lie below the limit, as in a recording made
  // wholly on simulation time: the two share a clock then, so the lag still means something.
  add(lines, fmt::format("Header stamp: {}", core::format_utc_display(*stamp)));
  // Positive when the message arrived after it was stamped: received at 10.250 s with a stamp of
  // 10.000 s gives 0.250 s. A sender whose clock runs ahead gives a negative lag.
  const double lag = static_cast<double>(received.unix_ns - stamp->unix_ns) / 1e9;
  add(lines, fmt::format("Receive − stamp: {} s", core::format_fixed(lag, 3)));
}

// The recorded values of a decoded event (one whose header stamp was read); nothing for the
// fixed contents of a plain load.
void add_recorded_values(std::vector<Line>& lines, const core::MissionEvent& event) {
  const core::UtcTime t = event.timestamp();
  // The stamp is part of each condition, so an event of a listed kind without one falls through
  // the whole chain and adds no lines, not even the blank separator.
  if (const auto* scan = event.get<core::LidarScan>(); scan && scan->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Frame: {}", scan->frame_id));
    add(lines, fmt::format("Angles: {} to {} rad", core::format_fixed(scan->angle_min, 3),
                           core::format_fixed(scan->angle_max, 3)));
    // The bounds start inverted, so a scan without a finite reading ends with `lo > hi` and gets
    // no min/max line. Readings of inf, 2.5, 0.8 and NaN give 0.8 / 2.5, while the count of ranges
    // still says 4.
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
    // A compressed frame carries no size of its own; its header's size comes with the payload.
    if (image->width != 0 || image->height != 0) {
      add(lines, fmt::format("Size: {}×{}", image->width, image->height));
    }
    add(lines, fmt::format("Encoding: {}", image->encoding));
    add(lines, fmt::format("Frame: {}", image->frame_id));
    add_stamp(lines, image->header_stamp, t);
  } else if (const auto* imu = event.get<core::ImuData>(); imu && imu->header_stamp) {
    add(lines, "");
    add(lines, fmt::format("Frame: {}", imu->frame_id));
    // The orientation is optional for an IMU, unlike for odometry and poses, so its line may be
    // missing.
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
  // A notice takes the place of the status line until its deadline. Nothing clears it: the regular
  // redraws of `run_replay` stop showing it once the time is past. The deadline is on the steady
  // clock, not on the clock that can be passed to `run_replay`.
  if (!state.notice.empty() && std::chrono::steady_clock::now() < state.notice_until) {
    draw_paragraph(frame, inner, {{Span{"⚠️  " + state.notice, Style{.fg = Color::Yellow}}}},
                   Alignment::Center);
    return;
  }
  std::string text =
      fmt::format("{}  {}x  Events: {}", state.is_playing ? "▶ Playing" : "⏸ Paused",
                  core::format_f32(state.playback_speed), state.row_count());
  // The note stays through later ticks until another silence replaces it, or until a move or the
  // space key resets it. Once playback has stopped at the last row it is hidden but still set.
  if (state.is_playing && state.jumped_seconds) {
    text += fmt::format("  (jumped {} s)", core::format_fixed(*state.jumped_seconds, 1));
  }
  draw_paragraph(frame, inner, {{Span{text, {}}}}, Alignment::Center);
}

// A negative number brings its own minus sign, so just the plus is added: 1.5 gives "+1.500 s" and
// -2 gives "-2.000 s". Negative offsets belong to rows before the mission's clock start.
std::string offset_text(double seconds) {
  return (seconds < 0 ? "" : "+") + core::format_fixed(seconds, 3) + " s";
}

// Words of `text` in lines of at most `width` columns; a word longer than a line is cut.
std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::string> out;
  if (width <= 0) return out;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::string_view word =
        text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    at = space == std::string_view::npos ? text.size() : space + 1;
    // Leading, trailing and repeated spaces give empty words, which are dropped, so the words on a
    // line are joined by single spaces.
    if (word.empty()) continue;
    // The 1 is the joining space. At width 10, "lidar went silent" becomes "lidar went" (exactly
    // 10) and "silent". A word wider than the line gets a line of its own, still at full length.
    if (!line.empty() && text_width(line) + 1 + text_width(word) > width) {
      out.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it must be cleared before words are added
      // again.
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) out.push_back(std::move(line));
  return out;
}

// The event of mission.events that a bag row stands for, when the mission holds one: the
// same receive time and topic, the n-th of them for the n-th such row.
const core::MissionEvent* event_of_row(const ReplayState& state, std::size_t i) {
  const core::IndexedMessage& row = state.timeline.messages[i];
  // Rows built from the mission's own events carry the event's index as their ordinal, so no
  // search is needed.
  if (row.file == k_event_row) {
    return row.ordinal < state.mission.events.size() ? &state.mission.events[row.ordinal]
                                                     : nullptr;
  }
  const core::IndexedTopic& topic = state.timeline.topics[row.topic];
  if (!topic.kind) return nullptr;
  std::size_t nth = 0;
  // Counts the earlier rows of the same time and topic. If three rows at one time belong to topics
  // A, B and A, the third has `nth` 1.
  for (std::size_t j = i; j > 0 && state.timeline.messages[j - 1].time_ns == row.time_ns; --j) {
    nth += state.timeline.messages[j - 1].topic == row.topic ? 1 : 0;
  }
  const auto& events = state.mission.events;
  auto it = std::lower_bound(
      events.begin(), events.end(), row.time_ns,
      [](const core::MissionEvent& e, std::int64_t t) { return e.timestamp().unix_ns < t; });
  // Walks the events of that one time and skips other topics. With `nth` 1 the first match is
  // passed over and the second returned. Null means that the mission holds no such event, and the
  // details pane then leaves out the recorded values.
  for (; it != events.end() && it->timestamp().unix_ns == row.time_ns; ++it) {
    const auto index = static_cast<std::size_t>(it - events.begin());
    if (state.mission.topic_of(index) != topic.name) continue;
    if (nth-- == 0) return &*it;
  }
  return nullptr;
}

// "lidar_scan" for the kinds the reader makes events of, the type's last part ("Twist")
// otherwise.
std::string label_of(const core::IndexedTopic& topic) {
  if (topic.kind) return std::string(core::event_type_name(*topic.kind));
  // A type without a slash is used whole; an empty type, or one that ends in a slash, shows as
  // "?".
  const std::size_t slash = topic.type.rfind('/');
  std::string label = slash == std::string::npos ? topic.type : topic.type.substr(slash + 1);
  return label.empty() ? "?" : label;
}

void add_time_lines(std::vector<Line>& lines, const ReplayState& state, std::int64_t time_ns,
                    int width) {
  const core::UtcTime t{time_ns};
  const std::string offset =
      fmt::format("Offset: {}", offset_text(state.mission.offset_seconds(t)));
  std::vector<std::string> utc;
  // Relies on the display format starting with a ten-character date, year first as in 2001-09-09.
  // A change to that format must keep this prefix or change this line.
  const std::string date = core::format_utc_display(t).substr(0, 10);
  const std::string whole =
      fmt::format("Timestamp: {} {} UTC", date, core::format_time_of_day_ms(t));
  // The narrow details column often has no room for date and time on one line. They are then split
  // over two, and the time comes first because it changes from row to row.
  if (text_width(whole) <= width) {
    utc.push_back(whole);
  } else {
    utc.push_back(fmt::format("UTC: {}", core::format_time_of_day_ms(t)));
    utc.push_back(fmt::format("Date: {}", date));
  }
  if (!state.utc_first) add(lines, offset);
  for (auto& line : utc) add(lines, std::move(line));
  if (state.utc_first) add(lines, offset);
}

void draw_details(const ReplayState& state, CellBuffer& frame, Rect area) {
  // Also covers a timeline without rows, where the index 0 is not below the count 0; the pane then
  // stays blank, without a box.
  if (state.current_index >= state.row_count()) return;
  const std::size_t i = state.current_index;
  const core::IndexedMessage& row = state.timeline.messages[i];
  const core::IndexedTopic& topic = state.timeline.topics[row.topic];
  frame.set_style(area, Style{.fg = Color::Green});
  const Rect inner = draw_block(frame, area, Borders::All, "Details");
  std::vector<Line> lines = {{Span{"Event Details", Style{.fg = Color::Cyan, .bold = true}}}, {}};
  if (const auto f = state.shown_finding()) {
    const FindingMark& mark = state.findings[*f];
    lines.push_back({Span{fmt::format("⚠ {}: {}", mark.severity, mark.title),
                          Style{.fg = Color::Yellow, .bold = true}}});
    for (auto& text : wrap_words(mark.description, inner.width)) {
      lines.push_back({Span{std::move(text), Style{.fg = Color::Yellow}}});
    }
    lines.push_back({});
  }
  const core::MissionEvent* event = event_of_row(state, i);
  // Event rows have no message type of their own, so they show the kind's name. A bag topic
  // without a kind shows its full type here, while the timeline list shortens it to the last part.
  const std::string type = row.file == k_event_row || topic.kind ? label_of(topic) : topic.type;
  add(lines, fmt::format("Type: {}", type.empty() ? "?" : type));
  add_time_lines(lines, state, row.time_ns, inner.width);
  // `create` stores "?" for events without a robot; that placeholder gets no line of its own.
  if (!topic.robot.empty() && topic.robot != "?") add(lines, fmt::format("Robot: {}", topic.robot));
  if (topic.kind) {
    if (auto sensor = core::sensor_name_of(*topic.kind)) {
      add(lines, fmt::format("Sensor: {}", *sensor));
    }
  }
  if (!topic.name.empty()) add(lines, fmt::format("Topic: {}", topic.name));
  if (event != nullptr) add_recorded_values(lines, *event);
  // A payload is read from the bag only while the user stays on a row, not while playing past.
  if (row.file != k_event_row && state.message_lines && !state.is_playing) {
    // Frames are redrawn several times a second even when nothing happens, so the lines of the
    // current row are kept to avoid reading the payload again each time. The key is the row index
    // alone, which holds as long as the timeline itself is not replaced.
    auto& cache = state.message_lines_cache;
    if (!cache || cache->first != i) cache.emplace(i, state.message_lines(row));
    if (!cache->second.empty()) add(lines, "");
    for (const auto& text : cache->second) add(lines, text);
  }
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
  const std::size_t total = state.row_count();
  // The share of rows that lie before the current one: index 50 of 200 rows gives 25.0%. Progress
  // is counted in rows, not in time, so the gauge moves unevenly where messages bunch together.
  const double percent =
      total == 0 ? 0.0
                 : static_cast<double>(state.current_index) / static_cast<double>(total) * 100.0;
  const std::string label =
      fmt::format("{}% ({}/{})", core::format_fixed(percent, 1), state.current_index, total);
  draw_gauge(frame, inner, percent / 100.0, label, Color::Green);
  // Without rows the division below would be by zero, and without columns the clamp would get an
  // upper bound below its lower one.
  if (total == 0 || inner.empty()) return;
  // Each finding's moment as a mark on the gauge's top row, where the bar reaches at its row.
  for (const FindingMark& mark : state.findings) {
    // Uses the same row share as the gauge so that marks and bar agree: row 50 of 200 in 40
    // columns lands in column 10.
    const auto x = static_cast<int>(static_cast<double>(mark.row) / static_cast<double>(total) *
                                    static_cast<double>(inner.width));
    frame.put_glyph(inner.x + std::clamp(x, 0, inner.width - 1), inner.y, U'▼',
                    Style{.fg = Color::Yellow});
  }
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
  Line second = {{"PgUp/PgDn [ ]: ", {}}, {"Seek", word}, {" | G: ", {}},
                 {"Go to", word},         {" | D: ", {}}, {"Details", word}};
  if (!state.findings.empty()) {
    second.push_back({" | F: ", {}});
    second.push_back({"Finding", word});
  }
  const auto width = [](const Line& line) {
    int w = 0;
    for (const auto& span : line) w += text_width(span.text);
    return w;
  };
  // The 3 is the width of " | ". The two groups share one line when they fit, take two lines when
  // there are two rows, and otherwise the second group is dropped, which keeps play, step and quit
  // in view.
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

// A leading slash is skipped, so "/a/b" and "a/b" both give "a" and "b". Even an empty topic gives
// one empty segment, so callers may use `front()` and `back()` unchecked. The views point into
// `topic`, which must outlive them.
std::vector<std::string_view> segments_of(std::string_view topic) {
  std::vector<std::string_view> out;
  std::size_t at = topic.starts_with('/') ? 1 : 0;
  while (at <= topic.size()) {
    const std::size_t slash = topic.find('/', at);
    out.push_back(topic.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// The end of `text` that fits `width` columns, cut at a character.
std::string_view tail_fitting(std::string_view text, int width) {
  std::size_t start = 0;
  // Drops one character at a time from the front, moving past its continuation bytes so that the
  // cut never falls inside a UTF-8 sequence. A width of zero or less leaves an empty view.
  while (start < text.size() && text_width(text.substr(start)) > width) {
    ++start;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  }
  return text.substr(start);
}

// The beginning of `text` that fits `width` columns, cut at a character.
std::string head_fitting(std::string_view text, int width) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // Finds the end of the next character, then measures the prefix including it. The last prefix
    // that fitted is kept, so a two-column character that would cross the edge is left out whole.
    std::size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (text_width(text.substr(0, next)) > width) break;
    at = next;
    out.assign(text.substr(0, at));
  }
  return out;
}

// The plain middle shortening: namespace, "/…", as much of the end as fits.
std::string shorten_plain(std::string_view topic, int width) {
  if (text_width(topic) <= width) return std::string(topic);
  if (width <= 0) return "";
  const auto parts = segments_of(topic);
  const std::string head = parts.size() >= 3 ? "/" + std::string(parts.front()) + "/…" : "…";
  const std::string_view last = parts.back();
  // Keeps the namespace if the last segment and its slash still fit behind it.
  // "/robot1/sensors/lidar/front" at width 20 has a head of 9 columns, leaving 11 for the end:
  // "/robot1/…lidar/front". At width 14 the needed 15 do not fit, so the result is
  // "…s/lidar/front".
  if (parts.size() >= 3 && text_width(head) + text_width(last) + 1 <= width) {
    return head + std::string(tail_fitting(topic, width - text_width(head)));
  }
  return "…" + std::string(tail_fitting(topic, width - 1));
}

}  // namespace

// Starts from the plain shortening and departs from it when another topic would look the same.
// "/r1/front_camera/image" and "/r1/rear_camera/image" both shorten to "/r1/…amera/image" at width
// 16; rebuilt around the segment that differs, they become "/r1/front…/image" and
// "/r1/rear_…/image".
std::string shorten_topic(std::string_view topic, int width,
                          const std::vector<core::IndexedTopic>& others) {
  const std::string plain = shorten_plain(topic, width);
  if (plain == topic) return plain;
  // Another topic that shortens the same way: keep the first segment where they differ.
  const auto mine = segments_of(topic);
  std::optional<std::size_t> differs;
  for (const auto& other : others) {
    if (other.name == topic || shorten_plain(other.name, width) != plain) continue;
    const auto theirs = segments_of(other.name);
    std::size_t k = 0;
    while (k < mine.size() && k < theirs.size() && mine[k] == theirs[k]) ++k;
    // Of all the topics that look alike, the earliest difference wins. A topic that merely
    // continues this one has no differing segment within `mine` and is not counted.
    if (k < mine.size() && (!differs || k < *differs)) differs = k;
  }
  // Just a segment strictly between the first and the last is worked into the name. For a
  // difference at either end the plain form stands.
  if (!differs || *differs == 0 || *differs + 1 >= mine.size()) return plain;
  const std::string tail =
      (*differs + 2 == mine.size() ? "/" : "/…/") + std::string(mine.back());
  const std::string telling(mine[*differs]);
  // With the namespace when there is room for it (nothing is left out before a telling second
  // segment), otherwise without.
  for (const std::string& head :
       {"/" + std::string(mine.front()) + (*differs == 1 ? "/" : "/…/"), std::string("…")}) {
    const int room = width - text_width(head) - text_width(tail);
    // A cut segment needs at least one character and its "…". In the camera example at width 10,
    // the namespace leaves no room, but the bare "…" leaves 3 columns: "…fr…/image".
    if (room < 2) continue;
    if (text_width(telling) <= room) return head + telling + tail;
    return head + head_fitting(telling, room - 1) + "…" + tail;
  }
  // Narrowest: the start of the telling segment and the end of the name, half the room each.
  const int room = width - 2;
  // The two columns already taken off are for the two "…". The camera example at width 8 leaves 6
  // columns, split 3 and 3, and gives "…fro…age"; below 4 the halves would say too little.
  if (room < 4) return plain;
  const int first = std::min(text_width(telling), room / 2);
  // The tail gets what the start really left over, which can exceed its half when a two-column
  // character did not fit at the cut.
  return "…" + head_fitting(telling, first) + "…" +
         std::string(tail_fitting(topic, room - text_width(head_fitting(telling, first))));
}

std::size_t first_event_at_or_after(const core::MissionRecord& mission, std::int64_t target) {
  const auto& events = mission.events;
  if (events.empty()) return 0;
  const auto it = std::lower_bound(
      events.begin(), events.end(), target,
      [](const core::MissionEvent& e, std::int64_t t) { return e.timestamp().unix_ns < t; });
  // A target after the last event gives the last event, not one past it. An empty mission gives 0,
  // which is not a valid index, so callers must check for that case.
  if (it == events.end()) return events.size() - 1;
  return static_cast<std::size_t>(it - events.begin());
}

std::size_t first_row_at_or_after(const core::MessageIndex& timeline, std::int64_t target) {
  const auto& rows = timeline.messages;
  if (rows.empty()) return 0;
  const auto it = std::lower_bound(
      rows.begin(), rows.end(), target,
      [](const core::IndexedMessage& m, std::int64_t t) { return m.time_ns < t; });
  // Clamped like the event search: past the end gives the last row, whose time is then before the
  // target. Callers that need a row at or after the target must compare the times themselves, as
  // `place_findings` does.
  if (it == rows.end()) return rows.size() - 1;
  return static_cast<std::size_t>(it - rows.begin());
}

ReplayState ReplayState::create(core::MissionRecord mission,
                                std::optional<std::vector<std::string>> sensor_filter) {
  ReplayState state;
  state.mission = std::move(mission);
  // A filter that is present but empty removes every event, while no filter keeps them all and
  // lists the sensors that occur.
  if (sensor_filter) {
    state.selected_sensors = std::move(*sensor_filter);
    const SensorMask mask = sensor_mask(state.selected_sensors);
    state.mission.erase_events_if([&](const core::MissionEvent& e) {
      const auto k = static_cast<std::size_t>(e.kind());
      // Kinds beyond the table of sensor names can't be chosen by name, so any filter removes
      // them.
      return k >= mask.size() || !mask[k];
    });
    // The state keeps the mission for the whole session, so the room left by the erased events is
    // given back.
    state.mission.events.shrink_to_fit();
    state.mission.event_topics.shrink_to_fit();
    if (state.mission.events.empty()) state.empty_reason = "No events of the chosen sensors";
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
    if (state.mission.events.empty()) state.empty_reason = "The mission has no events";
  }
  // One row per event; a timeline topic per topic, kind and robot that occur together.
  std::map<std::tuple<std::string, core::EventKind, std::string>, std::uint16_t> topic_of;
  auto& timeline = state.timeline;
  timeline.messages.reserve(state.mission.events.size());
  for (std::size_t i = 0; i < state.mission.events.size(); ++i) {
    const core::MissionEvent& event = state.mission.events[i];
    // Missing topics become "" and missing robots "?", so such events still group together. The
    // drawing code tests for these same placeholders.
    auto key = std::make_tuple(std::string(state.mission.topic_of(i).value_or("")), event.kind(),
                               std::string(event.robot_id().value_or("?")));
    auto [it, fresh] = topic_of.try_emplace(key, 0);
    if (fresh) {
      // Rows refer to topics by 16-bit numbers. The first 65535 combinations get numbers 0 to
      // 65534; any further one shares the last entry, so its rows are shown with that entry's
      // topic and robot.
      it->second = static_cast<std::uint16_t>(
          std::min<std::size_t>(timeline.topics.size(), std::numeric_limits<std::uint16_t>::max()));
      if (timeline.topics.size() < std::numeric_limits<std::uint16_t>::max()) {
        timeline.topics.push_back(core::IndexedTopic{.name = std::get<0>(key),
                                                     .kind = event.kind(),
                                                     .robot = std::get<2>(key)});
      } else {
        it->second = static_cast<std::uint16_t>(timeline.topics.size() - 1);
      }
    }
    ++timeline.topics[it->second].message_count;
    // Rows follow the order of the events, and their ordinal leads back to the event. The marker
    // in `file` tells `event_of_row` that this is an event index and `draw_details` that there is
    // no payload to read from a bag.
    timeline.messages.push_back(core::IndexedMessage{
        .time_ns = event.timestamp().unix_ns,
        .ordinal = static_cast<std::uint32_t>(
            std::min<std::size_t>(i, core::IndexedMessage::k_no_ordinal)),
        .topic = it->second,
        .file = k_event_row});
  }
  if (state.row_count() > 0) state.play_clock_ns = time_of(state, 0);
  return state;
}

ReplayState ReplayState::create(core::MissionRecord mission, core::MessageIndex timeline) {
  ReplayState state;
  state.mission = std::move(mission);
  state.timeline = std::move(timeline);
  SensorMask seen;
  for (const auto& topic : state.timeline.topics) {
    // The sensor list comes from the index, not from the mission's events, and a topic that is
    // listed but has no messages does not count.
    if (!topic.kind || topic.message_count == 0) continue;
    const auto k = static_cast<std::size_t>(*topic.kind);
    if (k < seen.size()) seen[k] = true;
  }
  for (std::size_t k = 0; k < seen.size(); ++k) {
    if (seen[k]) state.selected_sensors.emplace_back(core::k_sensor_names[k]);
  }
  if (state.row_count() > 0) state.play_clock_ns = time_of(state, 0);
  return state;
}

void ReplayState::place_findings(std::vector<FindingMark> marks) {
  const auto& rows = timeline.messages;
  for (FindingMark& mark : marks) {
    mark.row = first_row_at_or_after(timeline, mark.time_ns);
    // A finding without a topic keeps the first row at or after its moment, or the last row when
    // the moment lies beyond the end.
    if (!mark.topic || rows.empty()) continue;
    // Rows of the subject topic at or after the moment, else the last one before it.
    std::optional<std::size_t> found;
    for (std::size_t i = mark.row; i < rows.size() && !found; ++i) {
      // The time is checked again because `mark.row` may be the last row, from before the moment.
      // With rows A, B, A, B at 1 to 4 s, a finding on B at 3 s moves from index 2 to index 3.
      if (rows[i].topic == *mark.topic && rows[i].time_ns >= mark.time_ns) found = i;
    }
    // Starts at `mark.row` itself and goes back. In the same four rows, a finding on A at 3.5 s
    // has no later A and falls back to index 2. If the topic has no row at all, the row chosen by
    // time stays.
    for (std::size_t i = std::min(mark.row + 1, rows.size()); i > 0 && !found; --i) {
      if (rows[i - 1].topic == *mark.topic) found = i - 1;
    }
    if (found) mark.row = *found;
  }
  std::stable_sort(marks.begin(), marks.end(), [](const FindingMark& a, const FindingMark& b) {
    return a.time_ns < b.time_ns || (a.time_ns == b.time_ns && a.row < b.row);
  });
  findings = std::move(marks);
  // The choice is an index into the old list and would point at an unrelated finding in the new
  // one.
  chosen_finding.reset();
}

std::optional<std::size_t> ReplayState::shown_finding() const {
  // Several findings can share a row, so the one reached with "f" or "F" is preferred over the
  // first. Moving away does not clear the choice; the row comparison makes it count again only on
  // its own row.
  if (chosen_finding && *chosen_finding < findings.size() &&
      findings[*chosen_finding].row == current_index) {
    return chosen_finding;
  }
  for (std::size_t k = 0; k < findings.size(); ++k) {
    if (findings[k].row == current_index) return k;
  }
  return std::nullopt;
}

double ReplayState::offset_of_row(std::size_t i) const {
  return mission.offset_seconds(core::UtcTime{timeline.messages[i].time_ns});
}

void ReplayState::draw_timeline(CellBuffer& frame, Rect area) const {
  frame.set_style(area, Style{.fg = Color::White});
  const Rect inner = draw_block(frame, area, Borders::All, "Timeline");
  if (inner.empty()) return;
  if (row_count() == 0) {
    const std::string reason = empty_reason.empty() ? "Nothing to show" : empty_reason;
    std::vector<Line> lines;
    for (auto& text : wrap_words(reason, inner.width)) lines.push_back({Span{text, {}}});
    draw_paragraph(frame, inner, lines, Alignment::Left);
    return;
  }
  const auto rows = static_cast<std::size_t>(inner.height);
  // A page of rows at a time, the one holding the current row: the marker is always in view,
  // and a frame reads only the rows it shows, whatever the mission's size.
  const std::size_t current = std::min(current_index, row_count() - 1);
  // Integer division rounds down to the start of the page: with 20 rows in view and row 47
  // current, rows 40 to 59 are drawn. The list therefore stands still until the current row leaves
  // the page.
  const std::size_t first = current / rows * rows;
  const std::size_t last = std::min(first + rows, row_count());
  const auto has_finding = [&](std::size_t i) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const FindingMark& m) { return m.row == i; });
  };

  std::vector<ListItem> items;
  items.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const core::IndexedMessage& row = timeline.messages[i];
    const core::IndexedTopic& topic = timeline.topics[row.topic];
    const bool marked = i == current;
    std::string text = marked ? "→" : " ";
    text += has_finding(i) ? "!" : " ";
    // Each time is shown whole or not at all.
    const std::string offset = offset_text(offset_of_row(i));
    const std::string clock = core::format_time_of_day_ms(core::UtcTime{row.time_ns});
    // The preferred time is tried first, but the second is still tried when the first does not
    // fit. The array holds pointers, so neither string is copied.
    for (const std::string* time : utc_first ? std::array{&clock, &offset}
                                             : std::array{&offset, &clock}) {
      if (inner.width >= text_width(text) + text_width(*time)) text += *time + " ";
    }
    text += fmt::format("[{}] {}", label_of(topic), topic.robot.empty() ? "?" : topic.robot);
    // The topic tells apart messages of one kind at one time (front and rear camera, say).
    if (!topic.name.empty()) {
      // The 1 is for the space before the topic. With fewer than 4 columns left the topic is
      // omitted, as its shortened form would tell nothing.
      const int room = inner.width - text_width(text) - 1;
      if (room >= 4) text += " " + shorten_topic(topic.name, room, timeline.topics);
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
  // The result has one rectangle per constraint in the same order, so the indices 0 to 3 below
  // depend on the order of `k_bands`. A height of 24 gives bands of 3, 15, 4 and 2 rows.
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
  const std::size_t count = state.row_count();
  if (!state.is_playing || count == 0) return false;
  // Pressing play on the last row is undone here. The result is true because the play state
  // changed, though the row did not.
  if (state.current_index + 1 >= count) {
    state.is_playing = false;
    return true;
  }
  const std::size_t before = state.current_index;
  // A negative elapsed time counts as zero, so playback can't run backwards. 100 ms at 1.5x moves
  // the clock by 150 ms.
  const auto step =
      static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(elapsed_ns, 0)) *
                                static_cast<double>(state.playback_speed));
  state.play_clock_ns = saturating_add(state.play_clock_ns, step);
  // The current row is the last one at or before the clock.
  const auto& rows = state.timeline.messages;
  // The search starts at the current row, so the clock must not be behind that row's time;
  // `move_to` and the space key set it to exactly that. The result is then at least one past the
  // current row and subtracting 1 is valid. Of rows with equal times, the last becomes current.
  const auto after = std::upper_bound(
      rows.begin() + static_cast<std::ptrdiff_t>(state.current_index), rows.end(),
      state.play_clock_ns,
      [](std::int64_t t, const core::IndexedMessage& m) { return t < m.time_ns; });
  state.current_index = static_cast<std::size_t>(after - rows.begin()) - 1;
  bool changed = state.current_index != before;
  if (state.current_index + 1 < count) {
    const std::int64_t next = time_of(state, state.current_index + 1);
    // The gap is measured from the clock, not from the current row. With the clock at 10.1 s and
    // the next row at 15.0 s, the clock goes straight to 15.0 and the header reports 4.9 s; a gap
    // of exactly 2 s is waited out.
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

namespace {

// "f": the next finding in time order; "F": the previous one.
void go_to_finding(ReplayState& state, bool forward) {
  if (state.findings.empty()) return;
  const auto shown = state.shown_finding();
  std::optional<std::size_t> to;
  // Stepping through the list instead of the rows visits findings that share a row one after
  // another. At either end nothing happens; there is no wrap-around.
  if (shown) {
    if (forward && *shown + 1 < state.findings.size()) to = *shown + 1;
    if (!forward && *shown > 0) to = *shown - 1;
  } else {
    for (std::size_t k = 0; k < state.findings.size(); ++k) {
      const std::size_t row = state.findings[k].row;
      // Going forward keeps the first match, and going back lets later matches overwrite earlier
      // ones, so the last finding before the current row wins.
      if (forward && row > state.current_index && !to) to = k;
      if (!forward && row < state.current_index) to = k;
    }
    // Before the first row of any finding (or after the last), the nearest one in that direction.
    if (!to && forward && state.findings.front().row >= state.current_index) to = 0;
  }
  if (!to) return;
  move_to(state, state.findings[*to].row);
  // Set after the move so that `shown_finding` picks this finding even if another one shares the
  // row.
  state.chosen_finding = *to;
  state.details_scroll = 0;
}

}  // namespace

KeyOutcome handle_key(ReplayState& state, const Key& key) {
  using Code = Key::Code;
  // An open prompt takes all keys, so none of the shortcuts below work until it is closed.
  if (state.prompt) return handle_prompt_key(state, key);
  const std::size_t count = state.row_count();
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
  } else if (is_char(U'f')) {
    go_to_finding(state, true);
  } else if (is_char(U'F')) {
    go_to_finding(state, false);
  } else if (is_char(U't')) {
    state.utc_first = !state.utc_first;
  } else if (key.code == Code::Up && state.details_view) {
    state.details_scroll = std::max(state.details_scroll - 1, 0);
  } else if (key.code == Code::Down && state.details_view) {
    // The number of lines is known only when drawing, so this is just a coarse ceiling;
    // `draw_details` limits the scroll to what fills the box.
    state.details_scroll = std::min(state.details_scroll + 1, 1000);
  } else if (key.code == Code::Up) {
    state.playback_speed = std::min(state.playback_speed * k_speed_step, k_max_speed);
  } else if (key.code == Code::Down) {
    state.playback_speed = std::max(state.playback_speed / k_speed_step, k_min_speed);
  } else if (is_char(U' ')) {
    state.is_playing = !state.is_playing;
    state.jumped_seconds.reset();
    // The clock may have run past the current row while waiting for the next. Paused at 11.4 s on
    // a row of 10.0 s, it goes back to 10.0, so playing on waits out that stretch again from the
    // row on screen.
    if (count > 0) state.play_clock_ns = time_of(state, std::min(state.current_index, count - 1));
  } else if (is_char(U'd')) {
    state.details_view = !state.details_view;
    state.details_scroll = 0;
  } else if (is_char(U'g')) {
    // Playback is not paused while the prompt is open, so a signed step counts from the row that
    // is current when Enter is pressed.
    state.prompt.emplace();
    state.prompt_error.clear();
  } else if (is_char(U'q') || key.code == Code::Esc) {
    return KeyOutcome::Quit;
  }
  return KeyOutcome::Redraw;
}

core::Status run_replay(ReplayState& state, Terminal& terminal, std::optional<int> max_frames,
                        ReplayClock clock) {
  // An empty clock means the steady clock, which changes to the system time do not affect. A
  // caller can pass its own to control how fast playback moves.
  if (!clock) {
    clock = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  std::int64_t last = clock();
  for (int frames = 0; !max_frames || frames < *max_frames; ++frames) {
    // Asked anew for each frame, which is how a resized terminal gets its new layout.
    const Size size = terminal.size();
    CellBuffer frame(size.width, size.height);
    state.draw_ui(frame);
    if (auto shown = terminal.present(frame); !shown) return shown;
    auto key = terminal.read_key();
    if (!key) return key.error();
    // No key means that the wait ran out or the terminal was resized; the pass then goes on to the
    // playback tick. Quitting returns before that tick, so the position stays where the user left
    // it.
    if (key.value() && handle_key(state, *key.value()) == KeyOutcome::Quit) return core::ok();
    // The input time-out is the playback's tick: the position follows the wall time that passed.
    const std::int64_t now = clock();
    advance_playback(state, now - last);
    // Each tick spans from the previous one, so the time spent drawing counts as well and playback
    // does not fall behind.
    last = now;
  }
  return core::ok();
}

core::Status ReplayState::run() {
  auto terminal = CursesTerminal::open();
  if (!terminal) return terminal.error();
  core::Status loop = core::ok();
  // A standard exception from drawing or key handling becomes an ordinary error, so the terminal
  // is closed below before the caller reports it.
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
