#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

// The text with the five characters that matter in HTML replaced by character references:
// "&" by "&amp;", "<" by "&lt;", ">" by "&gt;", '"' by "&quot;" and "'" by "&#x27;". Safe for
// element content and for quoted attribute values; every other byte is copied unchanged.
std::string html_escape(std::string_view text);

}  // namespace vantrel::core
