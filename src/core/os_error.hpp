#pragma once

#include <string>

#include "core/result.hpp"

namespace vantrel::core {

// The text of an operating-system error, "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The same text as an Error.
Error os_error(int error_number);

}  // namespace vantrel::core
