/*
 * Turns UTF-8 text into a grid of styled terminal cells and reads rows back as text. Text is
 * decoded one code point at a time, measured by table lookup, and placed cell by cell with
 * clipping at the edges. Measuring and drawing share the decoder and the width tables, so a
 * measured width agrees with the columns drawn when nothing is cut off. A double-width glyph is
 * kept as a pair of cells, and each glyph write first dissolves the pairs it would split.
 */
#include "tui/cell_buffer.hpp"

#include <algorithm>
#include <utility>

namespace vantrel::tui {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

struct Decoded {
  char32_t ch;
  std::size_t length;
};

// One code point from the front of `s`; malformed input gives U+FFFD for one byte.
Decoded decode_utf8(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty; both callers loop only while text
  // remains.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t ch = 0;
  char32_t min = 0;
  // The lead byte gives the length, the first payload bits and the smallest value that length may
  // encode. E2 82 AC starts with 0x2, grows to 0x82 and ends as 0x20AC.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, ch = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, ch = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, ch = b0 & 0x07, min = 0x10000;
  } else {
    return {k_replacement, 1};
  }
  if (s.size() < length) return {k_replacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Only the lead byte is consumed on failure, so the byte that broke the sequence is decoded
    // afresh: C3 41 gives U+FFFD, then "A".
    if ((b & 0xC0) != 0x80) return {k_replacement, 1};
    ch = (ch << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 yields 0, below the minimum 0x80), values past the Unicode limit
  // and surrogates.
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return {k_replacement, 1};
  return {ch, length};
}

// Covers C0, DEL and C1; the last matters because some terminals take U+009B as the start of a
// control sequence.
bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch < 0xA0); }

struct Range {
  char32_t first, last;
};

bool in_ranges(char32_t ch, const Range* begin, const Range* end) {
  // Finds the first range starting after `ch`, so only the one before it can contain `ch`. This
  // needs sorted, disjoint tables. For 0x231C the candidate is 0x231A to 0x231B, which ends too
  // early.
  const Range* it =
      std::upper_bound(begin, end, ch, [](char32_t c, const Range& r) { return c < r.first; });
  return it != begin && ch <= (it - 1)->last;
}

// Wide (W/F) ranges of the East Asian Width property and the emoji that present as wide, sorted.
constexpr Range k_wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and zero-width characters, sorted.
constexpr Range k_zero_width[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20F0}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

}  // namespace

int glyph_width(char32_t ch) {
  // Neither table has an entry below 0x300, so common text skips both searches.
  if (ch < 0x300) return 1;
  if (in_ranges(ch, std::begin(k_zero_width), std::end(k_zero_width))) return 0;
  if (in_ranges(ch, std::begin(k_wide), std::end(k_wide))) return 2;
  return 1;
}

int text_width(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    const Decoded d = decode_utf8(text);
    text.remove_prefix(d.length);
    width += is_control(d.ch) ? 1 : glyph_width(d.ch);
  }
  return width;
}

// Does not validate `ch`: a surrogate would be encoded as it stands.
void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// Negative sizes become 0. The cell count uses the clamped members, which works because they are
// declared before `cells_`.
CellBuffer::CellBuffer(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<std::size_t>(width_) * height_) {}

const Cell& CellBuffer::at(int x, int y) const {
  return cells_[static_cast<std::size_t>(y) * width_ + x];
}

void CellBuffer::set_style(Rect area, const Style& style) {
  // Right and bottom are exclusive, so x = -2 with width 5 styles columns 0 to 2.
  const int x0 = std::max(area.x, 0), x1 = std::min(area.right(), width_);
  const int y0 = std::max(area.y, 0), y1 = std::min(area.bottom(), height_);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      Cell& c = cell(x, y);
      if (style.fg) c.fg = *style.fg;
      if (style.bg) c.bg = *style.bg;
      if (style.bold) c.bold = true;
    }
  }
}

// Blanked halves keep their colours; only the character and the continuation mark change.
void CellBuffer::break_wide_glyph_at(int x, int y) {
  Cell& c = cell(x, y);
  if (c.continuation && x > 0) {
    cell(x - 1, y).ch = U' ';
  } else if (glyph_width(c.ch) == 2 && x + 1 < width_) {
    Cell& next = cell(x + 1, y);
    next.ch = U' ';
    next.continuation = false;
  }
  c.continuation = false;
}

void CellBuffer::put_glyph(int x, int y, char32_t ch, const Style& style) {
  if (y < 0 || y >= height_ || x < 0 || x >= width_) return;
  const int w = glyph_width(ch);
  if (w == 2 && x + 1 >= width_) return;
  // Must run before the new character is stored, since it judges the old glyph by the cell's
  // current content. A wide glyph can split two others: one ending at x and one starting at x + 1.
  break_wide_glyph_at(x, y);
  if (w == 2) break_wide_glyph_at(x + 1, y);
  cell(x, y).ch = ch;
  // Styles both halves, so a wide glyph's background is even.
  set_style(Rect{x, y, w == 2 ? 2 : 1, 1}, style);
  if (w == 2) {
    Cell& next = cell(x + 1, y);
    next.ch = U' ';
    next.continuation = true;
  }
}

// Counts columns even where put_glyph clips them, as with a negative x or a row outside the
// buffer.
int CellBuffer::put_text(int x, int y, std::string_view text, int max_width, const Style& style) {
  int used = 0;
  while (!text.empty() && used < max_width) {
    Decoded d = decode_utf8(text);
    text.remove_prefix(d.length);
    if (is_control(d.ch)) d.ch = k_replacement;
    const int w = glyph_width(d.ch);
    if (w == 0) continue;  // combining marks are not drawn on their own
    // With `max_width` 5, three wide glyphs draw two and return 4; the fifth column is left
    // untouched.
    if (used + w > max_width) break;
    if (x + used + w > width_) break;
    put_glyph(x + used, y, d.ch, style);
    used += w;
  }
  return used;
}

std::string CellBuffer::row_text(int y) const {
  std::string out;
  if (y < 0 || y >= height_) return out;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = at(x, y);
    // Skipping continuations keeps a wide glyph from being followed by a spurious space.
    if (!c.continuation) append_utf8(out, c.ch);
  }
  return out;
}

}  // namespace vantrel::tui
