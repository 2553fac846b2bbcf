#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

// Text made safe to insert into HTML element content or a quoted attribute: & < > " ' become
// &amp; &lt; &gt; &quot; &#x27;; everything else, UTF-8 included, is copied unchanged.
inline std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vantrel::core
