#pragma once

#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vantrel::analyzers::stats {

inline constexpr float k_seconds_per_hour = 3600.0f;

// All arithmetic is 32-bit and sums run in input order, so results are reproducible to the bit.

// Sum divided by the count; 0 for no values.
float mean(std::span<const float> values);

// Population standard deviation (divisor n) around the mean; 0 for no values.
float std_dev(std::span<const float> values);

// Least-squares slope of y over x: Σ(x−x̄)(y−ȳ) / Σ(x−x̄)², 0 when the denominator is 0.
// Uses the shorter length when the spans differ.
float slope(std::span<const float> x, std::span<const float> y);

// Minimum and maximum that skip a NaN operand (NaN only when every value is NaN or none given).
float min_ignoring_nan(std::span<const float> values);
float max_ignoring_nan(std::span<const float> values);

// A copy of `records` stably sorted ascending by `time_of(record)`; NaN times go last in their
// input order, so a NaN never breaks the ordering.
template <typename T, typename TimeOf>
std::vector<T> sorted_by_time(const std::vector<T>& records, TimeOf time_of) {
  std::vector<T> copy = records;
  std::stable_sort(copy.begin(), copy.end(), [&](const T& a, const T& b) {
    const float ta = time_of(a), tb = time_of(b);
    if (ta != ta) return false;
    if (tb != tb) return true;
    return ta < tb;
  });
  return copy;
}

// The element at index n/2 of `values` in ascending order (the upper middle one for an even
// count; no averaging); 0 for no values. NaN values order last. Works on a copy, in linear time.
float upper_median(std::span<const float> values);

// References to `records` grouped by `key_of(record)` (a name id or a text inside the record), each
// group in input order and the groups in the order of their first record, so reports are
// reproducible.
template <typename T, typename KeyOf>
std::vector<std::vector<const T*>> group_in_first_seen_order(const std::vector<T>& records,
                                                             KeyOf key_of) {
  std::unordered_map<std::decay_t<std::invoke_result_t<KeyOf, const T&>>, std::size_t> index;
  std::vector<std::vector<const T*>> groups;
  for (const T& r : records) {
    const auto [it, inserted] = index.try_emplace(key_of(r), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(&r);
  }
  return groups;
}

}  // namespace vantrel::analyzers::stats
