/*
 * Draws borders, text lines, lists and gauges into a CellBuffer and cuts long text to a column
 * width. The draw functions keep no state, stay inside the Rect they are given and draw nothing
 * when it is empty. Later writes go over earlier ones, and the order of calls relies on that:
 * corners replace edge glyphs, and text lands on cells styled just before. draw_block returns the
 * inner area, ready to be passed to the next draw call.
 */
#include "tui/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::tui {

namespace {

// Where the UTF-8 sequence after `at` starts.
std::size_t next_glyph(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

std::string shorten_in_middle(std::string_view text, int width) {
  if (text_width(text) <= width) return std::string(text);
  if (width <= 0) return "";
  // One column is kept for the ellipsis: width 10 gives the head 4 and the tail 5, and width 1
  // leaves "…" alone.
  const int tail_w = width / 2;
  const int head_w = width - 1 - tail_w;
  std::size_t head_end = 0;
  while (head_end < text.size()) {
    const std::size_t next = next_glyph(text, head_end);
    if (text_width(text.substr(0, next)) > head_w) break;
    head_end = next;
  }
  // Starting at the head's end keeps the two parts from overlapping. Whole glyphs are dropped
  // until the rest fits, so a wide glyph can leave the result narrower than `width`.
  std::size_t tail_start = head_end;
  while (tail_start < text.size() && text_width(text.substr(tail_start)) > tail_w) {
    tail_start = next_glyph(text, tail_start);
  }
  return std::string(text.substr(0, head_end)) + "…" + std::string(text.substr(tail_start));
}

Rect draw_block(CellBuffer& buffer, Rect area, Borders borders, std::string_view title,
                const Style& style) {
  if (area.empty()) return Rect{area.x, area.y, 0, 0};
  const int last_x = area.right() - 1, last_y = area.bottom() - 1;
  if (borders == Borders::Bottom) {
    for (int x = area.x; x <= last_x; ++x) buffer.put_glyph(x, last_y, U'─', style);
    return Rect{area.x, area.y, area.width, area.height - 1};
  }
  for (int x = area.x; x <= last_x; ++x) {
    buffer.put_glyph(x, area.y, U'─', style);
    buffer.put_glyph(x, last_y, U'─', style);
  }
  for (int y = area.y; y <= last_y; ++y) {
    buffer.put_glyph(area.x, y, U'│', style);
    buffer.put_glyph(last_x, y, U'│', style);
  }
  buffer.put_glyph(area.x, area.y, U'┌', style);
  buffer.put_glyph(last_x, area.y, U'┐', style);
  buffer.put_glyph(area.x, last_y, U'└', style);
  buffer.put_glyph(last_x, last_y, U'┘', style);
  if (!title.empty() && area.width > 2) {
    buffer.put_text(area.x + 1, area.y, title, area.width - 2, style);
  }
  // An area one cell wide or high has no inside; the clamp turns its −1 into 0.
  return Rect{area.x + 1, area.y + 1, std::max(area.width - 2, 0), std::max(area.height - 2, 0)};
}

void draw_paragraph(CellBuffer& buffer, Rect area, const std::vector<Line>& lines,
                    Alignment alignment) {
  if (area.empty()) return;
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < area.height; ++i) {
    const Line& line = lines[i];
    int x = area.x;
    if (alignment == Alignment::Center) {
      int width = 0;
      for (const auto& span : line) width += text_width(span.text);
      // A line wider than the area gets offset 0, so it loses its end and not its beginning.
      x += std::max(area.width - width, 0) / 2;
    }
    const int y = area.y + static_cast<int>(i);
    for (const auto& span : line) {
      if (x >= area.right()) break;
      x += buffer.put_text(x, y, span.text, area.right() - x, span.style);
    }
  }
}

void draw_list(CellBuffer& buffer, Rect area, const std::vector<ListItem>& items) {
  if (area.empty()) return;
  for (std::size_t i = 0; i < items.size() && static_cast<int>(i) < area.height; ++i) {
    const int y = area.y + static_cast<int>(i);
    buffer.set_style(Rect{area.x, y, area.width, 1}, items[i].style);
    buffer.put_text(area.x, y, items[i].text, area.width);
  }
}

void draw_gauge(CellBuffer& buffer, Rect area, double ratio, std::string_view label,
                Color bar_color) {
  if (area.empty()) return;
  if (!(ratio >= 0)) ratio = 0;  // also NaN
  ratio = std::min(ratio, 1.0);
  buffer.set_style(area, Style{.fg = bar_color});
  // Rounds to the nearest column: 10 columns at 0.25 give 2.5, so 3 are filled. The clamps above
  // keep the result within 0..width.
  const int filled = static_cast<int>(std::lround(area.width * ratio));
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.x + filled; ++x) {
      buffer.put_glyph(x, y, U' ', Style{.fg = Color::Default, .bg = bar_color});
    }
  }
  const int label_width = std::min(text_width(label), area.width);
  const int x = area.x + (area.width - label_width) / 2;
  // For an even height this is the lower of the two middle rows.
  buffer.put_text(x, area.y + area.height / 2, label, label_width);
}

}  // namespace vantrel::tui
