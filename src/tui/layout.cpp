/*
 * Works in two passes: fractional sizes are first adjusted until they add up to the area's extent,
 * then each border is placed by rounding the running sum. Since a segment starts where the
 * previous one stopped, rounding leaves no gaps or overlaps.
 */
#include "tui/layout.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::tui {

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints) {
  std::vector<Rect> out;
  if (constraints.empty()) return out;
  const bool vertical = direction == Direction::Vertical;
  const int total = std::max(vertical ? area.height : area.width, 0);

  std::vector<double> sizes;
  sizes.reserve(constraints.size());
  double wanted = 0;
  int min_count = 0;
  for (const auto& c : constraints) {
    const double v = std::max(c.value, 0);
    sizes.push_back(c.kind == Constraint::Kind::Percentage ? total * v / 100.0 : v);
    wanted += sizes.back();
    if (c.kind == Constraint::Kind::Min) ++min_count;
  }

  if (wanted <= total) {
    const double extra = total - wanted;
    if (min_count == 0) {
      sizes.back() += extra;
    } else {
      for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (constraints[i].kind == Constraint::Kind::Min) sizes[i] += extra / min_count;
      }
    }
  } else {
    double deficit = wanted - total;
    for (auto kind :
         {Constraint::Kind::Percentage, Constraint::Kind::Length, Constraint::Kind::Min}) {
      // Walking backwards takes from later segments first. Lengths 3, 4 and 2 with a `min` of 0 in
      // 8 rows lack one row, so the final 2 becomes 1.
      for (std::size_t i = constraints.size(); i-- > 0 && deficit > 0;) {
        if (constraints[i].kind != kind) continue;
        const double cut = std::min(sizes[i], deficit);
        sizes[i] -= cut;
        deficit -= cut;
      }
    }
  }

  const int origin = vertical ? area.y : area.x;
  double end = 0;
  int start = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    end += sizes[i];
    // The last border is pinned to `total`, so floating-point error cannot leave a cell uncovered;
    // the clamp keeps the others in order.
    const int stop =
        i + 1 == sizes.size() ? total : std::clamp<int>(std::lround(end), start, total);
    const int length = stop - start;
    out.push_back(vertical ? Rect{area.x, origin + start, area.width, length}
                           : Rect{origin + start, area.y, length, area.height});
    start = stop;
  }
  return out;
}

}  // namespace vantrel::tui
