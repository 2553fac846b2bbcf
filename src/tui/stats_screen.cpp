#include "tui/stats_screen.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "tui/curses_terminal.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace vantrel::tui {
namespace {

constexpr std::array<const char*, 8> k_blocks = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// Column widths of the topic table after the name column, which takes the rest.
constexpr int k_robot_w = 12, k_count_w = 9, k_rate_w = 12, k_gap_w = 11;

std::string padded(std::string text, int width, bool right = false) {
  const int w = text_width(text);
  if (w >= width) return text;
  const std::string fill(static_cast<std::size_t>(width - w), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

std::string sparkline(std::span<const double> values, int width) {
  std::string out;
  if (width <= 0) return out;
  double top = 0;
  for (double v : values) top = std::max(top, v);
  for (int x = 0; x < width; ++x) {
    const std::size_t from = values.size() * static_cast<std::size_t>(x) / width;
    std::size_t to = values.size() * static_cast<std::size_t>(x + 1) / width;
    to = std::max(to, std::min(from + 1, values.size()));
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += values[i];
    const double mean = to > from ? sum / static_cast<double>(to - from) : 0;
    if (mean <= 0 || top <= 0) {
      out += ' ';
    } else {
      const auto level = static_cast<std::size_t>(mean / top * 7.0 + 0.5);
      out += k_blocks[std::min<std::size_t>(level, 7)];
    }
  }
  return out;
}

void draw_stats(const StatsView& view, CellBuffer& frame, std::size_t scroll) {
  const int robots_h = static_cast<int>(view.robot_lines.size()) + 2;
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
  const int rest = std::max(table.width - fixed, 10);
  const int name_w = std::max(rest * 3 / 5, 8);
  const int spark_w = std::max(rest - name_w - 1, 1);
  std::vector<Line> lines;
  lines.push_back({Span{
      padded("Topic", name_w) + padded("Robot", k_robot_w) + padded("Count", k_count_w, true) +
          padded("Mean", k_rate_w, true) + padded("Now", k_rate_w, true) + "  " +
          padded("Rate over mission", spark_w) + " " + padded("Longest gap", k_gap_w, true),
      Style{.fg = Color::Yellow, .bold = true}}});
  for (std::size_t i = scroll; i < view.topics.size(); ++i) {
    const StatsTopicRow& t = view.topics[i];
    std::string name = t.name;
    if (text_width(name) > name_w - 1)
      name = name.substr(0, static_cast<std::size_t>(name_w - 2)) + "…";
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

  if (!view.gap_lines.empty()) {
    const Rect gaps =
        draw_block(frame, areas[3], Borders::All, "Reality gaps", Style{.fg = Color::Magenta});
    std::vector<Line> gap_lines;
    for (const auto& l : view.gap_lines) gap_lines.push_back({Span{l, {}}});
    draw_paragraph(frame, gaps, gap_lines, Alignment::Left);
  }
  draw_paragraph(
      frame, areas[4],
      {{Span{"q quit  ↑↓ scroll  Home/End first/last topic", Style{.fg = Color::DarkGray}}}},
      Alignment::Left);
}

core::Status run_stats(const StatsView& view, Terminal& terminal, std::optional<int> max_frames) {
  std::size_t scroll = 0;
  const std::size_t last = view.topics.empty() ? 0 : view.topics.size() - 1;
  for (int frames = 0; !max_frames || frames < *max_frames; ++frames) {
    const Size size = terminal.size();
    CellBuffer frame(size.width, size.height);
    draw_stats(view, frame, scroll);
    if (auto shown = terminal.present(frame); !shown) return shown;
    auto key = terminal.read_key();
    if (!key) return key.error();
    if (!key.value()) continue;
    const Key& k = *key.value();
    using Code = Key::Code;
    if ((k.code == Code::Char && k.ch == U'q') || k.code == Code::Esc) return core::ok();
    if (k.code == Code::Down && scroll < last) ++scroll;
    if (k.code == Code::Up && scroll > 0) --scroll;
    if (k.code == Code::Home) scroll = 0;
    if (k.code == Code::End) scroll = last;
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
  if (auto closed = terminal.value()->close(); !closed) return closed;
  return loop;
}

}  // namespace vantrel::tui
