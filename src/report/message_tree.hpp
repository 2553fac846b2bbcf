#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bag/decode.hpp"

namespace vantrel::report {

// How much of a decoded message the text tree shows.
struct MessageTreeLimits {
  std::size_t inline_numbers = 6;   // number arrays up to this long are written out
  std::size_t listed_items = 8;     // items of a list of messages or strings shown
  std::size_t string_chars = 60;    // characters of a string shown before it is cut
  std::size_t max_depth = 16;       // nesting shown
  std::size_t max_lines = 2000;     // lines in all
};

// A decoded message as indented text lines, one field a line ("name: value"), nested messages
// under their field two spaces in. Number arrays longer than `inline_numbers` read
// "[count] min … max …", byte arrays "N bytes", long strings are cut and give their length, long
// lists show their first items and how many more there are. Never more than `max_lines` lines.
std::vector<std::string> message_tree_lines(const bag::decode::MessageValue& message,
                                            const MessageTreeLimits& limits = {});

}  // namespace vantrel::report
