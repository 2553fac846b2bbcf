/*
 * Renders the findings of a gap analysis as terminal text, JSON or an HTML page.
 * render_gap_report() picks the format, and the overloads that take only findings wrap them in a
 * GapReportInput with the rest left empty. The formats share the helpers for severity counts,
 * places, times and replay commands, so they agree on those. Without findings, text and page take
 * their judging line from clear_verdict(), which weighs how many checks had data. In the page,
 * cards, overview links and charts are tied together by finding number and chart index, so these
 * must be assigned in one pass order.
 */
#include "report/gap_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/format.hpp"
#include "core/html.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "report/finding_topic.hpp"
#include "report/gap_charts.hpp"
#include "report/metric_labels.hpp"
#include "report/page_shell.hpp"
#include "report/view_page.hpp"

namespace vantrel::report {
namespace {

using analyzers::RealityGapFinding;
using analyzers::Severity;

struct SeverityCounts {
  std::size_t critical = 0, high = 0, medium = 0, low = 0;
  std::size_t total() const { return critical + high + medium + low; }
};

// One pass over the findings, shared by all three formats, so their summaries show the same
// numbers.
SeverityCounts count_severities(const std::vector<RealityGapFinding>& findings) {
  SeverityCounts c;
  for (const auto& f : findings) {
    switch (f.severity) {
      case Severity::Critical:
        ++c.critical;
        break;
      case Severity::High:
        ++c.high;
        break;
      case Severity::Medium:
        ++c.medium;
        break;
      case Severity::Low:
        ++c.low;
        break;
    }
  }
  return c;
}

// The text report's marks; the page draws its own through page_icon(). The return after the switch
// treats a value outside the four as low.
std::string_view severity_icon(Severity s) {
  switch (s) {
    case Severity::Critical:
      return "🔴";
    case Severity::High:
      return "🟠";
    case Severity::Medium:
      return "🟡";
    case Severity::Low:
      return "🔵";
  }
  return "🔵";
}

// The HTML class word: the display word in lower case.
std::string_view severity_class(Severity s) {
  switch (s) {
    case Severity::Critical:
      return "critical";
    case Severity::High:
      return "high";
    case Severity::Medium:
      return "medium";
    case Severity::Low:
      return "low";
  }
  return "low";
}

// The bar width: the 32-bit per-cent value cut to a whole unsigned number, saturating, so NaN and
// negative values give 0 and a confidence of 0.996 gives 99 (the text shows it rounded, "100%").
std::uint32_t bar_width(float fraction) {
  // The negated comparison also catches NaN, for which percent <= 0 would be false. The upper
  // bound is needed because converting a float beyond the range of the integer is undefined in
  // C++. The result is not limited to 100: a fraction of 1.5 gives 150.
  const float percent = fraction * 100.0f;
  if (!(percent > 0.0f)) return 0;
  if (percent >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

// "52,310".
std::string thousands(std::size_t n) {
  // A comma goes before each digit that has a multiple of three digits left, itself included. For
  // 52310 that is i = 2, where 5 - 2 = 3; the i > 0 test keeps 123456 from starting with a comma.
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A path as a shell word: left alone when it is plain, else in single quotes.
std::string shell_word(std::string_view word) {
  // The cast matters because std::isalnum is undefined for negative values, which a byte of a
  // UTF-8 name can be where char is signed. An empty word is not plain, so it becomes '' and still
  // counts as an argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:,=@%", c) != nullptr;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The moment on the wall clock, `seconds` after the start of the recording. Nothing when the start
// is unknown or the time is not finite.
std::optional<core::UtcTime> utc_at(const RecordingInfo& recording, float seconds) {
  if (!recording.start_unix_ns || !std::isfinite(seconds)) return std::nullopt;
  const double ns = static_cast<double>(seconds) * 1e9;
  // Keeps the cast below within the range of a 64-bit integer, which ends near 9.22e18; a cast
  // beyond it would be undefined.
  if (std::fabs(ns) > 9.0e18) return std::nullopt;
  return core::UtcTime::from_unix_nanos(*recording.start_unix_ns + static_cast<std::int64_t>(ns));
}

// "12.50 s (2024-05-01 09:05:07.040 UTC)", or without the UTC time when the start is unknown.
std::string moment_text(const RecordingInfo& recording, float seconds) {
  std::string text = core::format_fixed(seconds, 2) + " s";
  if (const auto utc = utc_at(recording, seconds)) {
    text += " (" + core::format_utc_display(*utc) + ")";
  }
  return text;
}

// "/robot1/cmd_vel at 12.50 s (...)"; empty when the finding has neither.
std::string where_text(const RealityGapFinding& f, const RecordingInfo& recording) {
  std::string text = f.subject;
  if (f.timestamp) {
    text += (text.empty() ? "at " : " at ") + moment_text(recording, *f.timestamp);
  }
  return text;
}

// For example "/cmd_vel at 3.20 s, lasting 1.50 s", where the UTC time follows the seconds when
// the start is known. Subject and length are each left out when absent.
std::string occurrence_text(const analyzers::Occurrence& o, const RecordingInfo& recording) {
  std::string text = o.subject.empty() ? "" : o.subject + " at ";
  text += moment_text(recording, o.time);
  if (o.length) text += ", lasting " + core::format_fixed(*o.length, 2) + " s";
  return text;
}

// A command needs a finite time and a bag; without a fitting topic it is still given, just without
// --topic. Callers also use the result as the condition for the view command, and may dereference
// f.timestamp once it holds a value.
std::optional<std::string> replay_of(const RealityGapFinding& f, const RecordingInfo& recording) {
  if (!f.timestamp || !std::isfinite(*f.timestamp) || recording.bag.empty()) return std::nullopt;
  const auto topic = subject_topic(f, recording.topics);
  return replay_command(recording.bag, *f.timestamp, topic.value_or(std::string()));
}

// One coverage row as a sentence: "Clock drift: 4 topics, 52,310 message times".
std::string coverage_text(const analyzers::CheckCoverage& c) {
  std::string text = c.name + ": ";
  if (c.input.samples == 0) return text + "nothing examined (" + c.input.reason + ")";
  text += c.input.series + ", " + thousands(c.input.samples) + " " + c.input.unit;
  if (!c.input.reason.empty()) text += " (" + c.input.reason + ")";
  return text;
}

// The test for an empty list is needed because std::all_of is true on an empty range: having no
// coverage rows is not the same as checks that found no data.
bool nothing_examined(const std::vector<analyzers::CheckCoverage>& coverage) {
  return !coverage.empty() &&
         std::all_of(coverage.begin(), coverage.end(),
                     [](const analyzers::CheckCoverage& c) { return c.input.samples == 0; });
}

// The distinct reasons, in order: what the "No check had data to judge" line lists.
std::string reasons_text(const std::vector<analyzers::CheckCoverage>& coverage) {
  std::vector<std::string> reasons;
  // The linear search keeps the reasons in the order of their first appearance, which a set would
  // not.
  for (const auto& c : coverage) {
    if (c.input.reason.empty()) continue;
    if (std::find(reasons.begin(), reasons.end(), c.input.reason) == reasons.end()) {
      reasons.push_back(c.input.reason);
    }
  }
  std::string out;
  for (const auto& r : reasons) out += (out.empty() ? "" : "; ") + r;
  return out;
}

// Comparing with the first row is enough: if none differs from it, all are equal. On an empty list
// the lambda does not run, so front() is not reached.
bool several_robots(const std::vector<analyzers::CheckCoverage>& coverage) {
  return std::any_of(coverage.begin(), coverage.end(), [&](const analyzers::CheckCoverage& c) {
    return c.robot_id != coverage.front().robot_id;
  });
}

// The "Checked" block: one line naming what had no data (and what was left out), or with
// `detail` one line per check and robot.
std::string checked_block(const std::vector<analyzers::CheckCoverage>& coverage, bool detail) {
  // Each row is one check on one robot, so the count in the short form is of rows: 8 checks on 2
  // robots read "of 16 checks". The verdict and the page use count_checks() instead, which would
  // say 8. The robot is named only when there are several. The block ends with a blank line, which
  // format_text() trims when nothing follows.
  if (coverage.empty()) return "";
  const bool robots = several_robots(coverage);
  const auto label = [&](const analyzers::CheckCoverage& c) {
    return robots ? c.robot_id + ": " + coverage_text(c) : coverage_text(c);
  };
  if (detail) {
    std::string out = "Checked:\n";
    for (const auto& c : coverage) out += "   " + label(c) + "\n";
    return out + "\n";
  }
  std::size_t with_data = 0;
  std::string missing, notes;
  for (const auto& c : coverage) {
    const std::string who = robots ? c.robot_id + " " + c.name : c.name;
    if (c.input.samples > 0) {
      ++with_data;
      // A reason on a row with samples says what was left out, while on a row without samples it
      // says why there was nothing to judge; hence the two lists.
      if (!c.input.reason.empty()) notes += (notes.empty() ? "" : "; ") + c.input.reason;
    } else {
      missing += (missing.empty() ? "" : ", ") + who + " (" + c.input.reason + ")";
    }
  }
  std::string out = fmt::format("Checked: {} of {} checks had data", with_data, coverage.size());
  if (!missing.empty()) out += "; nothing to judge for " + missing;
  if (!notes.empty()) out += "; left out: " + notes;
  return out + "\n\n";
}

// How many checks (each counted once over the robots) had data, of how many.
struct CheckCount {
  std::size_t with_data = 0, total = 0;
};

// A check counts as having had data when it did on at least one robot. If it had samples on the
// first robot and none on the second, it adds one to both numbers.
CheckCount count_checks(const std::vector<analyzers::CheckCoverage>& coverage) {
  std::vector<std::string> all, looked;
  for (const auto& c : coverage) {
    if (std::find(all.begin(), all.end(), c.check) == all.end()) all.push_back(c.check);
    if (c.input.samples > 0 && std::find(looked.begin(), looked.end(), c.check) == looked.end()) {
      looked.push_back(c.check);
    }
  }
  return {looked.size(), all.size()};
}

std::string checks_note(const CheckCount& n) {
  return fmt::format("{} of {} checks had data", n.with_data, n.total);
}

// The one line that judges the recording when there is no finding, shared by text and page: the
// all-clear only when every check could look; a warning when at most half of them could.
struct Verdict {
  // True puts the warning mark and style on the line instead of the check mark.
  bool warning = false;
  std::string text;  // without its mark
};

// The case without any data comes first, since the later lines would otherwise report "0 of 8". Of
// 8 checks, 8 with data give the plain all-clear, 5 give the all-clear with the count (10 > 8),
// and 4 give the warning (8 is not above 8). An empty coverage list, as the overloads with only
// findings pass, also gets the plain line.
Verdict clear_verdict(const std::vector<analyzers::CheckCoverage>& coverage) {
  if (nothing_examined(coverage)) {
    return {true, "No check had data to judge: " + reasons_text(coverage)};
  }
  const CheckCount n = count_checks(coverage);
  if (coverage.empty() || n.with_data == n.total) {
    return {false, "No reality gaps detected - simulation appears well-calibrated"};
  }
  if (n.with_data * 2 > n.total) return {false, "No reality gaps detected - " + checks_note(n)};
  return {true, "No reality gaps found, but only " + checks_note(n)};
}

// `word` and `label` go into the markup unescaped, so pass only fixed words such as those of
// severity_class(), not text from a recording.
std::string html_card(std::string_view word, std::size_t count, std::string_view label) {
  return fmt::format(
      "<div class=\"summary-card severity-{0}\"><div class=\"count\">{1}</div><div>{2}{3}</div>"
      "</div>\n",
      word, count, page_icon(word), label);
}

// The id of a card and the target of its link in the overview. Numbers start at 1, and both sides
// must count over the full findings list for the links to hit the right card.
std::string finding_anchor(std::size_t n) { return fmt::format("finding-{}", n); }

std::string html_finding(const RealityGapFinding& f, std::size_t n, const RecordingInfo& recording,
                         bool detail, std::optional<std::size_t> chart) {
  using core::html_escape;
  // The fields are numbered, and {0} and {9} are used more than once, so a new argument belongs at
  // the end or the later numbers shift. Texts carried by the finding pass through html_escape();
  // the rest are fixed words, icons and formatted numbers. The score text shows the rounded
  // confidence and the bar its truncated value.
  std::string block = fmt::format(
      R"(<article class="finding sev-{0}" id="{1}">
<div class="finding-header">
<div><h3>{2}</h3><p class="kind">{3} - {4}{5}</p></div>
<div class="severity-badge badge-{0}">{6}{7}</div>
</div>
<p>{8}</p>
<div class="confidence-bar" role="img" aria-label="Confidence {9}"><div class="confidence-fill" style="width: {10}%;"></div></div>
<p class="scores">Confidence: {9} | Reality Gap Score: {11}</p>
)",
      severity_class(f.severity), finding_anchor(n), html_escape(f.finding_type),
      analyzers::to_string(f.domain), html_escape(f.category),
      f.robot_id.empty() ? std::string() : " - robot " + html_escape(f.robot_id),
      page_icon(severity_class(f.severity)), analyzers::to_string(f.severity),
      html_escape(f.description), core::format_percent(f.confidence), bar_width(f.confidence),
      core::format_percent(f.reality_gap_score));
  if (!f.metrics.empty()) {
    block += "<div class=\"metrics\">\n";
    // The page shows the label and value from metric_text(), while the text report prints the raw
    // metric name with two decimals.
    for (const auto& [name, value] : f.metrics) {
      const MetricText m = metric_text(name, value);
      block += "<div class=\"metric\"><div class=\"metric-label\">" + html_escape(m.label) +
               "</div><div class=\"metric-value\">" + html_escape(m.value) + "</div></div>\n";
    }
    block += "</div>\n";
  }
  if (const std::string where = where_text(f, recording); !where.empty()) {
    block += "<p class=\"where\"><strong>Where:</strong> " + html_escape(where) + "</p>\n";
  }
  if (!f.occurrences.empty()) {
    block += "<ul class=\"occurrences\">\n";
    for (const auto& o : f.occurrences) {
      block += "<li>" + html_escape(occurrence_text(o, recording)) + "</li>\n";
    }
    block += "</ul>\n";
  }
  // A value here means that f.timestamp is set and finite, so the view command below can
  // dereference it without a test of its own.
  if (const auto replay = replay_of(f, recording)) {
    block += "<p class=\"replay\">Replay: <code>" + html_escape(*replay) + "</code></p>\n";
    block += "<p class=\"replay\">View: <code>" +
             html_escape(view_command(recording.bag, *f.timestamp)) + "</code></p>\n";
  }
  if (detail) {
    block += "<div class=\"detail\">\n";
    if (!f.evidence.empty()) {
      block += "<p><strong>Evidence:</strong></p>\n<ul>\n";
      for (const auto& e : f.evidence) {
        block += fmt::format("<li>{}: {} (confidence: {})</li>\n", html_escape(e.evidence_type),
                             core::format_significant(e.value), core::format_percent(e.confidence));
      }
      block += "</ul>\n";
    }
    block += "<p><strong>Sim Recreation:</strong> " + html_escape(f.sim_recreation) + "</p>\n";
    block += "<p><strong>Remediation:</strong> " + html_escape(f.remediation) + "</p>\n";
    block += "</div>\n";
  }
  // The attribute holds the chart's index in the page's charts_json array, not the finding's
  // number; the two differ as soon as one finding has no chart.
  if (chart) block += fmt::format("<div class=\"chart\" data-chart=\"{}\"></div>\n", *chart);
  block += "</article>\n";
  return block;
}

// Fields that are not known are left out instead of shown empty. The version row is the exception:
// without a version it shows just the program's name.
std::vector<HeaderField> header_fields(const RecordingInfo& r) {
  std::vector<HeaderField> fields;
  if (!r.bag.empty()) fields.push_back({"Recording", r.bag, true});
  if (!r.mission_id.empty()) fields.push_back({"Mission", r.mission_id, true});
  if (r.start_unix_ns) {
    fields.push_back(
        {"Start", core::format_utc_display(core::UtcTime::from_unix_nanos(*r.start_unix_ns))});
  }
  if (r.duration_seconds)
    fields.push_back({"Duration", core::format_duration(*r.duration_seconds)});
  fields.push_back({"Version", r.version.empty() ? "vantrel" : "vantrel " + r.version});
  return fields;
}

// The overview: a severity filter and, per robot, a link to each finding card.
std::string html_overview(const std::vector<RealityGapFinding>& findings) {
  using core::html_escape;
  // The ids "show-critical" to "show-low" use the same severity words as the "sev-" classes on the
  // list entries and cards, so a renamed word has to change in severity_class(), which feeds both.
  std::string out = "<div class=\"filter\" role=\"group\" aria-label=\"Show severities\">Show:\n";
  for (const auto s : {Severity::Critical, Severity::High, Severity::Medium, Severity::Low}) {
    const std::string_view word = severity_class(s);
    out += fmt::format("<label><input type=\"checkbox\" id=\"show-{0}\" checked> {1}</label>\n",
                       word, analyzers::to_string(s));
  }
  out += "</div>\n";
  // Robots are listed in the order in which they first appear in the findings.
  std::vector<std::string> robots;
  for (const auto& f : findings) {
    if (std::find(robots.begin(), robots.end(), f.robot_id) == robots.end()) {
      robots.push_back(f.robot_id);
    }
  }
  for (const auto& robot : robots) {
    out += "<div class=\"robot-group\">";
    // The heading is dropped only when there is a single group without a robot id. Findings
    // without an id that stand beside those of named robots go under "Whole recording".
    if (robots.size() > 1 || !robot.empty()) {
      out += "<h3>" +
             (robot.empty() ? std::string("Whole recording") : "Robot " + html_escape(robot)) +
             "</h3>";
    }
    out += "<ul class=\"overview-list\">\n";
    // Goes through the full list for each robot instead of a filtered copy, so i + 1 stays the
    // finding's number and the anchor matches its card.
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const auto& f = findings[i];
      if (f.robot_id != robot) continue;
      out += fmt::format("<li class=\"sev-{}\"><a href=\"#{}\">{}</a> - {}",
                         severity_class(f.severity), finding_anchor(i + 1),
                         html_escape(f.finding_type), analyzers::to_string(f.severity));
      if (f.timestamp && std::isfinite(*f.timestamp)) {
        out += " at " + core::format_fixed(*f.timestamp, 2) + " s";
      }
      out += "</li>\n";
    }
    out += "</ul></div>\n";
  }
  return out;
}

// The table behind the "Checked" section, with one row per check and robot. A row without samples
// reads "nothing examined" in the series column, and its note gives the reason.
std::string html_coverage(const std::vector<analyzers::CheckCoverage>& coverage) {
  using core::html_escape;
  if (coverage.empty()) return "";
  std::string out =
      "<div class=\"table-wrap\"><table class=\"coverage\">\n"
      "<tr><th>Robot</th><th>Check</th><th>Series</th><th class=\"num\">Samples</th>"
      "<th>Note</th></tr>\n";
  for (const auto& c : coverage) {
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td><td>{}</td></tr>\n",
        html_escape(c.robot_id), html_escape(c.name),
        c.input.samples == 0 ? std::string("nothing examined") : html_escape(c.input.series),
        thousands(c.input.samples), html_escape(c.input.reason));
  }
  return out + "</table></div>\n";
}

}  // namespace

// With no coverage passed, the report has no "Checked" block, and an empty findings list gives the
// plain all-clear line.
std::string GapFormatter::format_text(const std::vector<RealityGapFinding>& findings) const {
  return format_text(GapReportInput{findings, {}, nullptr, {}});
}

std::string GapFormatter::format_text(const GapReportInput& input) const {
  const auto& findings = input.findings;
  const RecordingInfo& recording = input.recording;
  if (findings.empty()) {
    // Without findings the report is just the verdict and, where it adds something, the "Checked"
    // block. When no check had data, the verdict already lists the reasons, so the block follows
    // only with `detail`. The loops then cut the block's trailing blank line so that the output
    // ends in a single newline.
    const Verdict verdict = clear_verdict(input.coverage);
    std::string out = (verdict.warning ? "⚠️ " : "✅ ") + verdict.text + "\n";
    if (nothing_examined(input.coverage)) {
      if (detail) out += "\n" + checked_block(input.coverage, detail);
      while (out.ends_with("\n\n")) out.pop_back();
      return out;
    }
    if (!input.coverage.empty()) out += "\n" + checked_block(input.coverage, detail);
    while (out.ends_with("\n\n")) out.pop_back();
    return out;
  }
  const SeverityCounts counts = count_severities(findings);
  std::string out = "\n🔍 Reality Gap Analysis Summary\n";
  // The line character takes several bytes in UTF-8, so it is appended as a string;
  // std::string(61, c) can only repeat a single byte.
  for (int i = 0; i < 61; ++i) out += "━";
  out += fmt::format(
      "\nTotal findings: {} | 🔴 Critical: {} | 🟠 High: {} | 🟡 Medium: {} | 🔵 Low: "
      "{}\n\n",
      counts.total(), counts.critical, counts.high, counts.medium, counts.low);
  out += checked_block(input.coverage, detail);
  std::size_t n = 0;
  for (const auto& f : findings) {
    // The increment in the argument list makes the numbers start at 1, in list order, the same
    // number the page gives the finding's card.
    out += fmt::format("{} Finding #{}: {}\n", severity_icon(f.severity), ++n, f.finding_type);
    out +=
        fmt::format("   Domain: {} | Category: {}\n", analyzers::to_string(f.domain), f.category);
    out += fmt::format("   Severity: {} | Confidence: {} | Gap Score: {}\n",
                       analyzers::to_string(f.severity), core::format_percent(f.confidence),
                       core::format_percent(f.reality_gap_score));
    out += fmt::format("   Description: {}\n", f.description);
    if (const std::string where = where_text(f, recording); !where.empty()) {
      out += "   Where: " + where + "\n";
    }
    for (const auto& o : f.occurrences) out += "     - " + occurrence_text(o, recording) + "\n";
    if (const auto replay = replay_of(f, recording)) {
      out += "   Replay: " + *replay + "\n";
      out += "   View: " + view_command(recording.bag, *f.timestamp) + "\n";
    }
    if (detail) {
      if (!f.evidence.empty()) {
        out += "   Evidence:\n";
        for (const auto& e : f.evidence) {
          out += fmt::format("     - {}: {} (confidence: {})\n", e.evidence_type,
                             core::format_f32(e.value), core::format_percent(e.confidence));
        }
      }
      // Metrics appear here only with `detail`, whereas the page's cards show them whenever there
      // are some.
      if (!f.metrics.empty()) {
        out += "   Metrics:\n";
        for (const auto& [name, value] : f.metrics) {
          out += fmt::format("     - {}: {}\n", name, core::format_fixed(value, 2));
        }
      }
      out += fmt::format("   Sim Recreation: {}\n", f.sim_recreation);
      out += fmt::format("   Remediation: {}\n", f.remediation);
    }
    out += "\n";
  }
  return out;
}

// Wraps the findings like the text overload, so "coverage" comes out as an empty array.
nlohmann::json GapFormatter::format_json(const std::vector<RealityGapFinding>& findings) const {
  return format_json(GapReportInput{findings, {}, nullptr, {}});
}

namespace {

// Seconds to the millisecond; null when there is no finite time.
nlohmann::json seconds_json(std::optional<float> t) {
  // Computed in double, because a float widened as it stands shows its error: 12.34f is
  // 12.3400001525... as a double, and rounding to thousandths gives 12.34 again.
  if (!t || !std::isfinite(*t)) return nullptr;
  return std::round(static_cast<double>(*t) * 1000.0) / 1000.0;
}

// Null when there is no time, when the time is not finite or when the start of the recording is
// unknown, so the key is present in each case.
nlohmann::json utc_json(const RecordingInfo& recording, std::optional<float> t) {
  if (!t) return nullptr;
  const auto utc = utc_at(recording, *t);
  if (!utc) return nullptr;
  return core::format_rfc3339(*utc);
}

}  // namespace

// Every finding gets the same keys, with null for what is not known, so a reader need not test
// whether a key exists. Confidence and score are the formatted percentages of the other reports,
// as strings, while the metrics stay numbers.
nlohmann::json GapFormatter::format_json(const GapReportInput& input) const {
  const auto& findings = input.findings;
  const RecordingInfo& recording = input.recording;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : findings) {
    nlohmann::json metrics = nlohmann::json::object();
    for (const auto& [name, value] : f.metrics) metrics[name] = static_cast<double>(value);
    nlohmann::json occurrences = nlohmann::json::array();
    for (const auto& o : f.occurrences) {
      occurrences.push_back({{"subject", o.subject},
                             {"time_s", seconds_json(o.time)},
                             {"time_utc", utc_json(recording, o.time)},
                             {"length_s", seconds_json(o.length)}});
    }
    // Decides both "replay" and "view": either both are strings or both are null.
    const auto replay = replay_of(f, recording);
    // nlohmann::json keeps object keys sorted, so the order in this list does not decide the order
    // in the output.
    list.push_back({
        {"occurrences", std::move(occurrences)},
        {"replay", replay ? nlohmann::json(*replay) : nlohmann::json(nullptr)},
        {"view", replay ? nlohmann::json(view_command(recording.bag, *f.timestamp))
                        : nlohmann::json(nullptr)},
        {"subject", f.subject},
        {"time_s", seconds_json(f.timestamp)},
        {"time_utc", utc_json(recording, f.timestamp)},
        {"category", f.category},
        {"confidence", core::format_percent(f.confidence)},
        {"description", f.description},
        {"domain", analyzers::to_string(f.domain)},
        {"evidence_count", f.evidence.size()},
        {"finding_type", f.finding_type},
        {"metrics", std::move(metrics)},
        {"reality_gap_score", core::format_percent(f.reality_gap_score)},
        {"remediation", f.remediation},
        {"severity", analyzers::to_string(f.severity)},
        {"sim_recreation", f.sim_recreation},
    });
  }
  const SeverityCounts counts = count_severities(findings);
  nlohmann::json coverage = nlohmann::json::array();
  for (const auto& c : input.coverage) {
    coverage.push_back({{"robot", c.robot_id},
                        {"check", c.check},
                        {"series", c.input.series},
                        {"samples", c.input.samples},
                        {"reason", c.input.reason}});
  }
  return {
      {"coverage", std::move(coverage)},
      {"findings", std::move(list)},
      {"summary",
       {{"critical", counts.critical},
        {"high", counts.high},
        {"low", counts.low},
        {"medium", counts.medium},
        {"total", counts.total()}}},
  };
}

// The mission id is the only fact about the recording that this overload fills in, so the page
// header can show it. With no robots passed, finding_chart() gives null for each finding and the
// page has no charts.
std::string GapFormatter::format_html(const std::vector<RealityGapFinding>& findings,
                                      std::string_view mission_id) const {
  GapReportInput input{findings, {}, nullptr, {}};
  input.recording.mission_id = std::string(mission_id);
  return format_html(input);
}

std::string GapFormatter::format_html(const GapReportInput& input) const {
  const auto& findings = input.findings;
  const SeverityCounts counts = count_severities(findings);
  PageShell page;
  page.title = "Reality Gap Analysis Report";
  page.icon = "report";
  page.fields = header_fields(input.recording);

  std::string verdict;
  // Empty without coverage rows, so that the page does not claim "0 of 0 checks had data".
  const std::string note = input.coverage.empty() ? "" : checks_note(count_checks(input.coverage));
  if (findings.empty()) {
    const Verdict v = clear_verdict(input.coverage);
    // Opens a div that stays open through both branches, because the coverage note may still be
    // added inside it; it is closed where summary_html is set.
    verdict = fmt::format("<div class=\"verdict{}\">{}{}", v.warning ? " warn" : "",
                          page_icon(v.warning ? "warning" : "check"), core::html_escape(v.text));
    // The note only adds when the text does not already say it.
    if (!note.empty() && v.text.find(note) == std::string::npos &&
        !nothing_examined(input.coverage)) {
      verdict += "<span class=\"coverage-note\">" + note + "</span>";
    }
  } else {
    // One critical or high finding is enough for the "bad" style; with only medium and low ones
    // the line is styled as a warning.
    verdict = fmt::format("<div class=\"verdict {}\">{}{} found",
                          counts.critical + counts.high > 0 ? "bad" : "warn", page_icon("warning"),
                          findings.size() == 1 ? std::string("1 reality gap")
                                               : fmt::format("{} reality gaps", findings.size()));
    if (!note.empty()) verdict += "<span class=\"coverage-note\">" + note + "</span>";
  }
  // The closing tag here belongs to the verdict div opened in either branch above. The four cards
  // are shown even when all counts are zero.
  page.summary_html = verdict + "</div>\n<div class=\"summary\">\n";
  page.summary_html += html_card("critical", counts.critical, "Critical");
  page.summary_html += html_card("high", counts.high, "High");
  page.summary_html += html_card("medium", counts.medium, "Medium");
  page.summary_html += html_card("low", counts.low, "Low");
  page.summary_html += "</div>\n";

  if (!findings.empty()) {
    page.sections.push_back({"overview", "Overview", html_overview(findings)});
    nlohmann::json charts = nlohmann::json::array();
    std::string cards;
    for (std::size_t i = 0; i < findings.size(); ++i) {
      std::optional<std::size_t> chart;
      // The index is read before the chart is added, and findings without a chart take none: if
      // only the first and third finding have one, they get 0 and 1. The cards must be built in
      // this same loop, since each needs its own index.
      if (nlohmann::json c = finding_chart(findings[i], input.robots); !c.is_null()) {
        chart = charts.size();
        charts.push_back(std::move(c));
      }
      cards += html_finding(findings[i], i + 1, input.recording, detail, chart);
    }
    page.sections.push_back({"findings", "Findings", cards});
    // Left unset when no finding could be charted, instead of passing an empty array to the page.
    if (!charts.empty()) page.charts_json = charts.dump();
  } else if (nothing_examined(input.coverage)) {
    // Without findings the "Findings" section appears only in this case, to give the reasons. When
    // checks did have data, the verdict and the "Checked" table stand alone.
    page.sections.push_back({"findings", "Findings",
                             "<p class=\"no-data\">No check had data to judge: " +
                                 core::html_escape(reasons_text(input.coverage)) + "</p>\n"});
  }
  if (!input.coverage.empty()) {
    page.sections.push_back({"checked", "Checked", html_coverage(input.coverage)});
  }
  return render_page(page);
}

// Expects a finite time, which replay_of() makes sure of for the reports. Rounding down comes
// before formatting because a formatter with one decimal would round 12.57 up to 12.6; this way it
// gives +12.5. A negative time becomes +0.0. Bag and topic pass through shell_word(), so names
// with spaces stay one argument.
std::string replay_command(std::string_view bag, float seconds, std::string_view topic) {
  // Tenths, rounded down, so the screen opens just before the moment.
  const double tenths = std::floor(static_cast<double>(seconds) * 10.0) / 10.0;
  std::string command = "vantrel replay " + shell_word(bag) + " --start-time +" +
                        core::format_fixed(std::max(tenths, 0.0), 1);
  if (!topic.empty()) command += " --topic " + shell_word(topic);
  return command;
}

// In a POSIX shell the part from "#" on is a comment, so the whole line can be pasted while still
// telling the reader which page to open. The time is cut to tenths as in replay_command(), so both
// commands lead to the same moment.
std::string view_command(std::string_view bag, float seconds) {
  const double tenths = std::floor(static_cast<double>(seconds) * 10.0) / 10.0;
  return "vantrel view " + shell_word(bag) + " --detect-gaps  # then open " +
         default_view_page_name(bag) + "#t=" + core::format_fixed(std::max(tenths, 0.0), 1);
}

// A format other than "json" or "html" gives the text report, without an error for an unknown
// word. `detail` changes text and page; the JSON holds the same data either way.
std::string render_gap_report(const GapReportInput& input, std::string_view format, bool detail) {
  const GapFormatter formatter{detail};
  if (format == "json") {
    return core::write_json(formatter.format_json(input), core::JsonLayout::Compact,
                            core::JsonFloats::F64);
  }
  if (format == "html") return formatter.format_html(input);
  return formatter.format_text(input);
}

}  // namespace vantrel::report
