/*
 * Checks that terminal escaping makes control characters visible and that UTF-8 validation rejects
 * malformed sequences.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vantrel::core {
namespace {

TEST(Text, EscapeForTerminal) {
  struct Case {
    std::string in, want;
  };
  // Bytes C2 9B encode the control character U+009B. Its literal is split because the hex escape
  // would otherwise swallow the 31 that follows.
  const Case cases[] = {
      {"plain run_42 (17)", "plain run_42 (17)"},
      {"two\nlines\r\ttab", "two\\nlines\\r\\ttab"},
      {"\x1b[2Jclear\x07", "\\u{1b}[2Jclear\\u{7}"},
      {"del\x7f", "del\\u{7f}"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u{9b}31m"},
      {"üñí ✅ 📊", "üñí ✅ 📊"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_terminal(c.in), c.want) << c.in;
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain ✅ 📊"));
  // The byte FF occurs in no UTF-8 sequence.
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x9c"));          // truncated
}

}  // namespace
}  // namespace vantrel::core
