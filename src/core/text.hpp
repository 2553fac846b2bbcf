#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` made safe to print on a terminal: control characters (C0, DEL and C1) are written as
// visible escapes (backslash-n, backslash-r, backslash-t, \u{1b} for ESC), so text taken from a
// bag or its file name can never move the cursor, clear the screen or change colours.
// Everything else is kept unchanged.
std::string escape_for_terminal(std::string_view s);

// `s` without the Unicode White_Space characters (ASCII space and controls \t..\r, U+0085, U+00A0,
// U+2000..U+200A, U+3000, ...) at its start and end, written as UTF-8.
std::string_view trim_white_space(std::string_view s);

}  // namespace vantrel::core
