#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantrel::core {

// Whether `topic` matches `pattern`: an exact topic name, or a glob in which `*` stands for any
// run of characters (slashes included, so `/robot1/*` holds every topic under /robot1) and `?`
// for one character.
bool topic_matches(std::string_view pattern, std::string_view topic);

// Whether `topic` matches any of `patterns`.
bool topic_matches_any(std::span<const std::string> patterns, std::string_view topic);

}  // namespace vantrel::core
