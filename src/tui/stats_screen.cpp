/*
 * Draws a full-screen statistics dashboard from an already filled StatsView and runs its key loop.
 * show_stats_screen opens the terminal and hands it to run_stats, which draws a frame, presents it
 * and reads a key until q, Esc, an error or the frame limit. The view is only read; the one thing
 * that changes between frames is the StatsScroll, which draw_stats takes by value, limits to what
 * fits and returns. The loop must keep that returned value, because the keys move from it.
 */
#include "tui/stats_screen.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "tui/curses_terminal.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace vantrel::tui {
namespace {

// Ordered from lowest to highest, so a level of 0 to 7 is the index. They are strings because each
// block takes several bytes in UTF-8.
constexpr std::array<const char*, 8> k_blocks = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// Column widths of the topic table after the name column, which takes the rest.
constexpr int k_robot_w = 12, k_count_w = 9, k_rate_w = 12, k_gap_w = 11;

// Fills with spaces by text_width rather than by bytes, so names with multi-byte characters still
// line up. Text that is already wide enough comes back uncut and pushes the columns after it to
// the right.
std::string padded(std::string text, int width, bool right = false) {
  const int w = text_width(text);
  if (w >= width) return text;
  const std::string fill(static_cast<std::size_t>(width - w), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

// Splits the values evenly over `width` columns and draws the mean of each share, scaled to the
// largest single value. With 5 values and width 2, the columns average values 0–1 and 2–4. No
// values give `width` spaces.
std::string sparkline(std::span<const double> values, int width) {
  std::string out;
  if (width <= 0) return out;
  double top = 0;
  for (double v : values) top = std::max(top, v);
  for (int x = 0; x < width; ++x) {
    const std::size_t from = values.size() * static_cast<std::size_t>(x) / width;
    std::size_t to = values.size() * static_cast<std::size_t>(x + 1) / width;
    // With fewer values than columns a share can be empty, so it is widened to one value: 3 values
    // over 6 columns show each value twice. The inner min keeps an empty input from being read.
    to = std::max(to, std::min(from + 1, values.size()));
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += values[i];
    const double mean = to > from ? sum / static_cast<double>(to - from) : 0;
    if (mean <= 0 || top <= 0) {
      out += ' ';
    } else {
      // Adding 0.5 rounds to the nearest level: a mean of 3 under a top of 6 gives 4.0, the fifth
      // block. Small positive means still get the lowest block, so a blank means a mean of zero or
      // less.
      const auto level = static_cast<std::size_t>(mean / top * 7.0 + 0.5);
      out += k_blocks[std::min<std::size_t>(level, 7)];
    }
  }
  return out;
}

namespace {

// The first of `count` lines to show in `rows` rows from `wanted`, held back to the last full page.
std::size_t clamped_start(std::size_t wanted, std::size_t count, int rows) {
  const auto shown = static_cast<std::size_t>(std::max(rows, 1));
  // With 20 lines and 6 rows the start is at most 14. The comparison comes first because the
  // unsigned subtraction would wrap when everything fits.
  return std::min(wanted, count > shown ? count - shown : 0);
}

}  // namespace

StatsScroll draw_stats(const StatsView& view, CellBuffer& frame, StatsScroll scroll) {
  const int robots_h = static_cast<int>(view.robot_lines.size()) + 2;
  // The 2 is for the top and bottom border. Without gap lines the band gets no height and its box
  // is not drawn.
  const int gaps_h = view.gap_lines.empty() ? 0 : static_cast<int>(view.gap_lines.size()) + 2;
  const std::array bands = {Constraint::length(3), Constraint::min(4),
                            Constraint::length(std::min(robots_h, 8)),
                            Constraint::length(std::min(gaps_h, 10)), Constraint::length(1)};
  const auto areas = split(frame.area(), Direction::Vertical, bands);

  frame.set_style(areas[0], Style{.fg = Color::Cyan, .bold = true});
  const Rect head = draw_block(frame, areas[0], Borders::Bottom, "");
  draw_paragraph(frame, head, {{Span{"📊 " + view.title + "  " + view.summary, {}}}},
                 Alignment::Center);

  const Rect table = draw_block(frame, areas[1], Borders::All, "Topics", Style{.fg = Color::Green});
  const int fixed = k_robot_w + k_count_w + 2 * k_rate_w + k_gap_w + 5;
  // A table 100 wide leaves 39 columns here: 23 for the name and 15 for the sparkline, with one
  // between kept free.
  const int rest = std::max(table.width - fixed, 10);
  const int name_w = std::max(rest * 3 / 5, 8);
  const int spark_w = std::max(rest - name_w - 1, 1);
  // One row less than the table's height, since the column titles take the first.
  scroll.topic = clamped_start(scroll.topic, view.topics.size(), table.height - 1);
  std::vector<Line> lines;
  lines.push_back({Span{
      padded("Topic", name_w) + padded("Robot", k_robot_w) + padded("Count", k_count_w, true) +
          padded("Mean", k_rate_w, true) + padded("Now", k_rate_w, true) + "  " +
          padded("Rate over mission", spark_w) + " " + padded("Longest gap", k_gap_w, true),
      Style{.fg = Color::Yellow, .bold = true}}});
  for (std::size_t i = scroll.topic; i < view.topics.size(); ++i) {
    const StatsTopicRow& t = view.topics[i];
    // One column short of the name width, so a blank stays before the robot.
    const std::string name = shorten_in_middle(t.name, name_w - 1);
    lines.push_back(
        {Span{padded(name, name_w) + padded(t.robot, k_robot_w) + padded(t.count, k_count_w, true) +
                  padded(t.mean_rate, k_rate_w, true) + padded(t.current_rate, k_rate_w, true) +
                  "  ",
              {}},
         Span{sparkline(t.rate_over_time, spark_w), Style{.fg = Color::Cyan}},
         Span{" " + padded(t.longest_gap, k_gap_w, true), {}}});
  }
  draw_paragraph(frame, table, lines, Alignment::Left);

  const Rect robots = draw_block(frame, areas[2], Borders::All, "Robots", Style{.fg = Color::Blue});
  std::vector<Line> robot_lines;
  for (const auto& l : view.robot_lines) robot_lines.push_back({Span{l, {}}});
  draw_paragraph(frame, robots, robot_lines, Alignment::Left);

  bool gaps_scroll = false;
  if (!view.gap_lines.empty()) {
    const std::size_t count = view.gap_lines.size();
    const int rows = std::max(areas[3].height - 2, 0);
    scroll.gap = clamped_start(scroll.gap, count, rows);
    gaps_scroll = count > static_cast<std::size_t>(rows);
    // The title says which lines are shown when they do not all fit.
    std::string title = "Reality gaps";
    // With 12 gap lines in 8 rows, scrolled to the end, the title reads "Reality gaps 5–12 of 12".
    if (gaps_scroll && rows > 0) {
      title += " " + std::to_string(scroll.gap + 1) + "–" +
               std::to_string(scroll.gap + static_cast<std::size_t>(rows)) + " of " +
               std::to_string(count);
    }
    const Rect gaps = draw_block(frame, areas[3], Borders::All, title, Style{.fg = Color::Magenta});
    std::vector<Line> gap_lines;
    for (std::size_t i = scroll.gap; i < count; ++i)
      gap_lines.push_back({Span{view.gap_lines[i], {}}});
    draw_paragraph(frame, gaps, gap_lines, Alignment::Left);
  }
  std::string keys = "q quit  ↑↓ scroll  Home/End first/last topic";
  if (gaps_scroll) keys += "  PgUp/PgDn reality gaps";
  draw_paragraph(frame, areas[4], {{Span{keys, Style{.fg = Color::DarkGray}}}}, Alignment::Left);
  return scroll;
}

core::Status run_stats(const StatsView& view, Terminal& terminal, std::optional<int> max_frames) {
  StatsScroll scroll;
  for (int frames = 0; !max_frames || frames < *max_frames; ++frames) {
    // Asked again for each frame, so the layout follows a resized terminal.
    const Size size = terminal.size();
    CellBuffer frame(size.width, size.height);
    // Keys move from what is on screen: after End, Up shows the row above the last page at once.
    scroll = draw_stats(view, frame, scroll);
    if (auto shown = terminal.present(frame); !shown) return shown;
    auto key = terminal.read_key();
    if (!key) return key.error();
    // No key arrived: draw again, which also counts towards max_frames.
    if (!key.value()) continue;
    const Key& k = *key.value();
    using Code = Key::Code;
    if ((k.code == Code::Char && k.ch == U'q') || k.code == Code::Esc) return core::ok();
    if (k.code == Code::Down) ++scroll.topic;
    if (k.code == Code::Up && scroll.topic > 0) --scroll.topic;
    if (k.code == Code::Home) scroll.topic = 0;
    // One past the last topic on purpose; the next draw_stats pulls it back to the last full page.
    if (k.code == Code::End) scroll.topic = view.topics.size();
    if (k.code == Code::PageDown) ++scroll.gap;
    if (k.code == Code::PageUp && scroll.gap > 0) --scroll.gap;
  }
  return core::ok();
}

core::Status show_stats_screen(const StatsView& view) {
  auto terminal = CursesTerminal::open();
  if (!terminal) return terminal.error();
  core::Status loop = core::ok();
  try {
    loop = run_stats(view, *terminal.value());
  } catch (const std::exception& e) {
    loop = core::Error{e.what()};
  }
  // Exceptions from the loop become an error above so that this close is still reached. If closing
  // fails, its error is returned in place of the loop's result.
  if (auto closed = terminal.value()->close(); !closed) return closed;
  return loop;
}

}  // namespace vantrel::tui
