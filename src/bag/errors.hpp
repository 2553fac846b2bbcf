#pragma once

#include <string>

#include "core/result.hpp"

namespace vantrel::adapters {

// The bag reader's error: one text behind a fixed display prefix.
struct AdapterError {
  enum class Kind { FileReadError, ParseError, InvalidFormat, TimestampError, IoError };
  Kind kind;
  std::string text;

  // "Failed to read file: {}", "Failed to parse data: {}", "Invalid format: {}",
  // "Timestamp error: {}", "IO error: {}".
  std::string display() const;
  // The variant name and the quoted text, e.g. ParseError("file is not a database").
  std::string debug() const;
  core::Error to_error() const { return core::Error{display()}; }
};

}  // namespace vantrel::adapters
