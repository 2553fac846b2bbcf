/*
 * Trims, validates and escapes text held as UTF-8 bytes, without any locale or character library.
 * Trimming decodes just enough at each end of the view to recognise a white-space character and
 * cuts it off whole. Validation decodes each sequence fully, while escaping works byte by byte and
 * looks ahead only for the two-byte C1 controls. The functions share no state.
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace vantrel::core {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The white-space character that starts (or, backwards, ends) `s`, as its byte length; 0 if none.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  // After 0xC2 the code point equals the second byte (C2 A0 is U+00A0), so that byte is tested
  // directly.
  if (b0 == 0xC2 && s.size() >= 2) {
    return is_white_space(static_cast<unsigned char>(s[1])) ? 2 : 0;  // U+0085, U+00A0
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && s.size() >= 3) {
    // The listed characters from U+1680 up all take three bytes led by E1, E2 or E3; E2 80 83
    // gives 0x2000 | 0 | 3 = U+2003.
    const char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3F) << 6) |
                       (static_cast<unsigned char>(s[2]) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  if (static_cast<unsigned char>(s.back()) < 0x80) return leading_space(s.substr(s.size() - 1));
  for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
    // The match must cover exactly the last n bytes; a shorter one would be a space followed by
    // something else.
    if (s.size() >= n && leading_space(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

// The result points into the caller's buffer, so it lives no longer than that does; text of white
// space alone becomes empty.
std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte or 0xF8 and above can't start a sequence.
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<std::uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The shape alone is not enough: C0 80 decodes to 0, which fits in one byte, and ED A0 80
    // decodes to the surrogate U+D800.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string escape_for_terminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    // C1 controls are U+0080..U+009F, encoded as 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<std::uint8_t>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    // Bytes from 0x80 up pass here one at a time, which keeps multi-byte characters whole.
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\u{{{:x}}}", c);
    }
  }
  return out;
}

}  // namespace vantrel::core
