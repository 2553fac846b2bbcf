#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::core {

// The text of an operating-system error, "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Writes `bytes` to `path` as the whole new content of the file. A regular file (or a new one) is
// written to a temporary file beside it and renamed into place once complete, so a failed write
// never leaves a half-written file that looks complete and never destroys an earlier file there.
// Anything else that already exists (a terminal, /dev/stdout, a FIFO) is written directly.
// A new file gets mode `mode` less the umask; a replaced file keeps its mode.
// Fails with "cannot write {path}: {the operating system's error text}".
Status write_output_file(const std::string& path, std::string_view bytes, unsigned mode = 0666);

}  // namespace vantrel::core
