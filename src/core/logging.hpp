#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <ostream>
#include <string_view>

namespace vantrel::core::logging {

// Installs the process-wide log output: one line per record on standard output,
// "{RFC 3339 UTC time with microseconds}Z {level:>5} {target}: {message}", INFO and above,
// with ANSI colours unless NO_COLOR is set to a non-empty value. Aborts with
// "Unable to install global subscriber" when called twice.
void install();

// Sends the log lines to `out` instead (tests), uncoloured; replaces any earlier output.
void install_for_test(std::ostream& out);

// The logger of one target, such as "vantrel::cli". Records go nowhere until install() ran.
spdlog::logger& logger(std::string_view target);

}  // namespace vantrel::core::logging
