#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tui {

// The terminal's 16 named colours by palette index, plus the terminal's own default.
enum class Color : std::uint8_t {
  Black = 0,
  Red = 1,
  Green = 2,
  Yellow = 3,
  Blue = 4,
  Magenta = 5,
  Cyan = 6,
  Gray = 7,
  DarkGray = 8,
  LightRed = 9,
  LightGreen = 10,
  LightYellow = 11,
  LightBlue = 12,
  LightMagenta = 13,
  LightCyan = 14,
  White = 15,
  Default = 255,
};

// A change of style: only the parts that are set replace a cell's current ones, so text drawn
// without a style of its own shows in the colours of the area it is drawn on.
struct Style {
  std::optional<Color> fg{};
  std::optional<Color> bg{};
  bool bold = false;  // adds bold; nothing ever takes it away
};

// One screen cell. A double-width glyph sits in two cells: the first holds it, the second is a
// continuation that the terminal covers with the same glyph.
struct Cell {
  char32_t ch = U' ';
  Color fg = Color::Default;
  Color bg = Color::Default;
  bool bold = false;
  bool continuation = false;
};

// A rectangle of cells; x grows to the right, y downwards.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
};

// Columns a code point takes on a terminal: 2 for East Asian wide and emoji-presentation glyphs,
// 0 for combining marks and zero-width characters, 1 otherwise.
int glyph_width(char32_t ch);

// Columns the UTF-8 text takes once drawn (invalid bytes and control characters take one each).
int text_width(std::string_view text);

// A width × height grid of cells that a frame is drawn into before it goes to the terminal. Every
// write is clipped at the edges, so drawing code never needs to check bounds.
class CellBuffer {
 public:
  CellBuffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect area() const { return Rect{0, 0, width_, height_}; }
  // The cell at (x, y); both must be inside the buffer.
  const Cell& at(int x, int y) const;

  // Applies `style` to every cell of `area` that lies inside the buffer.
  void set_style(Rect area, const Style& style);

  // Draws UTF-8 `text` from (x, y), using at most `max_width` columns, and applies `style` to the
  // cells it writes. A double-width glyph that would not fit whole is left out, and drawing stops
  // there. Control characters and invalid bytes show as U+FFFD so that no text can send control
  // sequences to the terminal. Returns the number of columns used.
  int put_text(int x, int y, std::string_view text, int max_width, const Style& style = {});

  // Puts one glyph at (x, y) with `style`; a double-width glyph takes (x + 1) too.
  void put_glyph(int x, int y, char32_t ch, const Style& style = {});

  // Row `y` as UTF-8 text, one glyph per cell (continuations left out): what the row shows.
  std::string row_text(int y) const;

 private:
  Cell& cell(int x, int y) { return cells_[static_cast<std::size_t>(y) * width_ + x]; }
  // Clears the other half of a double-width glyph that a write at (x, y) is about to split.
  void break_wide_glyph_at(int x, int y);

  int width_;
  int height_;
  std::vector<Cell> cells_;
};

// Appends `ch` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t ch);

}  // namespace vantrel::tui
