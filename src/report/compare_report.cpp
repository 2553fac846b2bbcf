/*
 * Renders one MissionComparison in three forms: terminal text, a JSON object and an HTML page. The
 * three public functions only read the comparison and do not depend on each other; they share the
 * small formatters in the unnamed namespace, apart from the JSON one, which keeps raw numbers.
 * Differences run from A to B, so a positive figure means B is larger. Topic marks arrive already
 * decided, and the threshold constants are used here only to word the explanations. The text and
 * HTML forms scale seconds to milliseconds and shares to percent just before printing, while JSON
 * leaves them as they are.
 */
#include "report/compare_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/format.hpp"
#include "core/html.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "report/page_shell.hpp"

namespace vantrel::report {
namespace {

// Terminal escape sequences. A piece opened with a colour or bold code has to be closed with
// k_reset, or the style runs on into the text after it; paint does both.
constexpr const char* k_red = "\x1b[31m";
constexpr const char* k_green = "\x1b[32m";
constexpr const char* k_bold = "\x1b[1m";
constexpr const char* k_reset = "\x1b[0m";

// Bag names and topic names come from files: no raw control bytes on the terminal.
std::string shown(std::string_view text) { return core::escape_for_terminal(text); }

// "2024-05-01 09:05:07.040": the column heading says UTC.
std::string start_text(const std::optional<std::int64_t>& ns) {
  if (!ns) return "-";
  std::string text = core::format_utc_display(core::UtcTime::from_unix_nanos(*ns));
  // The length test comes first because size() - 4 is unsigned and would wrap on a shorter text. A
  // text without the suffix is returned as it is.
  if (text.size() > 4 && text.compare(text.size() - 4, 4, " UTC") == 0)
    text.resize(text.size() - 4);
  return text;
}

// Scales before rounding, so 0.0125 s with scale 1000 and one decimal prints "12.5". An absent
// value prints "-", which keeps its column filled.
std::string opt_fixed(const std::optional<double>& v, double scale, int decimals) {
  return v ? fmt::format("{:.{}f}", *v * scale, decimals) : "-";
}

// Both counts become signed before the subtraction, since an unsigned one would wrap when B is
// smaller: 10 and 7 give "-3". Equal counts give "+0".
std::string signed_count(std::uint64_t a, std::uint64_t b) {
  const auto d = static_cast<long long>(b) - static_cast<long long>(a);
  return fmt::format("{:+d}", d);
}

// "×1.020" where a ratio means something (both sides non-zero).
std::string ratio_text(double a, double b) {
  // A zero A would divide by zero, and a zero B would give a ratio that says nothing, so both
  // yield an empty string. The result starts with a space so callers can append it straight to a
  // difference.
  if (a == 0 || b == 0) return "";
  return fmt::format(" (×{:.3f})", b / a);
}

// B minus A, scaled and always signed: medians of 0.010 s and 0.0125 s with scale 1000 and one
// decimal give "+2.5". A value missing on either side makes the whole difference "-", not a
// comparison with zero.
std::string opt_delta(const std::optional<double>& a, const std::optional<double>& b, double scale,
                      int decimals) {
  if (!a || !b) return "-";
  return fmt::format("{:+.{}f}", (*b - *a) * scale, decimals);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    // The separator goes in only once something has been written, so "rate" and "p99" with ", "
    // become "rate, p99" with nothing before or after.
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Table cells: padded to their column's width, and always at least one space from the next cell
// (right-aligned: from the previous one), so a value wider than its column pushes the row along
// instead of running into its neighbour.
std::string left(std::string_view text, int width) {
  // The added space counts towards the width: "abc" in width 5 gives five characters, but "abcde"
  // gives six.
  return fmt::format("{:<{}}", std::string(text) + " ", width);
}
std::string right(std::string_view text, int width) {
  return fmt::format("{:>{}}", " " + std::string(text), width);
}

// Apply this after padding, not before: escape codes passed through left or right would count
// towards the width although they take no room on screen.
std::string paint(bool colour, const char* code, const std::string& text) {
  return colour ? std::string(code) + text + k_reset : text;
}

std::string heading(bool colour, const std::string& text) {
  return paint(colour, k_bold, text) + "\n";
}

// The per-topic figures under their headings; every row of that table goes through here.
std::string timing_row(std::string_view label, const std::string& count, const std::string& rate,
                       const std::string& median, const std::string& p99, const std::string& gap,
                       const std::string& late) {
  // The widths add up to 77 columns with the indent. The heading, A, B and difference rows stay
  // aligned because the widths are written only here.
  return "      " + left(label, 5) + right(count, 10) + right(rate, 12) + right(median, 12) +
         right(p99, 12) + right(gap, 11) + right(late, 9) + "\n";
}

// Periods print in milliseconds, the longest gap in seconds with three decimals, and the late
// share as a percentage, so 0.034 prints "3.4". These units must agree with the column headings
// that format_comparison_text passes to timing_row.
std::string timing_line(std::string_view label, const TopicTiming& t) {
  return timing_row(label, std::to_string(t.count), fmt::format("{:.3f}", t.rate_hz),
                    opt_fixed(t.median_period_s, 1000, 1), opt_fixed(t.p99_period_s, 1000, 1),
                    opt_fixed(t.longest_gap_s, 1, 3), fmt::format("{:.1f}", t.late_share * 100));
}

// The rate is the one relative figure in this row: 10 Hz against 12.5 Hz gives "+25.0%", and "-"
// when A's rate is zero, as there is nothing to divide by. The other columns are plain
// differences, the late share in percentage points.
std::string delta_line(const TopicTiming& a, const TopicTiming& b) {
  std::string rate = "-";
  if (a.rate_hz != 0) rate = fmt::format("{:+.1f}%", (b.rate_hz - a.rate_hz) / a.rate_hz * 100);
  return timing_row("B−A", signed_count(a.count, b.count), rate,
                    opt_delta(a.median_period_s, b.median_period_s, 1000, 1),
                    opt_delta(a.p99_period_s, b.p99_period_s, 1000, 1),
                    opt_delta(a.longest_gap_s, b.longest_gap_s, 1, 3),
                    fmt::format("{:.1f}", (b.late_share - a.late_share) * 100));
}

std::string namespace_text(const std::string& ns) { return ns.empty() ? "(all topics)" : ns; }

// An absent side gives an empty string, not "-", so the finding tables leave that side blank.
std::string side_text(const std::optional<FindingSide>& s) {
  if (!s) return "";
  return fmt::format("{} {:.2f}", analyzers::to_string(s->severity), s->score);
}

}  // namespace

// Appends the sections to one string from top to bottom. The colour flag only adds escape codes;
// the wording and layout are the same either way.
std::string format_comparison_text(const MissionComparison& c, bool colour) {
  std::string out;
  out += heading(colour, "Overview");
  // B is the last column and is left unpadded, so these lines carry no trailing blanks. With the
  // indent, A starts after 16 characters and B after 47, which the duration and count rows below
  // repeat.
  const auto pair_row = [&](std::string_view label, const std::string& a, const std::string& b) {
    out += "  " + left(label, 14) + left(a, 31) + b + "\n";
  };
  pair_row("", "A", "B");
  pair_row("Name", shown(c.a.name), shown(c.b.name));
  pair_row("Storage", c.a.storage, c.b.storage);
  pair_row("Start (UTC)", start_text(c.a.start_ns), start_text(c.b.start_ns));
  // Stays empty unless both sides have a duration. With 100 s and 102 s it becomes "+2.000 s
  // (×1.020)"; if one of them is zero, the ratio part drops out.
  std::string duration_delta;
  if (c.a.duration_s && c.b.duration_s) {
    duration_delta = fmt::format("{:+.3f} s{}", *c.b.duration_s - *c.a.duration_s,
                                 ratio_text(*c.a.duration_s, *c.b.duration_s));
  }
  const auto seconds = [](const std::optional<double>& s) {
    return s ? fmt::format("{:.3f} s", *s) : std::string("-");
  };
  out += "  " + left("Duration", 14) + left(seconds(c.a.duration_s), 31) +
         left(seconds(c.b.duration_s), 31) + "B−A " + duration_delta + "\n";
  // The difference is taken on the integers and so stays exact for large counts; only the ratio
  // goes through double.
  const auto count_row = [&](const char* label, std::uint64_t a, std::uint64_t b) {
    out += "  " + left(label, 14) + left(std::to_string(a), 31) + left(std::to_string(b), 31) +
           "B−A " + signed_count(a, b) +
           ratio_text(static_cast<double>(a), static_cast<double>(b)) + "\n";
  };
  count_row("Events", c.a.events, c.b.events);
  count_row("Messages", c.a.messages, c.b.messages);

  out += "\n";
  out += heading(colour, "Per topic");
  out += fmt::format("  Topics: A {}, B {}", namespace_text(c.namespace_a),
                     namespace_text(c.namespace_b));
  // One non-zero count is enough to print the note, which then names both sides even if one of
  // them left out nothing.
  if (c.left_out_a + c.left_out_b > 0) {
    out += fmt::format(" ({} of A and {} of B outside the namespace left out)", c.left_out_a,
                       c.left_out_b);
  }
  out += "\n";
  out += c.align_topic.empty()
             ? "  Times from each mission's first message\n"
             : fmt::format("  Times from each mission's first {} message\n", shown(c.align_topic));
  const auto marked = std::count_if(c.topics.begin(), c.topics.end(),
                                    [](const TopicComparison& t) { return !t.marks.empty(); });
  // Asked separately from the marks because a topic can differ without crossing a threshold that
  // marks it. The green line needs both tests to come out empty.
  const bool topics_differ = std::any_of(
      c.topics.begin(), c.topics.end(), [](const TopicComparison& t) { return t.difference != 0; });
  if (c.topics.empty()) {
    out += "  No topics\n";
  } else if (!topics_differ && marked == 0) {
    out += paint(colour, k_green, fmt::format("  No differences in {} topics", c.topics.size())) +
           "\n";
  } else {
    // The figures come from the threshold constants, so the legend follows when one is changed.
    // The rate and late-share constants are fractions and are multiplied by 100 for display.
    out += fmt::format(
        "  {} of {} topics marked: rate off by more than {:.0f} %, p99 period more than {:.0f}×,\n"
        "  late share over {:.0f}× the other's and {:.0f} points above it, longest gap over "
        "{:.0f}×\n"
        "  the other's and over {:.0f} s, type differs, or topic on one side only\n",
        marked, c.topics.size(), k_rate_mark_fraction * 100, k_p99_mark_factor, k_late_mark_factor,
        k_late_mark_share * 100, k_gap_mark_factor, k_gap_mark_seconds);
  }
  if (!c.topics.empty()) {
    out += timing_row("", "Count", "Rate Hz", "Median ms", "p99 ms", "Gap s", "Late %");
  }
  for (const TopicComparison& t : c.topics) {
    // The unmarked flag is two spaces, as wide as "! ", so topic names line up whether or not a
    // topic is marked.
    const std::string flag = t.marks.empty() ? "  " : paint(colour, k_red, "! ");
    // For a topic on one side only, this picks the side that has a type. Both types are printed
    // only when both are known and unequal, so a shared type appears once.
    std::string type = shown(t.type_a.empty() ? t.type_b : t.type_a);
    if (!t.type_a.empty() && !t.type_b.empty() && t.type_a != t.type_b) {
      type = shown(t.type_a) + " / " + shown(t.type_b);
    }
    std::string line = flag + shown(t.name) + "  " + type;
    if (!t.marks.empty()) line += "  " + paint(colour, k_red, "[" + join(t.marks, ", ") + "]");
    out += line + "\n";
    // A topic on one side gets a single figures line and no difference line; one on both sides
    // gets three.
    if (t.a) out += timing_line("A", *t.a);
    if (t.b) out += timing_line("B", *t.b);
    if (t.a && t.b) out += delta_line(*t.a, *t.b);
  }

  out += "\n";
  out += heading(colour, "Per sensor (events)");
  if (c.sensors.empty()) {
    out += "  No sensor events\n";
  } else {
    const auto sensor_row = [&](std::string_view sensor, const std::string& a, const std::string& b,
                                const std::string& delta) {
      out += "  " + left(sensor, 12) + right(a, 12) + right(b, 12) + right(delta, 12) + "\n";
    };
    sensor_row("Sensor", "A", "B", "B−A");
    for (const SensorComparison& s : c.sensors) {
      sensor_row(s.sensor, std::to_string(s.a), std::to_string(s.b), signed_count(s.a, s.b));
    }
    // Reached only with at least one sensor. On an empty list all_of would be true and print "No
    // differences" beneath "No sensor events".
    if (std::all_of(c.sensors.begin(), c.sensors.end(),
                    [](const SensorComparison& s) { return s.a == s.b; })) {
      out += paint(colour, k_green, "  No differences") + "\n";
    }
  }

  // Absent findings drop the whole section. A present but empty list still prints it, with each
  // group counted as 0.
  if (c.findings) {
    out += "\n";
    out += heading(colour, "Gap findings");
    const auto finding_row = [](std::string_view title, const std::string& a,
                                const std::string& b) {
      std::string line = "    " + left(title, 58) + left(a, 18) + b;
      // Removes the padding left behind when B is empty. On a line of blanks alone,
      // find_last_not_of returns npos, and npos + 1 wraps to 0, which erases the line's whole
      // content.
      line.erase(line.find_last_not_of(' ') + 1);
      return line + "\n";
    };
    out += finding_row("Finding", "A", "B");
    // The rows are collected before printing because the group title states their number. The
    // pointers refer into c.findings, which does not change during the call, and keep its order.
    const auto group = [&](const char* title, auto keep) {
      std::vector<const FindingComparison*> rows;
      for (const FindingComparison& f : *c.findings) {
        if (keep(f)) rows.push_back(&f);
      }
      out += fmt::format("  {} ({})\n", title, rows.size());
      for (const FindingComparison* f : rows) {
        out += finding_row(shown(f->key), side_text(f->a), side_text(f->b));
      }
    };
    group("Only in A", [](const FindingComparison& f) { return f.a && !f.b; });
    group("Only in B", [](const FindingComparison& f) { return !f.a && f.b; });
    group("In both (A, B)", [](const FindingComparison& f) { return f.a && f.b; });
    // An empty findings list also passes this test, so it prints three empty groups followed by
    // "No differences".
    if (std::all_of(c.findings->begin(), c.findings->end(),
                    [](const FindingComparison& f) { return f.a && f.b; })) {
      out += paint(colour, k_green, "  No differences") + "\n";
    }
  }
  return out;
}

// Builds the machine-readable form. Values keep their stored units: periods in seconds and the
// late share as a fraction, so what the text shows as 3.4 is 0.034 here. Missing values become
// null instead of being dropped, and ordered_json keeps the keys in the order they are added.
nlohmann::ordered_json comparison_json(const MissionComparison& c) {
  using nlohmann::ordered_json;
  const auto opt = [](const std::optional<double>& v) -> ordered_json {
    return v ? ordered_json(*v) : ordered_json(nullptr);
  };
  const auto time = [](const std::optional<std::int64_t>& ns) -> ordered_json {
    if (!ns) return nullptr;
    return core::format_rfc3339(core::UtcTime::from_unix_nanos(*ns));
  };
  const auto overview = [&](const MissionOverview& m) {
    return ordered_json{{"name", m.name},
                        {"storage", m.storage},
                        {"start", time(m.start_ns)},
                        {"duration_seconds", opt(m.duration_s)},
                        {"events", m.events},
                        {"messages", m.messages}};
  };
  // Follows the same zero rule as ratio_text, with null in place of the empty string.
  const auto ratio = [](double a, double b) -> ordered_json {
    if (a == 0 || b == 0) return nullptr;
    return b / a;
  };
  // Converts to signed first for the same reason as signed_count, but returns a number for the
  // JSON.
  const auto count_delta = [](std::uint64_t a, std::uint64_t b) {
    return static_cast<long long>(b) - static_cast<long long>(a);
  };
  ordered_json difference = ordered_json::object();
  if (c.a.duration_s && c.b.duration_s) {
    difference["duration_seconds"] = *c.b.duration_s - *c.a.duration_s;
    difference["duration_ratio"] = ratio(*c.a.duration_s, *c.b.duration_s);
  } else {
    // Both keys are written even without a duration, so a reader finds the same set of keys in
    // each comparison.
    difference["duration_seconds"] = nullptr;
    difference["duration_ratio"] = nullptr;
  }
  difference["events"] = count_delta(c.a.events, c.b.events);
  difference["events_ratio"] =
      ratio(static_cast<double>(c.a.events), static_cast<double>(c.b.events));
  difference["messages"] = count_delta(c.a.messages, c.b.messages);
  difference["messages_ratio"] =
      ratio(static_cast<double>(c.a.messages), static_cast<double>(c.b.messages));

  // A side that lacks the topic becomes null as a whole, which tells it apart from a side that has
  // the topic but too little data for some of its figures.
  const auto timing = [&](const std::optional<TopicTiming>& t) -> ordered_json {
    if (!t) return nullptr;
    return ordered_json{{"count", t->count},
                        {"rate_hz", t->rate_hz},
                        {"median_period_seconds", opt(t->median_period_s)},
                        {"p99_period_seconds", opt(t->p99_period_s)},
                        {"longest_gap_seconds", opt(t->longest_gap_s)},
                        {"late_share", t->late_share},
                        {"first_message_seconds", opt(t->first_s)}};
  };
  ordered_json topics = ordered_json::array();
  for (const TopicComparison& t : c.topics) {
    topics.push_back(
        ordered_json{{"topic", t.name},
                     {"type_a", t.type_a.empty() ? ordered_json(nullptr) : ordered_json(t.type_a)},
                     {"type_b", t.type_b.empty() ? ordered_json(nullptr) : ordered_json(t.type_b)},
                     {"a", timing(t.a)},
                     {"b", timing(t.b)},
                     {"difference", t.difference},
                     {"marks", t.marks}});
  }
  ordered_json sensors = ordered_json::array();
  for (const SensorComparison& s : c.sensors) {
    // Each inner list has two items and starts with a string, so the library builds an object from
    // them and not an array of arrays.
    sensors.push_back(
        {{"sensor", s.sensor}, {"a", s.a}, {"b", s.b}, {"difference", count_delta(s.a, s.b)}});
  }
  ordered_json out{
      {"a", overview(c.a)},
      {"b", overview(c.b)},
      {"difference", difference},
      {"namespace_a", c.namespace_a},
      {"namespace_b", c.namespace_b},
      {"align_topic", c.align_topic.empty() ? ordered_json(nullptr) : ordered_json(c.align_topic)},
      {"origin_a", time(c.origin_a_ns)},
      {"origin_b", time(c.origin_b_ns)},
      {"topics", topics},
      {"sensors", sensors},
  };
  if (c.findings) {
    const auto side = [](const std::optional<FindingSide>& s) -> ordered_json {
      if (!s) return nullptr;
      return ordered_json{{"finding_type", s->title},
                          {"severity", analyzers::to_string(s->severity)},
                          {"reality_gap_score", s->score}};
    };
    // The groups are created up front so that one without findings appears as an empty array.
    ordered_json groups{{"only_in_a", ordered_json::array()},
                        {"only_in_b", ordered_json::array()},
                        {"in_both", ordered_json::array()}};
    for (const FindingComparison& f : *c.findings) {
      // Presence on both sides is tested first, so the later branches deal with findings that are
      // not shared: one with only A set goes to "only_in_a".
      const char* group = f.a && f.b ? "in_both" : f.a ? "only_in_a" : "only_in_b";
      groups[group].push_back(ordered_json{{"title", f.key}, {"a", side(f.a)}, {"b", side(f.b)}});
    }
    out["findings"] = groups;
  } else {
    out["findings"] = nullptr;
  }
  out["has_differences"] = c.has_differences();
  return out;
}

namespace {

// "12.5 s" of a side's finding, with its robot: "robot1 at 12.5 s".
std::string finding_place(const std::optional<FindingSide>& s) {
  if (!s) return "";
  std::string text = s->robot;
  // A time that is not finite is treated like a missing one, leaving just the robot, or nothing
  // when that is empty too.
  if (s->time && std::isfinite(*s->time)) {
    text += (text.empty() ? "at " : " at ") + core::format_duration(*s->time);
  }
  return text;
}

// The per-topic rates of A and B as bars on a logarithmic axis, so a topic at 0.1 Hz shows
// beside one at 1000 Hz.
std::string rates_svg(const MissionComparison& c) {
  using core::html_escape;
  // Zero stands for "no rate seen yet", which works because only rates above zero are let in. The
  // same filter keeps zero away from log10.
  double lo = 0, hi = 0;
  for (const TopicComparison& t : c.topics) {
    for (const auto* side : {&t.a, &t.b}) {
      if (*side && (*side)->rate_hz > 0) {
        lo = lo == 0 ? (*side)->rate_hz : std::min(lo, (*side)->rate_hz);
        hi = std::max(hi, (*side)->rate_hz);
      }
    }
  }
  if (hi <= 0) return "<p>No topic has a rate.</p>\n";
  // The axis covers whole powers of ten. Rates from 0.5 to 30 Hz give -1 and 2, so it runs from
  // 0.1 to 100 over three decades. When each rate is exactly 10 Hz both ends are 1, and the
  // minimum of one decade prevents a division by zero in x_of.
  const double decade_lo = std::floor(std::log10(lo)), decade_hi = std::ceil(std::log10(hi));
  const double decades = std::max(1.0, decade_hi - decade_lo);
  // A row of 30 px holds two 12 px bars, at offsets 2 and 15, ending at 27. The space above k_top
  // is for the colour key and the axis labels.
  constexpr int k_label_px = 230, k_bar_px = 440, k_row_px = 30, k_top = 36;
  // Three topics give 3 × 30 + 36 + 8 = 134.
  const int height = static_cast<int>(c.topics.size()) * k_row_px + k_top + 8;
  // Maps a positive rate to a horizontal position. On an axis from 0.1 to 100, 10 Hz lies two of
  // three decades along: 230 + 2 / 3 × 440, about 523.
  const auto x_of = [&](double rate) {
    return k_label_px + (std::log10(rate) - decade_lo) / decades * k_bar_px;
  };
  // The extra 80 units of width leave room for the figure printed to the right of a full-length
  // bar.
  std::string h = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\" role=\"img\" "
      "aria-label=\"Per-topic rates of A and B on a logarithmic axis\">\n",
      k_label_px + k_bar_px + 80, height);
  h += "<rect class=\"bar-a\" x=\"0\" y=\"2\" width=\"10\" height=\"10\"/><text x=\"14\" "
       "y=\"11\">A</text><rect class=\"bar-b\" x=\"40\" y=\"2\" width=\"10\" height=\"10\"/>"
       "<text x=\"54\" y=\"11\">B</text><text x=\"90\" y=\"11\">messages per second, "
       "logarithmic</text>\n";
  // Draws a line at both ends of the axis as well as between, so three decades get four. The end
  // is decade_lo + decades, not decade_hi, because decades may have been raised to 1.
  for (double d = decade_lo; d <= decade_lo + decades; ++d) {
    const double x = x_of(std::pow(10.0, d));
    h += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" class=\"grid\"/><text "
        "x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">{4}</text>\n",
        x, k_top - 4, height - 4, k_top - 8, core::format_significant(std::pow(10.0, d)));
  }
  int y = k_top;
  for (const TopicComparison& t : c.topics) {
    h += fmt::format("<text x=\"0\" y=\"{}\">{}</text>\n", y + 16, html_escape(t.name));
    const auto bar = [&](const char* cls, const char* side,
                         const std::optional<TopicTiming>& timing, int dy) {
      // Written as a negated comparison so that NaN is skipped along with zero. The row keeps its
      // height and topic name even with no bar in it.
      if (!timing || !(timing->rate_hz > 0)) return;
      // A rate exactly at the left end of the axis would have width 0; the minimum of 1 keeps it
      // visible.
      const double width = std::max(1.0, x_of(timing->rate_hz) - k_label_px);
      h += fmt::format(
          "<rect class=\"{}\" x=\"{}\" y=\"{}\" width=\"{:.1f}\" height=\"12\"><title>{}: {}"
          "</title></rect><text x=\"{:.1f}\" y=\"{}\">{}</text>\n",
          cls, k_label_px, y + dy, width, side, core::format_rate(timing->rate_hz),
          k_label_px + width + 4, y + dy + 10, core::format_rate(timing->rate_hz));
    };
    bar("bar-a", "A", t.a, 2);
    bar("bar-b", "B", t.b, 15);
    y += k_row_px;
  }
  return h + "</svg>\n";
}

// The bar and grid class names must match those written by rates_svg, and the marked, mark and
// delta ones belong to the tables. The var() colours are not defined in this block, so the
// surrounding page has to supply them.
constexpr std::string_view k_compare_style = R"(
tr.marked td:first-child { box-shadow: inset 4px 0 0 var(--critical); }
.mark { color: var(--critical); font-weight: 700; }
.bar-a { fill: #1f5fbf; } .bar-b { fill: #b54708; }
.rates svg { width: 100%; max-width: 760px; height: auto; }
.rates text { font-size: 11px; fill: var(--ink); }
.rates .grid { stroke: #d5dbe3; }
td.delta { color: var(--muted); }
)";

}  // namespace

// Fills a PageShell with title, fields, summary and sections, each section's HTML being built as a
// string, and renders it at the end. The differences use the same helpers as the text form, so the
// two agree on signs, ratios and dashes.
std::string format_comparison_html(const MissionComparison& c) {
  using core::html_escape;
  PageShell page;
  page.title = "Mission comparison";
  page.icon = "compare";
  page.fields = {{"A", c.a.name, true}, {"B", c.b.name, true}};
  if (c.a.duration_s && c.b.duration_s) {
    page.fields.push_back({"Duration", core::format_duration(*c.a.duration_s) + " against " +
                                           core::format_duration(*c.b.duration_s)});
  }
  page.fields.push_back(
      {"Topics", "A " + namespace_text(c.namespace_a) + ", B " + namespace_text(c.namespace_b)});
  // cell and num escape their argument, so callers must pass plain text: markup would show
  // literally, and text escaped beforehand would be escaped twice.
  const auto cell = [](const std::string& text) { return "<td>" + html_escape(text) + "</td>"; };
  const auto num = [](const std::string& text) {
    return "<td class=\"num\">" + html_escape(text) + "</td>";
  };
  const auto marked = std::count_if(c.topics.begin(), c.topics.end(),
                                    [](const TopicComparison& t) { return !t.marks.empty(); });
  page.style = k_compare_style;
  // The class, icon and wording follow has_differences(), while the number counts only marked
  // topics.
  page.summary_html = fmt::format(
      "<div class=\"verdict{}\">{}{}</div>\n", c.has_differences() ? " warn" : "",
      page_icon(c.has_differences() ? "warning" : "check"),
      c.has_differences() ? fmt::format("{} of {} topics marked", marked, c.topics.size())
                          : std::string("No differences"));

  std::string o =
      "<div class=\"table-wrap\"><table>\n<tr><th></th><th>A</th><th>B</th>"
      "<th>B − A</th></tr>\n";
  o += "<tr><td>Name</td>" + cell(c.a.name) + cell(c.b.name) + "<td></td></tr>\n";
  o += "<tr><td>Storage</td>" + cell(c.a.storage) + cell(c.b.storage) + "<td></td></tr>\n";
  o += "<tr><td>Start (UTC)</td>" + cell(start_text(c.a.start_ns)) +
       cell(start_text(c.b.start_ns)) + "<td></td></tr>\n";
  std::string duration_delta;
  if (c.a.duration_s && c.b.duration_s) {
    duration_delta = fmt::format("{:+.3f} s{}", *c.b.duration_s - *c.a.duration_s,
                                 ratio_text(*c.a.duration_s, *c.b.duration_s));
  }
  o += "<tr><td>Duration (s)</td>" + num(opt_fixed(c.a.duration_s, 1, 3)) +
       num(opt_fixed(c.b.duration_s, 1, 3)) + num(duration_delta) + "</tr>\n";
  // The labels are fixed text and the counts plain integers, so they are inserted directly; the
  // difference goes through num.
  for (const auto& [label, a, b] : {std::tuple{"Events", c.a.events, c.b.events},
                                    std::tuple{"Messages", c.a.messages, c.b.messages}}) {
    o += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>{}</tr>\n", label, a, b,
        num(signed_count(a, b) + ratio_text(static_cast<double>(a), static_cast<double>(b))));
  }
  o += "</table></div>\n";
  page.sections.push_back({"overview", "Overview", o});

  std::string t_html = "<p>Topics: A " + html_escape(namespace_text(c.namespace_a)) + ", B " +
                       html_escape(namespace_text(c.namespace_b));
  if (c.left_out_a + c.left_out_b > 0) {
    t_html += fmt::format(" ({} of A and {} of B outside the namespace left out)", c.left_out_a,
                          c.left_out_b);
  }
  t_html += ". " +
            html_escape(c.align_topic.empty()
                            ? std::string("Times from each mission's first message.")
                            : "Times from each mission's first " + c.align_topic + " message.") +
            "</p>\n";
  t_html += fmt::format(
      "<p class=\"legend-key\">Marks: <strong>rate</strong> off by more than {:.0f} %; "
      "<strong>p99</strong> period more than {:.0f}× the other's; <strong>late</strong> share "
      "over {:.0f}× the other's and {:.0f} points above it; <strong>gap</strong>: longest gap over "
      "{:.0f}× the other's and over {:.0f} s; <strong>type</strong> differs; <strong>only in "
      "A/B</strong>: topic on one side only. B − A rows give each figure's difference.</p>\n",
      k_rate_mark_fraction * 100, k_p99_mark_factor, k_late_mark_factor, k_late_mark_share * 100,
      k_gap_mark_factor, k_gap_mark_seconds);
  t_html +=
      "<div class=\"table-wrap\"><table>\n<tr><th>Topic</th><th>Side</th>"
      "<th class=\"num\">Count</th><th class=\"num\">Rate</th><th class=\"num\">Median "
      "period (ms)</th><th class=\"num\">p99 period (ms)</th><th class=\"num\">Longest gap "
      "(s)</th><th class=\"num\">Late (%)</th><th>Marks</th></tr>\n";
  for (const TopicComparison& t : c.topics) {
    const std::string row_class = t.marks.empty() ? "" : " class=\"marked\"";
    std::string type = t.type_a.empty() ? t.type_b : t.type_a;
    if (!t.type_a.empty() && !t.type_b.empty() && t.type_a != t.type_b) {
      type = t.type_a + " / " + t.type_b;
    }
    // The topic cell spans the A and B rows, plus the difference row when both sides exist. A
    // missing side still gets its own row, so the span is 2 and not 1. Built by hand because it
    // contains markup, with the name and type escaped separately.
    const std::string name_cell = "<td rowspan=\"" + std::to_string(t.a && t.b ? 3 : 2) + "\">" +
                                  html_escape(t.name) + "<br><small>" + html_escape(type) +
                                  "</small></td>";
    // Only the first row writes the topic and marks cells. Their rowspan covers the rows below,
    // and repeating them there would push the other columns sideways.
    const auto side_row = [&](const char* side, const std::optional<TopicTiming>& timing,
                              bool first) {
      t_html += "<tr" + row_class + ">" + (first ? name_cell : "") + cell(side);
      if (timing) {
        t_html += num(std::to_string(timing->count)) + num(core::format_rate(timing->rate_hz)) +
                  num(opt_fixed(timing->median_period_s, 1000, 1)) +
                  num(opt_fixed(timing->p99_period_s, 1000, 1)) +
                  num(opt_fixed(timing->longest_gap_s, 1, 3)) +
                  num(fmt::format("{:.1f}", timing->late_share * 100));
      } else {
        // Spans the six figure columns: count, rate, median, p99, gap and late share. Adding a
        // figure column means changing this number too.
        t_html += "<td colspan=\"6\">missing</td>";
      }
      t_html += first ? "<td class=\"mark\" rowspan=\"" + std::to_string(t.a && t.b ? 3 : 2) +
                            "\">" + html_escape(join(t.marks, ", ")) + "</td></tr>\n"
                      : "</tr>\n";
    };
    side_row("A", t.a, true);
    side_row("B", t.b, false);
    // This condition must match the one that chose a rowspan of 3, or the spanning cells would
    // cover too many or too few rows.
    if (t.a && t.b) {
      const TopicTiming& a = *t.a;
      const TopicTiming& b = *t.b;
      std::string rate = "-";
      if (a.rate_hz != 0) rate = fmt::format("{:+.1f}%", (b.rate_hz - a.rate_hz) / a.rate_hz * 100);
      t_html += "<tr" + row_class + ">" + cell("B − A") + num(signed_count(a.count, b.count)) +
                num(rate) + num(opt_delta(a.median_period_s, b.median_period_s, 1000, 1)) +
                num(opt_delta(a.p99_period_s, b.p99_period_s, 1000, 1)) +
                num(opt_delta(a.longest_gap_s, b.longest_gap_s, 1, 3)) +
                num(fmt::format("{:+.1f}", (b.late_share - a.late_share) * 100)) + "</tr>\n";
    }
  }
  t_html += "</table></div>\n";
  page.sections.push_back({"topics", "Per topic", t_html});
  // rates_svg returns a plain paragraph when no topic has a positive rate, so the section is
  // present in either case.
  page.sections.push_back(
      {"rates", "Rates, A against B", "<div class=\"rates\">" + rates_svg(c) + "</div>"});

  std::string s_html =
      "<div class=\"table-wrap\"><table>\n<tr><th>Sensor</th><th class=\"num\">A"
      "</th><th class=\"num\">B</th><th class=\"num\">B − A</th></tr>\n";
  // Without sensor events the table keeps just its heading row.
  for (const SensorComparison& s : c.sensors) {
    s_html += "<tr>" + cell(s.sensor) + num(std::to_string(s.a)) + num(std::to_string(s.b)) +
              num(signed_count(s.a, s.b)) + "</tr>\n";
  }
  s_html += "</table></div>\n";
  page.sections.push_back({"sensors", "Per sensor (events)", s_html});

  // Unlike the text form, this is one table in the comparison's own order, with the "Found in"
  // column taking the place of the three groups. No section is added when findings are absent.
  if (c.findings) {
    std::string f_html =
        "<div class=\"table-wrap\"><table>\n<tr><th>Finding</th><th>Found in</th><th>A: severity, "
        "gap score</th><th>A: robot, time</th><th>B: severity, gap score</th><th>B: robot, "
        "time</th></tr>\n";
    for (const FindingComparison& f : *c.findings) {
      const char* where = f.a && f.b ? "both" : f.a ? "A only" : "B only";
      f_html += "<tr>" + cell(f.key) + cell(where) + cell(side_text(f.a)) +
                cell(finding_place(f.a)) + cell(side_text(f.b)) + cell(finding_place(f.b)) +
                "</tr>\n";
    }
    f_html += "</table></div>\n";
    page.sections.push_back({"findings", "Gap findings", f_html});
  }
  return render_page(page);
}

}  // namespace vantrel::report
