#include "report/compare_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/html.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace vantrel::report {
namespace {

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
  if (text.size() > 4 && text.compare(text.size() - 4, 4, " UTC") == 0)
    text.resize(text.size() - 4);
  return text;
}

std::string opt_fixed(const std::optional<double>& v, double scale, int decimals) {
  return v ? fmt::format("{:.{}f}", *v * scale, decimals) : "-";
}

std::string signed_count(std::uint64_t a, std::uint64_t b) {
  const auto d = static_cast<long long>(b) - static_cast<long long>(a);
  return fmt::format("{:+d}", d);
}

// "×1.020" where a ratio means something (both sides non-zero).
std::string ratio_text(double a, double b) {
  if (a == 0 || b == 0) return "";
  return fmt::format(" (×{:.3f})", b / a);
}

std::string opt_delta(const std::optional<double>& a, const std::optional<double>& b, double scale,
                      int decimals) {
  if (!a || !b) return "-";
  return fmt::format("{:+.{}f}", (*b - *a) * scale, decimals);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Table cells: padded to their column's width, and always at least one space from the next cell
// (right-aligned: from the previous one), so a value wider than its column pushes the row along
// instead of running into its neighbour.
std::string left(std::string_view text, int width) {
  return fmt::format("{:<{}}", std::string(text) + " ", width);
}
std::string right(std::string_view text, int width) {
  return fmt::format("{:>{}}", " " + std::string(text), width);
}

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
  return "      " + left(label, 5) + right(count, 10) + right(rate, 12) + right(median, 12) +
         right(p99, 12) + right(gap, 11) + right(late, 9) + "\n";
}

std::string timing_line(std::string_view label, const TopicTiming& t) {
  return timing_row(label, std::to_string(t.count), fmt::format("{:.3f}", t.rate_hz),
                    opt_fixed(t.median_period_s, 1000, 1), opt_fixed(t.p99_period_s, 1000, 1),
                    opt_fixed(t.longest_gap_s, 1, 3), fmt::format("{:.1f}", t.late_share * 100));
}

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

std::string side_text(const std::optional<FindingSide>& s) {
  if (!s) return "";
  return fmt::format("{} {:.2f}", analyzers::to_string(s->severity), s->score);
}

}  // namespace

std::string format_comparison_text(const MissionComparison& c, bool colour) {
  std::string out;
  out += heading(colour, "Overview");
  const auto pair_row = [&](std::string_view label, const std::string& a, const std::string& b) {
    out += "  " + left(label, 14) + left(a, 31) + b + "\n";
  };
  pair_row("", "A", "B");
  pair_row("Name", shown(c.a.name), shown(c.b.name));
  pair_row("Storage", c.a.storage, c.b.storage);
  pair_row("Start (UTC)", start_text(c.a.start_ns), start_text(c.b.start_ns));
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
  const bool topics_differ = std::any_of(
      c.topics.begin(), c.topics.end(), [](const TopicComparison& t) { return t.difference != 0; });
  if (c.topics.empty()) {
    out += "  No topics\n";
  } else if (!topics_differ && marked == 0) {
    out += paint(colour, k_green, fmt::format("  No differences in {} topics", c.topics.size())) +
           "\n";
  } else {
    out += fmt::format(
        "  {} of {} topics marked: rate off by more than {:.0f} %, p99 period more than {:.0f}×,\n"
        "  late shares {:.1f} points apart, type differs, or topic on one side only\n",
        marked, c.topics.size(), k_rate_mark_fraction * 100, k_p99_mark_factor,
        k_late_mark_share * 100);
  }
  if (!c.topics.empty()) {
    out += timing_row("", "Count", "Rate Hz", "Median ms", "p99 ms", "Gap s", "Late %");
  }
  for (const TopicComparison& t : c.topics) {
    const std::string flag = t.marks.empty() ? "  " : paint(colour, k_red, "! ");
    std::string type = shown(t.type_a.empty() ? t.type_b : t.type_a);
    if (!t.type_a.empty() && !t.type_b.empty() && t.type_a != t.type_b) {
      type = shown(t.type_a) + " / " + shown(t.type_b);
    }
    std::string line = flag + shown(t.name) + "  " + type;
    if (!t.marks.empty()) line += "  " + paint(colour, k_red, "[" + join(t.marks, ", ") + "]");
    out += line + "\n";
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
    if (std::all_of(c.sensors.begin(), c.sensors.end(),
                    [](const SensorComparison& s) { return s.a == s.b; })) {
      out += paint(colour, k_green, "  No differences") + "\n";
    }
  }

  if (c.findings) {
    out += "\n";
    out += heading(colour, "Gap findings");
    const auto finding_row = [](std::string_view title, const std::string& a,
                                const std::string& b) {
      std::string line = "    " + left(title, 58) + left(a, 18) + b;
      line.erase(line.find_last_not_of(' ') + 1);
      return line + "\n";
    };
    out += finding_row("Finding", "A", "B");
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
    if (std::all_of(c.findings->begin(), c.findings->end(),
                    [](const FindingComparison& f) { return f.a && f.b; })) {
      out += paint(colour, k_green, "  No differences") + "\n";
    }
  }
  return out;
}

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
  const auto ratio = [](double a, double b) -> ordered_json {
    if (a == 0 || b == 0) return nullptr;
    return b / a;
  };
  const auto count_delta = [](std::uint64_t a, std::uint64_t b) {
    return static_cast<long long>(b) - static_cast<long long>(a);
  };
  ordered_json difference = ordered_json::object();
  if (c.a.duration_s && c.b.duration_s) {
    difference["duration_seconds"] = *c.b.duration_s - *c.a.duration_s;
    difference["duration_ratio"] = ratio(*c.a.duration_s, *c.b.duration_s);
  } else {
    difference["duration_seconds"] = nullptr;
    difference["duration_ratio"] = nullptr;
  }
  difference["events"] = count_delta(c.a.events, c.b.events);
  difference["events_ratio"] =
      ratio(static_cast<double>(c.a.events), static_cast<double>(c.b.events));
  difference["messages"] = count_delta(c.a.messages, c.b.messages);
  difference["messages_ratio"] =
      ratio(static_cast<double>(c.a.messages), static_cast<double>(c.b.messages));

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
    ordered_json groups{{"only_in_a", ordered_json::array()},
                        {"only_in_b", ordered_json::array()},
                        {"in_both", ordered_json::array()}};
    for (const FindingComparison& f : *c.findings) {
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

std::string format_comparison_html(const MissionComparison& c) {
  using core::html_escape;
  std::string h;
  h += R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Mission comparison</title>
<style>
body { font-family: system-ui, sans-serif; margin: 2rem; color: #222; }
table { border-collapse: collapse; margin-bottom: 1.5rem; }
th, td { border: 1px solid #ccc; padding: 0.25rem 0.6rem; text-align: right; }
th:first-child, td:first-child { text-align: left; }
tr.marked td { background: #fde8e8; }
.mark { color: #b00020; font-weight: bold; }
.bar-a { fill: #3b6fd4; } .bar-b { fill: #e08a1e; }
svg text { font-size: 11px; }
</style>
</head>
<body>
<h1>Mission comparison</h1>
)";
  const auto cell = [](const std::string& text) { return "<td>" + html_escape(text) + "</td>"; };
  h += "<h2>Overview</h2>\n<table>\n<tr><th></th><th>A</th><th>B</th><th>B − A</th></tr>\n";
  h += "<tr><td>Name</td>" + cell(c.a.name) + cell(c.b.name) + "<td></td></tr>\n";
  h += "<tr><td>Storage</td>" + cell(c.a.storage) + cell(c.b.storage) + "<td></td></tr>\n";
  h += "<tr><td>Start (UTC)</td>" + cell(start_text(c.a.start_ns)) +
       cell(start_text(c.b.start_ns)) + "<td></td></tr>\n";
  std::string duration_delta;
  if (c.a.duration_s && c.b.duration_s) {
    duration_delta = fmt::format("{:+.3f} s{}", *c.b.duration_s - *c.a.duration_s,
                                 ratio_text(*c.a.duration_s, *c.b.duration_s));
  }
  h += "<tr><td>Duration (s)</td>" + cell(opt_fixed(c.a.duration_s, 1, 3)) +
       cell(opt_fixed(c.b.duration_s, 1, 3)) + cell(duration_delta) + "</tr>\n";
  for (const auto& [label, a, b] : {std::tuple{"Events", c.a.events, c.b.events},
                                    std::tuple{"Messages", c.a.messages, c.b.messages}}) {
    h += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td>{}</tr>\n", label, a, b,
        cell(signed_count(a, b) + ratio_text(static_cast<double>(a), static_cast<double>(b))));
  }
  h += "</table>\n";

  h += "<h2>Per topic</h2>\n<table>\n<tr><th>Topic</th><th>Type</th><th>Side</th><th>Count</th>"
       "<th>Rate Hz</th><th>Median ms</th><th>p99 ms</th><th>Longest gap s</th><th>Late %</th>"
       "<th>Marks</th></tr>\n";
  for (const TopicComparison& t : c.topics) {
    const std::string row_class = t.marks.empty() ? "" : " class=\"marked\"";
    const auto side_row = [&](const char* side, const std::optional<TopicTiming>& timing,
                              const std::string& type) {
      h += "<tr" + row_class + ">" + cell(t.name) + cell(type) + cell(side);
      if (timing) {
        h += fmt::format("<td>{}</td><td>{:.3f}</td>{}{}{}<td>{:.1f}</td>", timing->count,
                         timing->rate_hz, cell(opt_fixed(timing->median_period_s, 1000, 1)),
                         cell(opt_fixed(timing->p99_period_s, 1000, 1)),
                         cell(opt_fixed(timing->longest_gap_s, 1, 3)), timing->late_share * 100);
      } else {
        h += "<td colspan=\"6\">missing</td>";
      }
      h += "<td class=\"mark\">" + html_escape(join(t.marks, ", ")) + "</td></tr>\n";
    };
    side_row("A", t.a, t.type_a);
    side_row("B", t.b, t.type_b);
  }
  h += "</table>\n";

  // Bars of the per-topic rates, A above B, scaled to the largest rate.
  double top = 0;
  for (const TopicComparison& t : c.topics) {
    if (t.a) top = std::max(top, t.a->rate_hz);
    if (t.b) top = std::max(top, t.b->rate_hz);
  }
  constexpr int k_label_px = 260, k_bar_px = 420, k_row_px = 30;
  const int height = static_cast<int>(c.topics.size()) * k_row_px + 30;
  h += fmt::format(
      "<h2>Rates, A against B</h2>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" "
      "height=\"{}\" role=\"img\" aria-label=\"Per-topic rates of A and B\">\n",
      k_label_px + k_bar_px + 90, height);
  h += "<rect class=\"bar-a\" x=\"0\" y=\"4\" width=\"10\" height=\"10\"/><text x=\"14\" "
       "y=\"13\">A</text><rect class=\"bar-b\" x=\"40\" y=\"4\" width=\"10\" height=\"10\"/>"
       "<text x=\"54\" y=\"13\">B</text>\n";
  int y = 24;
  for (const TopicComparison& t : c.topics) {
    h += fmt::format("<text x=\"0\" y=\"{}\">{}</text>\n", y + 14, html_escape(t.name));
    const auto bar = [&](const char* cls, const std::optional<TopicTiming>& timing, int dy) {
      const double rate = timing ? timing->rate_hz : 0;
      const double width = top > 0 ? rate / top * k_bar_px : 0;
      h += fmt::format(
          "<rect class=\"{}\" x=\"{}\" y=\"{}\" width=\"{:.1f}\" height=\"12\"><title>{}: "
          "{:.3f} Hz</title></rect><text x=\"{:.1f}\" y=\"{}\">{:.2f}</text>\n",
          cls, k_label_px, y + dy, width, cls[4] == 'a' ? "A" : "B", rate, k_label_px + width + 4,
          y + dy + 10, rate);
    };
    bar("bar-a", t.a, 0);
    bar("bar-b", t.b, 13);
    y += k_row_px;
  }
  h += "</svg>\n";

  h += "<h2>Per sensor (events)</h2>\n<table>\n<tr><th>Sensor</th><th>A</th><th>B</th>"
       "<th>B − A</th></tr>\n";
  for (const SensorComparison& s : c.sensors) {
    h += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", s.sensor, s.a, s.b,
                     signed_count(s.a, s.b));
  }
  h += "</table>\n";

  if (c.findings) {
    h += "<h2>Gap findings</h2>\n<table>\n<tr><th>Finding</th><th>Where</th><th>A</th><th>B</th>"
         "</tr>\n";
    for (const FindingComparison& f : *c.findings) {
      const char* where = f.a && f.b ? "in both" : f.a ? "only in A" : "only in B";
      h += "<tr>" + cell(f.key) + cell(where) + cell(side_text(f.a)) + cell(side_text(f.b)) +
           "</tr>\n";
    }
    h += "</table>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace vantrel::report
