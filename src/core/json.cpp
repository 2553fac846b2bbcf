/*
 * Writes JSON text by walking an nlohmann value recursively and appending to one string. The
 * library's dump still supplies strings, integers, booleans and null, while floating-point numbers
 * go through json_number to get positional digits. One writer template serves both the ordered and
 * the sorted value type, and each call uses a fresh writer because finishing moves its buffer out.
 */
#include "core/json.hpp"

#include <cmath>

#include "core/format.hpp"

namespace vantrel::core {
namespace {

// The ".0" keeps a whole number recognisable as a float. Callers must rule out non-finite values
// first, or "inf" would become "inf.0".
std::string with_point(std::string digits) {
  if (digits.find('.') == std::string::npos) digits += ".0";
  return digits;
}

template <typename Json>
class Writer {
 public:
  Writer(JsonLayout layout, JsonFloats floats)
      : pretty_(layout == JsonLayout::Pretty), floats_(floats) {}

  std::string write(const Json& value) {
    value_(value, 0);
    return std::move(out_);
  }

 private:
  // The depth is that of the line about to start: depth + 1 for a member, the container's own
  // depth for its closing bracket.
  void newline(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void string_(const std::string& s) {
    // nlohmann's own escaping; the replace handler keeps invalid UTF-8 from throwing.
    out_ += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // Each nesting level adds a call, so stack use grows with the document's depth.
  void value_(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object: {
        // Returning early keeps an empty object on one line; the newline before the closing brace
        // would split it in the pretty layout.
        if (v.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          string_(it.key());
          out_ += pretty_ ? ": " : ":";
          value_(it.value(), depth + 1);
        }
        newline(depth);
        out_ += '}';
        return;
      }
      case Json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : v) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          value_(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
        return;
      }
      case Json::value_t::number_float: {
        const double d = v.template get<double>();
        // Narrowing recovers the float that was stored: 0.7f is held as 0.699999988079071 and is
        // written as 0.7.
        out_ += floats_ == JsonFloats::F32 ? json_number(static_cast<float>(d)) : json_number(d);
        return;
      }
      case Json::value_t::string:
        string_(v.template get_ref<const std::string&>());
        return;
      default:
        // null, booleans and integers: nlohmann's forms are the standard ones.
        out_ += v.dump();
        return;
    }
  }

  bool pretty_;
  JsonFloats floats_;
  std::string out_;
};

}  // namespace

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  return with_point(format_f64(value));
}

std::string json_number(float value) {
  if (!std::isfinite(value)) return "null";
  return with_point(format_f32(value));
}

std::string write_json(const nlohmann::ordered_json& value, JsonLayout layout, JsonFloats floats) {
  return Writer<nlohmann::ordered_json>(layout, floats).write(value);
}

std::string write_json(const nlohmann::json& value, JsonLayout layout, JsonFloats floats) {
  return Writer<nlohmann::json>(layout, floats).write(value);
}

}  // namespace vantrel::core
