#pragma once

#include <string_view>

#include "core/result.hpp"

namespace vantrel::bag {

// The bag reader's errors are plain core::Errors whose text is made here, where the failure is
// known, behind a fixed prefix that says what kind of failure it is.

// "Failed to read file: {text}": the path cannot be inspected, or a file a bag lists is missing.
core::Error read_error(std::string_view text);

// "Failed to parse data: {text}": the bag's data or metadata is damaged.
core::Error parse_error(std::string_view text);

// "Invalid format: {text}": the path names no kind of bag the reader knows.
core::Error invalid_format(std::string_view text);

}  // namespace vantrel::bag
