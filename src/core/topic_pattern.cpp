/*
 * Matches topic names against glob patterns in a single loop that remembers only the latest star.
 */
#include "core/topic_pattern.hpp"

#include <algorithm>

namespace vantrel::core {

bool topic_matches(std::string_view pattern, std::string_view topic) {
  // Greedy matching with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < topic.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == topic[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star take one more character and retries from there: with "*b" on "abb",
      // the star grows to "a", then "ab", and the last "b" matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool topic_matches_any(std::span<const std::string> patterns, std::string_view topic) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return topic_matches(p, topic); });
}

}  // namespace vantrel::core
