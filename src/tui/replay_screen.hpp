#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/result.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/terminal.hpp"

namespace vantrel::tui {

// The smallest screen the replay layout fits; below it one centred line says so.
inline constexpr int k_min_screen_width = 60;
inline constexpr int k_min_screen_height = 15;

// One replay: the mission it owns and where the user is in it. Every event of `mission` is a
// timeline row; stepping, seeking and playing visit them all.
struct ReplayState {
  core::MissionRecord mission;
  // The sensor names the timeline was asked to show (byte for byte as given), or, without a
  // filter, each sensor name that occurs in the mission once.
  std::vector<std::string> selected_sensors;
  // Position of the current event in mission.events.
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

  // Takes over the terminal, runs the key loop until "q" or Esc, and gives the terminal back,
  // also when the loop fails. Fails with the terminal's error text.
  core::Status run();

  // Builds one frame of the screen into `frame` (header, Timeline, Details, Progress, key help);
  // reads the state only. Below k_min_screen_width × k_min_screen_height it shows only
  // "Terminal too small (needs 60×15)" on the middle row.
  void draw_ui(CellBuffer& frame) const;
  // The Timeline box over `area`: one row per event (time of day, type, robot, topic), a page of
  // rows at a time, the page that holds the current event; its row is marked "→ " and yellow bold.
  void draw_timeline(CellBuffer& frame, Rect area) const;
};

enum class KeyOutcome { Redraw, Quit };

// Applies one key: arrows, "n"/"p", Home/End step; PgUp/PgDn seek 10 s of mission time, "[" and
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

// The input loop over any terminal: draw a frame, wait up to 100 ms for a key, handle it, move
// the playback on by the wall time that passed; until a quit key, a terminal error, or
// `max_frames` frames have been drawn.
core::Status run_replay(ReplayState& state, Terminal& terminal,
                        std::optional<int> max_frames = std::nullopt);

}  // namespace vantrel::tui
