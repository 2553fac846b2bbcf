#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/terminal.hpp"

namespace vantrel::tui {

// One topic row of the statistics view, its numbers already in their display form.
struct StatsTopicRow {
  std::string name, robot, count, mean_rate, current_rate, longest_gap;
  std::vector<double> rate_over_time;  // drawn as a sparkline
};

// What the statistics screen shows.
struct StatsView {
  std::string title;    // the bag
  std::string summary;  // span and totals, one line
  std::vector<StatsTopicRow> topics;
  std::vector<std::string> robot_lines;
  std::vector<std::string> gap_lines;  // empty when gaps were not looked for
};

// The values as a row of `width` block characters (▁ to █), each the mean of its share of the
// values, scaled to the largest; spaces for zero.
std::string sparkline(std::span<const double> values, int width);

// Where the two scrolling panels start: the first topic row and the first reality-gap line shown.
struct StatsScroll {
  std::size_t topic = 0;
  std::size_t gap = 0;
  bool operator==(const StatsScroll&) const = default;
};

// Draws the whole view from `scroll`, each part held back so that its last page is full (a scroll
// past the end shows the last page, not one row on an empty one). Returns the scroll drawn.
StatsScroll draw_stats(const StatsView& view, CellBuffer& frame, StatsScroll scroll);

// The key loop over `terminal`: q or Esc quits, Up/Down and Home/End scroll the topics,
// PageUp/PageDown the reality gaps. Ends after `max_frames` frames when given (tests).
core::Status run_stats(const StatsView& view, Terminal& terminal,
                       std::optional<int> max_frames = std::nullopt);

// Takes over the real terminal for `run_stats` and gives it back.
core::Status show_stats_screen(const StatsView& view);

}  // namespace vantrel::tui
