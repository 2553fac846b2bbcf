#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vantrel::core {

// The JSON text of a 64-bit float: the shortest digits that read back as the same value, written
// positionally with ".0" on whole numbers (3 gives "3.0", 0.7f widened gives
// "0.699999988079071"); "null" when the value is not finite.
std::string json_number(double value);

// The same for a 32-bit float, using its own shortest form (66.66667f gives "66.66667", 100.0f
// gives "100.0").
std::string json_number(float value);

enum class JsonLayout {
  Compact,  // no spaces or line breaks
  Pretty,   // two-space indentation, one member or element per line, "key": value
};

// Which width the document's floating-point numbers had before they were stored in the JSON value
// (which keeps every float as a 64-bit double): F32 writes each one in its shortest 32-bit form.
enum class JsonFloats { F32, F64 };

// Writes a document with the number forms above. Strings are escaped as JSON requires and text
// outside ASCII is written as UTF-8 (invalid UTF-8 becomes U+FFFD). Object members come in the
// value's own order: insertion order for ordered_json, ascending byte order for json.
// Never fails short of running out of memory.
std::string write_json(const nlohmann::ordered_json& value, JsonLayout layout, JsonFloats floats);
std::string write_json(const nlohmann::json& value, JsonLayout layout, JsonFloats floats);

}  // namespace vantrel::core
