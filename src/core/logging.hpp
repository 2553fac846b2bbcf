#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

namespace vantrel::core::logging {

// The lowest level of record that is written.
enum class Level { Trace, Debug, Info, Warn, Error };

// "error", "warn", "info", "debug" or "trace" (any case, "warning" too) as a level.
std::optional<Level> parse_level(std::string_view text);

// Installs the process-wide log output: one line per record on standard error,
// "{RFC 3339 UTC time with microseconds}Z {level:>5} {target}: {message}", `level` and above.
// Standard output is left to the command's own result. ANSI colours only when standard error is
// a terminal and NO_COLOR is unset or empty. Aborts with "Unable to install global subscriber"
// when called twice.
void install(Level level = Level::Info);

// Changes the level of every logger, present and future.
void set_level(Level level);

// Sends the log lines to `out` instead (tests), uncoloured; replaces any earlier output.
void install_for_test(std::ostream& out);

// The logger of one target, such as "vantrel::cli". Records go nowhere until install() ran.
spdlog::logger& logger(std::string_view target);

}  // namespace vantrel::core::logging
