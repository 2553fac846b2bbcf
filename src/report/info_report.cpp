/*
 * Renders a bag's summary as aligned terminal text or as a JSON object in a response envelope.
 * Both printers take span, storage names, compression mode and topic rates from the same helpers,
 * so the two forms agree on them. Missing times and rates stay empty optionals until the last
 * step, where text gets "-" and JSON gets null. The text path escapes strings itself, while the
 * JSON path leaves odd bytes to the shared writer.
 */
#include "report/info_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "report/mission_json.hpp"

namespace vantrel::report {
namespace {

using bag::BagSummary;
using bag::Compression;
using bag::TopicSummary;
using nlohmann::ordered_json;

// Exact decimal seconds of a nanosecond count, nine fraction digits: "-0.000000001".
std::string seconds_text(std::int64_t ns) {
  const bool negative = ns < 0;
  // Through unsigned arithmetic so that the most negative count has a magnitude too.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  // Padding the remainder to nine digits keeps its place value: -1500000 ns has whole part 0 and
  // remainder 1500000, giving "-0.001500000". The sign is written apart because a whole part of 0
  // could not carry it.
  return fmt::format("{}{}.{:09}", negative ? "-" : "", magnitude / core::k_nanos_per_second,
                     magnitude % core::k_nanos_per_second);
}

// Whole seconds and remainder are converted apart, so the whole part stays exact in a double. Both
// operators truncate toward zero and the parts share a sign: -1500000000 gives -1 + -0.5 = -1.5.
double seconds_value(std::int64_t ns) {
  return static_cast<double>(ns / core::k_nanos_per_second) +
         static_cast<double>(ns % core::k_nanos_per_second) /
             static_cast<double>(core::k_nanos_per_second);
}

// The bag's span in nanoseconds (0 without messages). Saturates instead of overflowing for
// timestamps at the ends of the 64-bit range.
std::int64_t duration_ns(const BagSummary& bag) {
  if (!bag.start_ns || !bag.end_ns) return 0;
  std::int64_t d = 0;
  // The builtin reports a difference that does not fit in 64 bits, where plain signed subtraction
  // would be undefined behaviour.
  if (__builtin_sub_overflow(*bag.end_ns, *bag.start_ns, &d)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return d;
}

// "mcap", "sqlite3", or both in order of first use.
std::string storage_text(const BagSummary& bag) {
  std::vector<std::string_view> seen;
  for (const auto& f : bag.files) {
    const auto name = bag::storage_name(f.storage);
    // The linear search keeps the order of first use, which a sorted set would lose.
    if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
  }
  return fmt::format("{}", fmt::join(seen, ", "));
}

// Nothing means no compression: the text form then drops its line, and the JSON form writes null
// for both the mode and the format.
std::optional<std::string> compression_mode(const BagSummary& bag) {
  switch (bag.layout.compression) {
    case Compression::File:
      return "file";
    case Compression::Message:
      return "message";
    case Compression::None:
      break;
  }
  return std::nullopt;
}

std::string time_text(const std::optional<std::int64_t>& ns) {
  if (!ns) return "-";
  return fmt::format("{} ({})", core::format_rfc3339(core::UtcTime::from_unix_nanos(*ns)),
                     seconds_text(*ns));
}

std::string rate_text(const TopicSummary& topic) {
  const auto rate = mean_rate_hz(topic);
  return rate ? core::format_fixed(*rate, 2) + " Hz" : "-";
}

ordered_json time_json(const std::optional<std::int64_t>& ns) {
  if (!ns) return nullptr;
  return core::format_rfc3339(core::UtcTime::from_unix_nanos(*ns));
}

ordered_json bag_info_json(const BagSummary& bag) {
  ordered_json files = ordered_json::array();
  for (const auto& f : bag.files) {
    files.push_back(ordered_json{
        {"name", f.name}, {"size_bytes", f.size_bytes}, {"storage", bag::storage_name(f.storage)}});
  }
  ordered_json topics = ordered_json::array();
  for (const auto& t : bag.topics) {
    const auto rate = mean_rate_hz(t);
    topics.push_back(ordered_json{{"name", t.name},
                                  {"type", t.type},
                                  {"message_count", t.message_count},
                                  {"serialization_format", t.serialization_format},
                                  {"mean_rate_hz", rate ? ordered_json(*rate) : nullptr}});
  }
  const auto mode = compression_mode(bag);
  const std::int64_t span = duration_ns(bag);
  // ordered_json prints keys in insertion order, so moving these assignments reorders the output.
  ordered_json data;
  data["path"] = bag.layout.path;
  // Wrapping the number gives both branches a common type; a bare number and nullptr have none.
  data["metadata_version"] =
      bag.layout.metadata_version ? ordered_json(*bag.layout.metadata_version) : nullptr;
  data["storage"] = storage_text(bag);
  data["compression_format"] = mode ? ordered_json(bag.layout.compression_format) : nullptr;
  data["compression_mode"] = mode ? ordered_json(*mode) : nullptr;
  data["files"] = std::move(files);
  data["duration_sec"] = seconds_value(span);
  data["duration_ns"] = span;
  data["start"] = time_json(bag.start_ns);
  data["start_unix_sec"] = bag.start_ns ? ordered_json(seconds_value(*bag.start_ns)) : nullptr;
  // The integer keeps the exact count. Near 1.7e9 Unix seconds neighbouring doubles lie about 0.24
  // microseconds apart, so the seconds key above cannot.
  data["start_unix_ns"] = bag.start_ns ? ordered_json(*bag.start_ns) : nullptr;
  data["end"] = time_json(bag.end_ns);
  data["end_unix_sec"] = bag.end_ns ? ordered_json(seconds_value(*bag.end_ns)) : nullptr;
  data["end_unix_ns"] = bag.end_ns ? ordered_json(*bag.end_ns) : nullptr;
  data["message_count"] = bag.message_count;
  data["topics"] = std::move(topics);
  return data;
}

}  // namespace

// Eleven messages with 2 s between first and last make 10 intervals, so 5 Hz. Reversed timestamps
// give nothing, just as equal ones do.
std::optional<double> mean_rate_hz(const TopicSummary& topic) {
  if (topic.message_count < 2 || !topic.first_ns || !topic.last_ns ||
      *topic.last_ns <= *topic.first_ns) {
    return std::nullopt;
  }
  // The span in double seconds: exact enough for a rate, and no overflow at the range's ends.
  const double span =
      static_cast<double>(*topic.last_ns) / 1e9 - static_cast<double>(*topic.first_ns) / 1e9;
  // Distinct nanosecond stamps of Unix size can round to the same double; the span is then 0 and
  // the division would give infinity.
  if (!(span > 0)) return std::nullopt;
  return static_cast<double>(topic.message_count - 1) / span;
}

void print_bag_info(const BagSummary& bag, std::ostream& out) {
  // File and topic names come from the bag: keep their control characters off the terminal.
  const auto line = [&](std::string_view label, const std::string& value) {
    // Width 13 is one more than the longest label, "Compression:", so values start in one column,
    // also under an empty label.
    out << fmt::format("{:<13}{}\n", label, core::escape_for_terminal(value));
  };
  line("Bag:", bag.layout.path);
  for (std::size_t i = 0; i < bag.files.size(); ++i) {
    line(i == 0 ? "Files:" : "",
         fmt::format("{} ({} bytes)", bag.files[i].name, bag.files[i].size_bytes));
  }
  line("Storage:", storage_text(bag));
  if (const auto mode = compression_mode(bag)) {
    line("Compression:", fmt::format("{} ({})", bag.layout.compression_format, *mode));
  }
  line("Duration:", seconds_text(duration_ns(bag)) + "s");
  line("Start:", time_text(bag.start_ns));
  line("End:", time_text(bag.end_ns));
  line("Messages:", std::to_string(bag.message_count));
  line("Topics:", std::to_string(bag.topics.size()));
  if (bag.topics.empty()) return;

  std::vector<std::array<std::string, 5>> rows;
  rows.push_back({"Topic", "Type", "Count", "Serialization", "Mean rate"});
  for (const auto& t : bag.topics) {
    rows.push_back({core::escape_for_terminal(t.name), core::escape_for_terminal(t.type),
                    std::to_string(t.message_count),
                    core::escape_for_terminal(t.serialization_format), rate_text(t)});
  }
  std::array<std::size_t, 5> width{};
  for (const auto& row : rows) {
    // Cells were escaped when the rows were built, so the widths measure the text that is printed,
    // header included.
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  out << "\n";
  for (const auto& row : rows) {
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The last column is not padded, so rows get no trailing blanks from the layout.
      text += c + 1 < row.size() ? fmt::format("{:<{}}  ", row[c], width[c]) : row[c];
    }
    out << text << "\n";
  }
}

core::Status print_bag_info_json(const BagSummary& bag, std::ostream& out) {
  // The JSON text is built in full before it is inserted into the stream, so a serialization
  // exception leaves no partial document behind.
  try {
    // File names need not be UTF-8; the shared writer shows them with replacement characters.
    // Times in seconds are 64-bit: a 32-bit float would cut a Unix time to whole minutes.
    out << JsonResponse::ok(bag_info_json(bag), core::UtcTime::now())
               .to_pretty_string(core::JsonFloats::F64)
        << "\n";
  } catch (const nlohmann::json::exception& e) {
    return core::Error{fmt::format("JSON serialization failed: {}", e.what())};
  }
  return core::ok();
}

}  // namespace vantrel::report
