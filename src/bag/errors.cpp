#include "adapters/mod.hpp"

#include <fmt/format.h>

namespace vantrel::adapters {

std::string AdapterError::display() const {
  switch (kind) {
    case Kind::FileReadError: return "Failed to read file: " + text;
    case Kind::ParseError: return "Failed to parse data: " + text;
    case Kind::InvalidFormat: return "Invalid format: " + text;
    case Kind::TimestampError: return "Timestamp error: " + text;
    case Kind::IoError: return "IO error: " + text;
  }
  return text;
}

std::string AdapterError::debug() const {
  static constexpr const char* names[] = {"FileReadError", "ParseError", "InvalidFormat",
                                          "TimestampError", "IoError"};
  return fmt::format("{}({:?})", names[static_cast<int>(kind)], text);
}

}  // namespace vantrel::adapters
