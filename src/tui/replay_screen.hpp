#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/message_index.hpp"
#include "core/result.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/terminal.hpp"

namespace vantrel::tui {

// The smallest screen the replay layout fits; below it one centred line says so.
inline constexpr int k_min_screen_width = 60;
inline constexpr int k_min_screen_height = 15;

// The `file` of a timeline row made from an event of the mission itself (its `ordinal` is then
// the event's position in mission.events) rather than from a message of a bag.
inline constexpr std::uint16_t k_event_row = 0xFFFF;

// A gap finding placed on the timeline.
struct FindingMark {
  std::int64_t time_ns = 0;  // Unix ns
  std::string title{}, severity{}, description{};
  // The timeline topic the finding is about, when it is one of them.
  std::optional<std::uint16_t> topic{};
  // The row that shows it: the first row of its topic at or after its time (the last one before
  // it when none is after), or the first row at or after its time. Set by place_findings.
  std::size_t row = 0;
};

// One replay: the mission it owns, the rows of its timeline and where the user is in it.
// Stepping, seeking and playing visit every row.
struct ReplayState {
  core::MissionRecord mission;
  // The rows, in time order: one per message shown. Rows from a bag point at their payload; rows
  // made by `create` stand for the events of `mission` (file k_event_row).
  core::MessageIndex timeline;
  // Why the timeline is empty, said in its place.
  std::string empty_reason;
  // The findings on the timeline, in time order (see place_findings).
  std::vector<FindingMark> findings;
  // "t": the UTC time before the offset into the mission instead of after it.
  bool utc_first = false;
  // More detail lines for a row read from a bag (its decoded fields, a frame's real size), asked
  // for the current row only and kept until another row is current.
  std::function<std::vector<std::string>(const core::IndexedMessage&)> message_lines;
  mutable std::optional<std::pair<std::size_t, std::vector<std::string>>> message_lines_cache;
  // The sensor names the timeline was asked to show (byte for byte as given), or, without a
  // filter, each sensor name that occurs in the mission once.
  std::vector<std::string> selected_sensors;
  // Position of the current row in timeline.messages.
  std::size_t current_index = 0;
  float playback_speed = 1.0f;
  bool is_playing = false;
  // A message shown in the header instead of the status until `notice_until` (a failed launch
  // of the stats dashboard, say), so it is not hidden under the screen.
  std::string notice;
  std::chrono::steady_clock::time_point notice_until{};
  // While playing: the mission time (Unix ns) the playback has reached. The current event is the
  // last one at or before it.
  std::int64_t play_clock_ns = 0;
  // The last silent stretch playing crossed at once, in seconds, shown in the header until the
  // playback stops or the user moves.
  std::optional<double> jumped_seconds;
  // The full-height details view (toggled by "d") and its first shown line.
  bool details_view = false;
  int details_scroll = 0;
  // The jump prompt ("g"): the text typed so far, while it is open.
  std::optional<std::string> prompt;
  // Why the last prompt entry was refused; shown until the next key.
  std::string prompt_error;

  // Takes the mission over. With a filter, it becomes selected_sensors unchanged and the events
  // of other kinds (and of kinds without a sensor) are dropped; without one, every event stays
  // and selected_sensors holds each sensor name that occurs in the mission once.
  static ReplayState create(core::MissionRecord mission,
                            std::optional<std::vector<std::string>> sensor_filter);
  // Takes the mission over with the rows of `timeline` (already filtered), every kind of topic
  // on it; selected_sensors holds the sensor names among its topics.
  static ReplayState create(core::MissionRecord mission, core::MessageIndex timeline);

  // Places `marks` on the timeline (each one's row) and keeps them in time order.
  void place_findings(std::vector<FindingMark> marks);
  // The finding the details show: the last one "f" or "F" chose while its row is current,
  // otherwise the first one whose row is current.
  std::optional<std::size_t> shown_finding() const;
  // Seconds from the mission's clock start (its first message of any topic) to row `i`.
  double offset_of_row(std::size_t i) const;
  std::size_t row_count() const { return timeline.messages.size(); }
  // The finding "f" or "F" went to last.
  std::optional<std::size_t> chosen_finding;

  // Takes over the terminal, runs the key loop until "q" or Esc, and gives the terminal back,
  // also when the loop fails. Fails with the terminal's error text.
  core::Status run();

  // Builds one frame of the screen into `frame` (header, Timeline, Details, Progress, key help);
  // reads the state only. Below k_min_screen_width × k_min_screen_height it shows only
  // "Terminal too small (needs 60×15)" on the middle row.
  void draw_ui(CellBuffer& frame) const;
  // The Timeline box over `area`: one row per message (offset and time of day, or the other way
  // round after "t"; type; robot; topic shortened in the middle), a page of rows at a time, the
  // page that holds the current row; its row is marked "→" and yellow bold, a finding's row "!".
  void draw_timeline(CellBuffer& frame, Rect area) const;
};

enum class KeyOutcome { Redraw, Quit };

// Applies one key: "f"/"F" go to the next/previous finding; "t" swaps the offset and the UTC
// time; arrows, "n"/"p", Home/End step; PgUp/PgDn seek 10 s of mission time, "[" and
// "]" one second; Up/Down change the speed within 0.25..4 (and scroll the details view when it is
// open); Space toggles play; "d" toggles the details view; "g" opens the jump prompt, which takes
// characters, Backspace, Enter (jump) and Esc (cancel); "q" and Esc quit. Letters match exactly
// ("Q" does nothing) and modifiers are ignored, so Ctrl+C (the letter c) does nothing.
KeyOutcome handle_key(ReplayState& state, const Key& key);

// Moves the playback on by `elapsed_ns` of wall time at the current speed. Silent stretches of
// more than two seconds before the next event are crossed at once (and noted in
// jumped_seconds); at the last event playback pauses. Returns whether anything shown changed.
// Costs O(log n) in the number of events.
bool advance_playback(ReplayState& state, std::int64_t elapsed_ns);

// The first event at or after `target` (Unix ns), or the last event when none is; 0 for an
// empty mission.
std::size_t first_event_at_or_after(const core::MissionRecord& mission, std::int64_t target);
// The same over the rows of a timeline.
std::size_t first_row_at_or_after(const core::MessageIndex& timeline, std::int64_t target);

// `topic` in at most `width` columns: whole when it fits, otherwise shortened in the middle,
// keeping its namespace and its end ("/robot_7/…mera/image_raw/compressed"); when that reads like
// the shortening of another of `others`, the first segment where they differ is kept as well.
std::string shorten_topic(std::string_view topic, int width,
                          const std::vector<core::IndexedTopic>& others);

// What the replay loop reads the wall time from (nanoseconds on any steady scale), so tests can
// drive the playback with time of their own.
using ReplayClock = std::function<std::int64_t()>;

// The input loop over any terminal: draw a frame, wait up to 100 ms for a key, handle it, move
// the playback on by the wall time that passed; until a quit key, a terminal error, or
// `max_frames` frames have been drawn.
// `clock` defaults to the steady clock.
core::Status run_replay(ReplayState& state, Terminal& terminal,
                        std::optional<int> max_frames = std::nullopt, ReplayClock clock = {});

}  // namespace vantrel::tui
