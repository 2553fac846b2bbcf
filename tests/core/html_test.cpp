/*
 * Checks that HTML escaping rewrites the five markup characters and passes other text, including
 * UTF-8, through unchanged.
 */
#include "core/html.hpp"

#include <gtest/gtest.h>

namespace vantrel::core {
namespace {

TEST(HtmlEscape, ReplacesTheFiveSpecialCharactersOnly) {
  struct Case {
    const char* name;
    std::string_view text, want;
  };
  // Escaping is not idempotent: the ampersand of an existing reference is replaced too, so a
  // second pass changes text that was already escaped.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain text and UTF-8 stay", "run_42 ✅ café", "run_42 ✅ café"},
      {"each special character", "&<>\"'", "&amp;&lt;&gt;&quot;&#x27;"},
      {"an existing reference is escaped again", "&amp;", "&amp;amp;"},
      {"a script element", "</script><script>x()</script>",
       "&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;"},
      {"an attribute break-out", "\" onerror='x'", "&quot; onerror=&#x27;x&#x27;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_escape(c.text), c.want);
  }
}

}  // namespace
}  // namespace vantrel::core
