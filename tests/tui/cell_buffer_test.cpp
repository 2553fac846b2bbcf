/*
 * Checks the drawing layer under the screens without a terminal: text is written into a small
 * CellBuffer and read back by row or by cell. The layout test splits rectangles by constraints,
 * and the widget test draws a block, a gauge and a paragraph into buffers small enough to show
 * clipping and centring.
 */
#include "tui/cell_buffer.hpp"

#include <gtest/gtest.h>

#include <array>

#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace vantrel::tui {
namespace {

TEST(CellBuffer, DoubleWidthGlyphsTakeTwoCells) {
  CellBuffer b(6, 1);
  // put_text returns the cells used, not the characters: 1 + 2 + 1 = 4.
  EXPECT_EQ(b.put_text(0, 0, "a漢b", 6), 4);
  EXPECT_EQ(b.row_text(0), "a漢b  ");
  EXPECT_EQ(b.at(1, 0).ch, U'漢');
  EXPECT_TRUE(b.at(2, 0).continuation);

  // Writing over either half clears the other half.
  b.put_text(2, 0, "x", 1);
  EXPECT_EQ(b.row_text(0), "a xb  ");
  b.put_text(1, 0, "漢", 2);
  b.put_text(1, 0, "y", 1);
  EXPECT_EQ(b.row_text(0), "ay b  ");

  // A wide glyph that would not fit whole is left out, at the edge and at the width limit.
  CellBuffer edge(3, 1);
  // After ab one of three cells is left, too few for the glyph; in the second call 漢 uses two of
  // the three allowed and 字 is dropped.
  EXPECT_EQ(edge.put_text(0, 0, "ab漢", 10), 2);
  EXPECT_EQ(edge.row_text(0), "ab ");
  EXPECT_EQ(edge.put_text(0, 0, "漢字", 3), 2);
  EXPECT_EQ(edge.row_text(0), "漢 ");
}

TEST(CellBuffer, ClipsAndNeutralisesControlCharacters) {
  CellBuffer b(5, 2);
  // From column -2, a and b fall off the left side and the other five letters fill the row.
  b.put_text(-2, 0, "abcdefg", 100);
  EXPECT_EQ(b.row_text(0), "cdefg");
  b.put_text(0, 5, "zzz", 3);  // below the buffer: nothing
  b.put_text(0, 1, "\x1b[2J\xff", 5);
  // The escape byte and the invalid \xff each become one replacement character, while [2J stays as
  // plain text.
  EXPECT_EQ(b.row_text(1), "\uFFFD[2J\uFFFD");
  EXPECT_EQ(text_width("\x1b[2J"), 4);
  EXPECT_EQ(text_width("e\u0301"), 1);
}

TEST(Layout, SplitsLikeTheReplayScreenNeeds) {
  const std::array rows = {Constraint::length(3), Constraint::min(10), Constraint::length(4),
                           Constraint::length(2)};
  struct Case {
    int height;
    std::vector<int> want;
  };
  // At 24 the fixed bands take 3 + 4 + 2 = 9 and the flexible one gets 15. At 15 the first two
  // need 13, leaving 2 for the third and none for the last.
  const Case cases[] = {
      {24, {3, 15, 4, 2}}, {20, {3, 11, 4, 2}}, {19, {3, 10, 4, 2}},  // exactly the minimum
      {18, {3, 10, 4, 1}},  // the last fixed band gives way first
      {15, {3, 10, 2, 0}}, {9, {0, 9, 0, 0}},   {0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto parts = split(Rect{0, 0, 80, c.height}, Direction::Vertical, rows);
    std::vector<int> heights;
    int y = 0;
    for (const auto& r : parts) {
      EXPECT_EQ(r.y, y) << c.height;
      y += r.height;
      heights.push_back(r.height);
    }
    EXPECT_EQ(heights, c.want) << c.height;
  }

  const std::array columns = {Constraint::percentage(60), Constraint::percentage(40)};
  // The left part is rounded and the right takes the remainder, so no column is lost: 60 % of 81
  // is 48.6, giving 49 and 32.
  for (auto [width, left] : {std::pair{80, 48}, {81, 49}, {82, 49}, {79, 47}, {1, 1}, {0, 0}}) {
    const auto parts = split(Rect{3, 5, width, 10}, Direction::Horizontal, columns);
    EXPECT_EQ(parts[0], (Rect{3, 5, left, 10})) << width;
    EXPECT_EQ(parts[1], (Rect{3 + left, 5, width - left, 10})) << width;
  }
}

TEST(Widgets, BlockTitleParagraphAndGauge) {
  CellBuffer b(12, 4);
  const Rect inner = draw_block(b, b.area(), Borders::All, "Progress bar");
  EXPECT_EQ(inner, (Rect{1, 1, 10, 2}));
  EXPECT_EQ(b.row_text(0), "┌Progress b┐");
  draw_gauge(b, inner, 0.25, "25%", Color::Green);
  EXPECT_EQ(b.row_text(2), "│   25%    │");
  // round(10 × 0.25) = 3 cells of bar (2.5 rounds up).
  EXPECT_EQ(b.at(3, 1).bg, Color::Green);
  EXPECT_EQ(b.at(4, 1).bg, Color::Default);

  CellBuffer p(9, 2);
  draw_paragraph(p, p.area(),
                 {{Span{"ab", {}}, Span{"c", Style{.fg = Color::Red}}}, {{"abcdefghijk", {}}}},
                 Alignment::Center);
  EXPECT_EQ(p.row_text(0), "   abc   ");
  EXPECT_EQ(p.at(5, 0).fg, Color::Red);
  EXPECT_EQ(p.row_text(1), "abcdefghi");
}

}  // namespace
}  // namespace vantrel::tui
