#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/result.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/terminal.hpp"

namespace vantrel::tui {

// One replay: the mission it owns and where the user is in it.
struct ReplayState {
  core::MissionRecord mission;
  // Sensor names whose events the timeline lists, compared byte for byte with sensor_name().
  std::vector<std::string> selected_sensors;
  // Position of the current event in mission.events (not in the timeline).
  std::size_t current_index = 0;
  float playback_speed = 1.0f;  // only shown in the header
  bool is_playing = false;      // only shown in the header; the position never moves by itself
  // A message shown in the header instead of the status until `notice_until` (a failed launch
  // of the stats dashboard, say), so it is not hidden under the screen.
  std::string notice;
  std::chrono::steady_clock::time_point notice_until{};

  // Where the timeline rows of `sensors` lie: the positions of the first matching events among
  // mission.events[0, scanned_to). Built once, so that a frame over a huge mission where the
  // selected sensors are rare does not scan every event; a frame reading it checks that
  // `sensors` still equals selected_sensors and scans from the start otherwise.
  struct TimelineIndex {
    std::vector<std::string> sensors;
    std::vector<std::size_t> positions;
    std::size_t scanned_to = 0;
  };
  TimelineIndex timeline_index;

  // Takes the mission over. With a filter, it becomes selected_sensors unchanged; without one,
  // selected_sensors holds each sensor name that occurs in the mission once.
  static ReplayState create(core::MissionRecord mission,
                            std::optional<std::vector<std::string>> sensor_filter);

  // Takes over the terminal, runs the key loop until "q" or Esc, and gives the terminal back,
  // also when the loop fails. Fails with the terminal's error text.
  core::Status run();

  // Builds one frame of the screen into `frame` (header, Timeline, Details, Progress, key help);
  // reads the state only.
  void draw_ui(CellBuffer& frame) const;
  // The Timeline box over `area`: one row per selected-sensor event in stored order, from the
  // first, as many as fit; the current event's row is marked "→ " and yellow bold.
  void draw_timeline(CellBuffer& frame, Rect area) const;
};

enum class KeyOutcome { Redraw, Quit };

// Applies one key: arrows, "n"/"p", Home/End step; Up/Down change the speed within 0.25..4;
// Space toggles play; "q" and Esc quit. Letters match exactly ("Q" does nothing) and modifiers
// are ignored, so Ctrl+C (the letter c) does nothing.
KeyOutcome handle_key(ReplayState& state, const Key& key);

// The input loop over any terminal: draw a frame, wait up to 100 ms for a key, handle it; until a
// quit key, a terminal error, or `max_frames` frames have been drawn.
core::Status run_replay(ReplayState& state, Terminal& terminal,
                        std::optional<int> max_frames = std::nullopt);

}  // namespace vantrel::tui
