#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/cell_buffer.hpp"

namespace vantrel::tui {

// A piece of text with its own style; an empty style shows in the style of the area below.
struct Span {
  std::string text;
  Style style;
};
using Line = std::vector<Span>;

enum class Alignment { Left, Center };
enum class Borders { All, Bottom };

// Draws a box's border with single-line box characters ("┌─┐│└┘", or only "─" along the bottom)
// and `title` on the top edge after the corner, both in `style`. Returns the area inside it.
Rect draw_block(CellBuffer& buffer, Rect area, Borders borders, std::string_view title,
                const Style& style = {});

// Draws one line per entry from the top of `area`: lines are clipped, never wrapped; a centred
// line starts at (width − line width) / 2.
void draw_paragraph(CellBuffer& buffer, Rect area, const std::vector<Line>& lines,
                    Alignment alignment);

// `text` fitted to `width` columns: whole when it fits, otherwise its beginning and its end around
// "…" (the end gets the extra column), never splitting a UTF-8 sequence. Topic names differ most
// at their two ends ("/robot1/camera/…/compressed").
std::string shorten_in_middle(std::string_view text, int width);

// One row of a list; its style covers the whole row, not only the text.
struct ListItem {
  std::string text;
  Style style;
};

// Draws the items from the top of `area`, one per row, as many as fit.
void draw_list(CellBuffer& buffer, Rect area, const std::vector<ListItem>& items);

// Draws a gauge over `area`: every cell takes `bar_color` as its text colour; the first
// round(width × ratio) columns are the bar, that colour as background; `label` is centred on the
// middle row and keeps the colours of the cells it covers. `ratio` is clamped to 0..1.
void draw_gauge(CellBuffer& buffer, Rect area, double ratio, std::string_view label,
                Color bar_color);

}  // namespace vantrel::tui
