/*
 * Holds the plain float statistics that analyzers share, each a single function without state.
 * Empty input gives 0, except for the minimum and maximum, which give NaN. Inputs are left
 * untouched, so upper_median has to work on a copy.
 */
#include "analyzers/stats.hpp"

#include <cmath>

namespace vantrel::analyzers::stats {

float mean(std::span<const float> values) {
  if (values.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

float std_dev(std::span<const float> values) {
  if (values.empty()) return 0.0f;
  const float m = mean(values);
  float sum = 0.0f;
  for (float v : values) sum += (v - m) * (v - m);
  return std::sqrt(sum / static_cast<float>(values.size()));
}

float slope(std::span<const float> x, std::span<const float> y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return 0.0f;
  const float mx = mean(x.first(n)), my = mean(y.first(n));
  float num = 0.0f, den = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    num += (x[i] - mx) * (y[i] - my);
    den += (x[i] - mx) * (x[i] - mx);
  }
  return den == 0.0f ? 0.0f : num / den;
}

float min_ignoring_nan(std::span<const float> values) {
  // NaN is the neutral start value: fmin and fmax return the other operand when one is NaN, so the
  // first real number replaces it.
  float out = NAN;
  for (float v : values) out = std::fmin(out, v);
  return out;
}

float max_ignoring_nan(std::span<const float> values) {
  float out = NAN;
  for (float v : values) out = std::fmax(out, v);
  return out;
}

float upper_median(std::span<const float> values) {
  if (values.empty()) return 0.0f;
  std::vector<float> copy(values.begin(), values.end());
  const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
  // A plain a < b is not a valid ordering once NaN occurs, and nth_element requires one. For 4, 1,
  // 3, 2 the index is 2 and the result 3.
  std::nth_element(copy.begin(), middle, copy.end(), [](float a, float b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
  return *middle;
}

}  // namespace vantrel::analyzers::stats
