/*
 * Builds the bag reader's error values by joining a fixed prefix to a copy of the text, so callers
 * may pass a temporary string.
 */
#include "bag/errors.hpp"

#include <string>

namespace vantrel::bag {

core::Error read_error(std::string_view text) {
  return core::Error{"Failed to read file: " + std::string(text)};
}

core::Error parse_error(std::string_view text) {
  return core::Error{"Failed to parse data: " + std::string(text)};
}

core::Error invalid_format(std::string_view text) {
  return core::Error{"Invalid format: " + std::string(text)};
}

}  // namespace vantrel::bag
