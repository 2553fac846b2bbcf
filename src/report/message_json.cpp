/*
 * Turns a decoded message into JSON by two functions that call each other: one walks the fields of
 * a message, the other picks the JSON form of a single value by its held type. Nested messages and
 * lists recurse, with the byte setting passed down unchanged.
 */
#include "report/message_json.hpp"

#include <cmath>
#include <variant>

namespace vantrel::report {

namespace {

using bag::decode::Bytes;
using bag::decode::MessageValue;
using bag::decode::Value;
using nlohmann::ordered_json;

// JSON has no literal for NaN or infinity, so these become null, also inside arrays, where the
// other elements keep their positions.
ordered_json number_json(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(); }

ordered_json value_json(const Value& value, bool with_bytes) {
  return std::visit(
      [&](const auto& v) -> ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          return number_json(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          if (!with_bytes) return ordered_json(v.size());
          ordered_json out = ordered_json::array();
          for (const std::uint8_t b : v) out.push_back(b);
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          ordered_json out = ordered_json::array();
          for (const double d : v) out.push_back(number_json(d));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<Value>>) {
          ordered_json out = ordered_json::array();
          for (const Value& item : v) out.push_back(value_json(item, with_bytes));
          return out;
        } else if constexpr (std::is_same_v<T, MessageValue>) {
          return decoded_message_json(v, with_bytes);
        } else {
          return ordered_json(v);  // bool, integers, string
        }
      },
      value.data);
}

}  // namespace

ordered_json decoded_message_json(const MessageValue& message, bool with_bytes) {
  ordered_json out = ordered_json::object();
  // Names come only from the schema, so without one the result is an empty object.
  if (message.schema == nullptr) return out;
  // Stops at the shorter list: three values against two schema fields give two keys.
  const std::size_t n = std::min(message.fields.size(), message.schema->fields.size());
  for (std::size_t i = 0; i < n; ++i) {
    out[message.schema->fields[i].name] = value_json(message.fields[i], with_bytes);
  }
  return out;
}

}  // namespace vantrel::report
