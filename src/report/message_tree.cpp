/*
 * Flattens a decoded message into indented text lines, two blanks per nesting level. The walk
 * alternates between a message's fields and single values, and both append through one line writer
 * that enforces the line limit. Depth, string length, number arrays and list items have limits of
 * their own, so large messages shrink to summaries. Once the line limit is reached, the rest of
 * the walk adds nothing.
 */
#include "report/message_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "core/format.hpp"
#include "core/text.hpp"

namespace vantrel::report {
namespace {

using bag::decode::Bytes;
using bag::decode::MessageValue;
using bag::decode::Value;

class TreeWriter {
 public:
  explicit TreeWriter(const MessageTreeLimits& limits) : limits_(limits) {}

  void message(const MessageValue& msg, std::size_t depth) {
    for (std::size_t i = 0; i < msg.fields.size(); ++i) {
      // A value beyond the schema's fields, or without a schema, is still shown, named by its
      // position, such as "field2".
      const std::string name =
          msg.schema != nullptr && i < msg.schema->fields.size() ? msg.schema->fields[i].name
                                                                 : fmt::format("field{}", i);
      value(name, msg.fields[i], depth);
    }
  }

  // Moves the lines out, so call it once, after the walk.
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  bool full() const { return lines_.size() >= limits_.max_lines; }

  void line(std::size_t depth, std::string text) {
    if (full()) return;
    // The last permitted line is spent on the mark: with max_lines 10, nine lines carry text and
    // the tenth is "…".
    if (lines_.size() + 1 == limits_.max_lines) {
      lines_.push_back(std::string(depth * 2, ' ') + "…");
      return;
    }
    lines_.push_back(std::string(depth * 2, ' ') + std::move(text));
  }

  // Escaping comes first, so the limit applies to the text as shown, while the count in
  // parentheses is of the original string's characters.
  std::string text_value(const std::string& s) const {
    const std::string safe = core::escape_for_terminal(s);
    std::size_t cut = 0, chars = 0;
    while (cut < safe.size() && chars < limits_.string_chars) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them keeps the cut from
      // splitting one: "é" takes two bytes but counts once.
      ++cut;
      while (cut < safe.size() && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) ++cut;
      ++chars;
    }
    if (cut >= safe.size()) return "\"" + safe + "\"";
    const auto length = std::count_if(s.begin(), s.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    return fmt::format("\"{}…\" ({} chars)", safe.substr(0, cut), length);
  }

  std::string numbers(const std::vector<double>& v) const {
    if (v.size() <= limits_.inline_numbers) {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::format_f64(v[i]);
      }
      return out + "]";
    }
    // The bounds start inverted and only finite values move them, so lo > hi afterwards means that
    // none was found. For instance, a long array holding 1, NaN and 5 reports min 1 and max 5.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double x : v) {
      if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    }
    if (lo > hi) return fmt::format("[{}] no finite values", v.size());
    return fmt::format("[{}] min {} max {}", v.size(), core::format_f64(lo), core::format_f64(hi));
  }

  // A scalar's text, or nothing for a message or list.
  std::optional<std::string> scalar(const Value& v) const {
    if (const auto* b = std::get_if<bool>(&v.data)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int64_t>(&v.data)) return std::to_string(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return std::to_string(*u);
    if (const auto* d = std::get_if<double>(&v.data)) return core::format_f64(*d);
    if (const auto* s = std::get_if<std::string>(&v.data)) return text_value(*s);
    if (const auto* bytes = std::get_if<Bytes>(&v.data)) {
      return fmt::format("{} bytes", bytes->size());
    }
    if (const auto* n = std::get_if<std::vector<double>>(&v.data)) return numbers(*n);
    return std::nullopt;
  }

  void value(const std::string& name, const Value& v, std::size_t depth) {
    if (full()) return;
    if (auto text = scalar(v)) {
      line(depth, name + ": " + *text);
      return;
    }
    if (const auto* msg = v.message()) {
      line(depth, name + ":");
      // The name is already written, so a message past the depth limit appears as its name with
      // "…" below it.
      if (depth + 1 > limits_.max_depth) {
        line(depth + 1, "…");
        return;
      }
      message(*msg, depth + 1);
      return;
    }
    const auto* items = std::get_if<std::vector<Value>>(&v.data);
    if (items == nullptr) return;
    // A list of plain numbers reads like a number array.
    std::vector<double> plain;
    for (const Value& item : *items) {
      // Strings are ruled out before number() is asked, so a list of strings stays a list of
      // quoted items. The first item that is not a number ends the scan and leaves plain shorter
      // than the list.
      const auto n = std::holds_alternative<std::string>(item.data) ? std::nullopt : item.number();
      if (!n) break;
      plain.push_back(*n);
    }
    // An empty list would pass the size test too; excluded here, it prints as "name: [0]" below.
    if (plain.size() == items->size() && !items->empty()) {
      line(depth, name + ": " + numbers(plain));
      return;
    }
    line(depth, fmt::format("{}: [{}]", name, items->size()));
    if (depth + 1 > limits_.max_depth) return;
    const std::size_t shown = std::min(items->size(), limits_.listed_items);
    for (std::size_t i = 0; i < shown && !full(); ++i) value(fmt::format("[{}]", i), (*items)[i], depth + 1);
    // With 20 items and a limit of 8, eight are listed and this adds "… 12 more".
    if (shown < items->size()) line(depth + 1, fmt::format("… {} more", items->size() - shown));
  }

  // Held by reference, so the limits must outlive the writer.
  const MessageTreeLimits& limits_;
  std::vector<std::string> lines_;
};

}  // namespace

std::vector<std::string> message_tree_lines(const MessageValue& message,
                                            const MessageTreeLimits& limits) {
  TreeWriter writer(limits);
  writer.message(message, 0);
  return writer.take();
}

}  // namespace vantrel::report
