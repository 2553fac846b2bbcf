/*
 * Prints the messages of a bag to standard output, one line each, as JSON or as text.
 * run_cat_command first summarizes the bag and uses that to fix the time origin, the time window
 * and, for each topic, whether it is shown. It then reads the bag's files through three callbacks
 * that work on shared local state: on_file and on_topic map each file's own topic numbers to
 * CatTopic entries, and on_message filters, formats and writes. Because of that map, a file's
 * topics have to be announced before its messages.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/topic_kind.hpp"
#include "cli/commands.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/mission_filter.hpp"
#include "core/time_parse.hpp"
#include "core/topic_pattern.hpp"
#include "report/message_json.hpp"

namespace vantrel::cli {

namespace {

// One topic of the bag as every line about it shows it; the JSON pieces are made once.
struct CatTopic {
  std::string name, type;
  std::string robot;
  std::optional<core::EventKind> kind;
  // The verdict of the sensor, topic and robot filters together, settled before reading so that
  // on_message only tests a flag.
  bool shown = false;
  std::string json_prefix;  // `"topic":…,"type":…,"robot":…,"kind":…`
  // Decoding, made at the first message: the definitions and the type's schema among them.
  bool decoder_ready = false;
  // Keeps alive the definition set that schema points into, so the two belong together.
  std::shared_ptr<const bag::msg_definitions::DefinitionSet> definitions;
  const bag::msg_definitions::MessageSpec* schema = nullptr;
  // Counted only when decoding, and only for messages that pass the filters.
  std::size_t messages = 0, failures = 0;
};

std::string json_string(std::string_view text) {
  return core::write_json(nlohmann::ordered_json(std::string(text)), core::JsonLayout::Compact,
                          core::JsonFloats::F64);
}

// Seconds with nanosecond digits, trailing zeros dropped: "93.604", "0.0".
std::string offset_text(std::int64_t ns) {
  const char* sign = ns < 0 ? "-" : "";
  // Negating the smallest int64 would overflow, so 1 is added before negating and again afterwards
  // as unsigned. For -1500000000 the magnitude is 1500000000 and the result "-1.5".
  const std::uint64_t magnitude =
      ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  std::string fraction = fmt::format("{:09d}", magnitude % 1'000'000'000ULL);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}{}.{}", sign, magnitude / 1'000'000'000ULL, fraction);
}

// Bounds in Unix nanoseconds, both inclusive; a missing one leaves that side open.
struct Window {
  std::optional<std::int64_t> start, end;
};

core::Result<Window> window_of(const args::Cat& options, const bag::BagSummary& summary) {
  Window w;
  if (!options.start_time && !options.end_time) return w;
  if (!summary.start_ns || !summary.end_ns) return w;  // no message: nothing to bound
  const core::UtcTime first{*summary.start_ns}, last{*summary.end_ns};
  std::optional<core::UtcTime> from, to;
  for (auto [text, out] : {std::pair{&options.start_time, &from}, std::pair{&options.end_time, &to}}) {
    if (!*text) continue;
    auto point = core::parse_time_point(**text);
    if (!point) return core::Error{point.error().text, 2};
    *out = core::resolve_time_point(point.value(), first);
  }
  // Both ends are checked together against the recording's first and last message. A refused
  // window, like an unreadable time, carries 2, the status of a usage error.
  if (auto s = core::check_time_window(from, to, first, last); !s) {
    return core::Error{s.error().text, 2};
  }
  if (from) w.start = from->unix_ns;
  if (to) w.end = to->unix_ns;
  return w;
}

}  // namespace

core::Status run_cat_command(const args::Cat& options) {
  auto log = core::logging::logger("vantrel::cli");
  std::optional<std::vector<core::EventKind>> sensors;
  if (options.sensor) {
    auto kinds = core::sensor_kinds_named(parse_sensor_filter(*options.sensor));
    if (!kinds) return core::Error{kinds.error().text, 2};
    sensors = std::move(kinds.value());
  }
  // The summary gives the clock's start (the first message of any topic) and every topic, so
  // that robots are told from the whole topic list; its damage warnings are left to the reading
  // that follows, which repeats them.
  std::ostringstream summary_warnings;
  auto summary = bag::summarize_bag(
      options.bag_file, bag::LoadOptions{.warnings = &summary_warnings, .strict = options.strict});
  if (!summary) return summary.error();
  auto window = window_of(options, summary.value());
  if (!window) return window.error();
  const std::int64_t origin = summary.value().start_ns.value_or(0);

  std::vector<CatTopic> topics;
  std::unordered_map<std::string, std::size_t> index_of;
  {
    // Filled in the summary's order, so robots[i] belongs to topic i.
    std::vector<bag::decode::TopicInfo> infos;
    for (const auto& t : summary.value().topics) infos.push_back({t.name, t.type});
    const auto robots = bag::decode::robot_ids_for(infos);
    for (std::size_t i = 0; i < summary.value().topics.size(); ++i) {
      const auto& t = summary.value().topics[i];
      CatTopic c;
      c.name = t.name;
      c.type = t.type;
      c.robot = robots[i];
      c.kind = bag::classify_topic(t.name, t.type);
      const bool by_sensor = sensors && c.kind &&
                             std::find(sensors->begin(), sensors->end(), *c.kind) != sensors->end();
      const bool by_topic = !options.topics.empty() && core::topic_matches_any(options.topics, c.name);
      // Sensor and topic filters add up, while the robot filter below cuts down: a camera sensor
      // filter with topic /scan shows the camera topics and /scan, then only those of the chosen
      // robot.
      c.shown = (!sensors && options.topics.empty()) || by_sensor || by_topic;
      if (options.robot && c.robot != *options.robot) c.shown = false;
      c.json_prefix = fmt::format(
          R"("topic":{},"type":{},"robot":{},"kind":{})", json_string(c.name), json_string(c.type),
          json_string(c.robot),
          c.kind ? json_string(core::event_type_name(*c.kind)) : std::string("null"));
      index_of.emplace(c.name, topics.size());
      topics.push_back(std::move(c));
    }
  }
  // Ends with success, since an empty selection isn't an error here, and the messages are not
  // read.
  if (std::none_of(topics.begin(), topics.end(), [](const CatTopic& t) { return t.shown; })) {
    log.warn("No topic matches the filters in {}", options.bag_file);
    return core::ok();
  }

  auto layout = bag::read_layout(options.bag_file);
  if (!layout) return layout.error();
  bag::decode::BagDefinitions definitions;
  std::vector<std::size_t> file_topics;  // this file's topic index → `topics`
  const bool text = options.format == "text";
  std::string line;
  bool output_closed = false;

  bag::MessageHandler handler;
  handler.with_payload = options.decode;
  handler.strict = options.strict;
  handler.on_file = [&](const bag::DataFile&) {
    file_topics.clear();
    return core::ok();
  };
  handler.on_topic = [&](const bag::BagTopic& t) {
    if (!t.definition.empty()) {
      // try_emplace keeps the first definition seen for a type, across all files.
      definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
    }
    const auto it = index_of.find(t.name);
    // One entry is pushed per topic, even an unknown one, or later numbers would shift.
    // topics.size() marks the unknown, and on_message skips it.
    file_topics.push_back(it == index_of.end() ? topics.size() : it->second);
    return core::ok();
  };
  handler.on_message = [&](std::size_t file_topic, std::int64_t time,
                           std::string_view payload) -> core::Status {
    if (file_topic >= file_topics.size() || file_topics[file_topic] >= topics.size()) {
      return core::ok();
    }
    CatTopic& t = topics[file_topics[file_topic]];
    if (!t.shown) return core::ok();
    if (window.value().start && time < *window.value().start) return core::ok();
    if (window.value().end && time > *window.value().end) return core::ok();
    const std::string offset = offset_text(time - origin);
    if (text) {
      line = fmt::format("+{} s  {}  {}  {}", offset,
                         core::format_utc_display(core::UtcTime::from_unix_nanos(time)), t.name,
                         t.type);
    } else {
      // Doubled braces are fmt's escape for a literal one. The object stays open for the decoded
      // data and is closed below.
      line = fmt::format(R"({{"time_ns":{},"offset_s":{},{})", time, offset, t.json_prefix);
    }
    if (options.decode) {
      // Looked up at the topic's first shown message. The flag is set first, so a missing
      // definition isn't searched for again.
      if (!t.decoder_ready) {
        t.decoder_ready = true;
        t.definitions = bag::decode::definitions_for(t.type, definitions);
        if (t.definitions) {
          t.schema = t.definitions->find(bag::msg_definitions::normalize_type_name(t.type));
        }
      }
      ++t.messages;
      // Stays null when decoding fails, so the JSON line is still valid and decode_error gives the
      // reason.
      std::string data = "null";
      std::string problem;
      if (t.schema == nullptr) {
        problem = "no message definition for " + t.type;
      } else {
        auto decoded = bag::decode::decode_message(
            *t.schema, std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
        if (decoded) {
          data = core::write_json(report::decoded_message_json(decoded.value(), options.bytes),
                                  core::JsonLayout::Compact, core::JsonFloats::F64);
        } else {
          problem = decoded.error().text;
        }
      }
      if (!problem.empty()) ++t.failures;
      if (text) {
        line += "  " + (problem.empty() ? data : "(" + problem + ")");
      } else {
        line += R"(,"data":)" + data;
        if (!problem.empty()) line += R"(,"decode_error":)" + json_string(problem);
      }
    }
    if (!text) line += '}';
    line += '\n';
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (!std::cout) {
      // A reader that closed the pipe has seen enough; a full disk is reported on the way out.
      output_closed = true;
      return core::Error{"standard output closed"};
    }
    return core::ok();
  };
  const auto read = bag::read_messages(layout.value(), handler);
  // Tested before the read's own error: on_message returned an error just to stop reading, and a
  // closed output counts as success here.
  if (output_closed) return core::ok();
  if (!read) return bag::parse_error(read.error().text);
  // Goes to standard error, so that these notes don't mix with the message lines. Failed decoding
  // doesn't change the status.
  for (const CatTopic& t : topics) {
    if (t.failures > 0) {
      std::cerr << fmt::format("⚠️  {} of {} messages on {} could not be decoded\n", t.failures,
                               t.messages, t.name);
    }
  }
  return core::ok();
}

}  // namespace vantrel::cli
