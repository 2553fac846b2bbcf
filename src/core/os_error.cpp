/*
 * Builds the error text from an errno value: strerror's message, then the number in brackets.
 */
#include "core/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vantrel::core {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

}  // namespace vantrel::core
