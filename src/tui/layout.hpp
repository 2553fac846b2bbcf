#pragma once

#include <span>
#include <vector>

#include "tui/cell_buffer.hpp"

namespace vantrel::tui {

// How much of an area one segment asks for.
struct Constraint {
  enum class Kind { Length, Min, Percentage };
  Kind kind;
  int value;

  static constexpr Constraint length(int cells) { return {Kind::Length, cells}; }
  static constexpr Constraint min(int cells) { return {Kind::Min, cells}; }
  static constexpr Constraint percentage(int percent) { return {Kind::Percentage, percent}; }
};

enum class Direction { Vertical, Horizontal };

// Splits `area` into one segment per constraint, in order, together covering the whole area.
// Room left over goes to the `min` segments (shared equally), or to the last segment when there
// is none. When the area is too small, segments give way in the order percentage, length, min,
// the later ones first, so the top (or left) of a screen stays whole longest. Segment borders are
// rounded to the nearest cell: 60 % / 40 % of 81 columns gives 49 and 32.
std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints);

}  // namespace vantrel::tui
