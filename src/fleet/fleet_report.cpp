/*
 * Turns a list of mission summaries and a filter into one fleet report and renders it as text,
 * JSON or HTML. build_report makes a single pass over the missions, gathering counts in ordered
 * maps and sets, then copies them into plain vectors, ranks the robots and the worst missions, and
 * works out replay commands for the few findings kept. The three renderers take only the finished
 * FleetReport, so filtering and ranking happen in one place and the formats agree on the figures.
 * They differ in how much they list: the text cuts long lists, while JSON and HTML carry each
 * robot and each robot × check pair.
 */
#include "fleet/fleet_report.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/format.hpp"
#include "core/html.hpp"
#include "core/time.hpp"
#include "report/finding_topic.hpp"
#include "report/gap_report.hpp"
#include "report/page_shell.hpp"

namespace vantrel::fleet {
namespace {

// The cut is made in build_report, so it holds for text, JSON and HTML alike, unlike the k_text_
// limits below, which apply to the text alone.
constexpr std::size_t k_most_severe = 10;
// Each severe mission's worst findings shown, each with its replay command.
constexpr std::size_t k_findings_shown = 3;
// The text lists this many robots and robot × check pairs; JSON has them all.
constexpr std::size_t k_text_robots = 40;
constexpr std::size_t k_text_pairs = 20;
// The day chart draws this many robots in colours of their own, the rest as one "others".
constexpr std::size_t k_chart_robots = 10;
constexpr std::int64_t k_day_ns = 86'400'000'000'000;

// The position in this table is the severity's rank and also its slot in WeekTotal::by_severity,
// so the order must stay lowest first. The loops over it and the four-slot array count on exactly
// four names.
constexpr const char* k_severity_names[] = {"LOW", "MEDIUM", "HIGH", "CRITICAL"};

// An empty `a` means nothing has been seen yet. It needs its own test because severity_rank gives
// -1 for an empty text and for an unknown one alike, so an unknown `b` would never replace it by
// rank. On equal ranks `a` stays, so the spelling met first is kept.
std::string worse(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return severity_rank(b) > severity_rank(a) ? b : a;
}

// The zero-padded form makes string order the same as date order, which the sets and maps keyed by
// day and week rely on. 64-bit nanoseconds span the years 1677 to 2262, so the year is four digits
// wide throughout.
std::string date_of(std::int64_t unix_ns) {
  const auto c = core::to_civil(core::UtcTime::from_unix_nanos(unix_ns));
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// Division that rounds down instead of towards zero, for starts before 1970. One nanosecond before
// the epoch gives 0 with a remainder, the signs differ, and the result is day -1 (1969-12-31);
// plain division would put it on 1970-01-01.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A mission without a start is filed under "unknown", which sorts after the dates because letters
// follow digits. day_seconds later fails to parse it, and so the chart leaves that day out.
std::string day_of(const std::optional<std::int64_t>& start_ns) {
  return start_ns ? date_of(floor_div(*start_ns, k_day_ns) * k_day_ns) : "unknown";
}

// The Monday (UTC) of the week the mission started in.
std::string week_of(const std::optional<std::int64_t>& start_ns) {
  // The same word as day_of uses, so undated missions gather in one week row after the dated ones.
  if (!start_ns) return "unknown";
  const std::int64_t day = floor_div(*start_ns, k_day_ns);
  // Gives 0 for Monday to 6 for Sunday. The second `+ 7) % 7` is for days before 1970, where %
  // yields a negative remainder: day -4 gives -1, then 6, a Sunday, and its Monday is day -10. Day
  // 0 gives 3, so its week starts on day -3, 1969-12-29.
  const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  return date_of((day - weekday) * k_day_ns);
}

// "2026-12-15" as Unix seconds at its midnight, for the chart's time axis.
std::optional<double> day_seconds(const std::string& day) {
  int y = 0, m = 0, d = 0;
  // Text that is no date, such as the "unknown" of day_of, yields fewer than three numbers and
  // gives no position on the axis.
  if (std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return std::nullopt;
  // Days from civil (Howard Hinnant's algorithm).
  y -= m <= 2;
  // The year now runs from March to February, so a leap day falls at its end and shifts no other
  // month. An era is 400 such years; the adjustment for negative years makes the division round
  // down.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of that shifted year, with 1 March as 0. For 1 January the month term is 10 - 1 + 1 = 10,
  // so (153 * 10 + 2) / 5 gives 306.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
  // 1970-01-01: era 4, year 369 of the era, day 306 give 584388 + 135080 - 719468 = 0.
  return (static_cast<double>(era) * 146097 + doe - 719468) * 86400.0;
}

// The one format for rates, hours and scores. The JSON figures go through it too, by way of
// rounded, which keeps them equal to the text.
std::string num(double v) { return core::format_significant(v); }

// Robot and check must match exactly, case included. A severity outside the four known names ranks
// -1, so it is dropped at the default minimum of 0. Counting in build_report and picking in
// shown_findings both use this test, which keeps a mission's total and its listed findings
// consistent.
bool finding_passes(const FindingRow& f, const ReportFilter& filter) {
  if (filter.robot && f.robot != *filter.robot) return false;
  if (filter.check && f.check != *filter.check) return false;
  return severity_rank(f.severity) >= filter.min_severity;
}

// Decides on the mission as a whole; its findings are then tested one by one by finding_passes. A
// mission can therefore pass and count with its hours even when none of its findings do.
bool mission_passes(const MissionSummary& m, const ReportFilter& filter) {
  // The period includes its first instant and excludes its last, so back-to-back periods share no
  // mission. A mission with no known start fails as soon as either bound is set, but passes when
  // neither is.
  if (filter.since_ns && (!m.start_ns || *m.start_ns < *filter.since_ns)) return false;
  if (filter.until_ns && (!m.start_ns || *m.start_ns >= *filter.until_ns)) return false;
  // fnmatch returns 0 only on a match; a non-match and an error both exclude the mission.
  if (filter.path_glob && ::fnmatch(filter.path_glob->c_str(), m.identity.path.c_str(), 0) != 0) {
    return false;
  }
  return !filter.robot ||
         std::find(m.robots.begin(), m.robots.end(), *filter.robot) != m.robots.end();
}

// The worst findings of a severe mission, with the command that replays each.
std::vector<SevereFinding> shown_findings(const MissionSummary& m, const ReportFilter& filter) {
  // Pointers into m.findings, which spare copying rows that the cut below drops. They hold only
  // while the mission summary lives unchanged.
  std::vector<const FindingRow*> rows;
  for (const auto& f : m.findings) {
    if (finding_passes(f, filter)) rows.push_back(&f);
  }
  // Severity first, then the higher score. The sort is stable, so findings equal in both keep the
  // order in which the mission stores them.
  std::stable_sort(rows.begin(), rows.end(), [](const FindingRow* a, const FindingRow* b) {
    if (severity_rank(a->severity) != severity_rank(b->severity)) {
      return severity_rank(a->severity) > severity_rank(b->severity);
    }
    return a->score > b->score;
  });
  if (rows.size() > k_findings_shown) rows.resize(k_findings_shown);
  std::vector<SevereFinding> out;
  for (const FindingRow* f : rows) {
    // Filled by position: the first four fields are all strings, so reordering them in
    // SevereFinding would still compile and put the values in the wrong places.
    SevereFinding s{f->robot, f->check, f->title, f->severity, f->time_s, ""};
    // Without a finite time there is no moment to start from, so the replay stays empty, and the
    // renderers print the finding without a command.
    if (f->time_s && std::isfinite(*f->time_s)) {
      // The topic as the gap report's Replay: hint picks it.
      analyzers::RealityGapFinding as_found;
      // Only the fields set here are carried over from the row; the rest of the finding keeps its
      // defaults.
      as_found.subject = f->subject;
      as_found.check = f->check;
      as_found.robot_id = f->robot;
      const auto topic = report::subject_topic(as_found, m.topics);
      // When no topic is found for the subject, an empty one is passed and the command is still
      // built.
      s.replay = report::replay_command(m.identity.path, static_cast<float>(*f->time_s),
                                        topic.value_or(std::string()));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Compares an upper-cased copy with the name table. The -1 for an unknown text sorts below LOW and
// must not be used as an index.
int severity_rank(const std::string& severity) {
  std::string upper = severity;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 4; ++i) {
    if (upper == k_severity_names[i]) return i;
  }
  return -1;
}

// Each mission either fails or is analysed when it is counted, so missions equals analysed plus
// the number of failures. The damaged list stands beside that sum: a damaged mission may also be a
// failed one, or one that the filter leaves out of the counts.
FleetReport build_report(const std::vector<MissionSummary>& missions, const ReportFilter& filter) {
  FleetReport r;
  std::map<std::tuple<std::string, std::string, std::string>, CheckCell> day_cells;
  std::map<std::pair<std::string, std::string>, CheckCell> cells;
  std::map<std::string, RobotRate> rates;
  std::map<std::string, WeekTotal> weeks;
  std::set<std::string> days, robots, checks;
  // Each entry keeps a pointer to its summary, so that shown_findings can go back to the findings
  // after the ranking. The pointers stay valid because the caller's vector is not changed here.
  std::vector<std::pair<SevereMission, const MissionSummary*>> severe_all;
  for (const auto& m : missions) {
    // Failed and damaged missions are always listed: what could not be read (whole) is what an
    // operator must see, whatever the period or robot asked for.
    if (m.warning) r.damaged.emplace_back(m.identity.path, *m.warning);
    // The damage warning has been recorded by now, so a mission with both a warning and an error
    // appears in both lists. The `continue` keeps a failed mission out of the days, hours and
    // findings.
    if (m.error) {
      ++r.missions;
      r.failures.emplace_back(m.identity.path, *m.error);
      continue;
    }
    if (!mission_passes(m, filter)) continue;
    ++r.missions;
    ++r.analysed;
    const std::string day = day_of(m.start_ns);
    // Entered before the findings are looked at, so a day whose missions had none is still part of
    // the period and is drawn as zero in the chart.
    days.insert(day);
    auto& week = weeks[week_of(m.start_ns)];
    week.week = week_of(m.start_ns);
    ++week.missions;
    // Robots are entered here even without findings, so they still appear in the ranking with a
    // rate of 0 and in the heat map as an empty row.
    for (const auto& robot : m.robots) {
      if (filter.robot && robot != *filter.robot) continue;
      robots.insert(robot);
      auto& rate = rates[robot];
      rate.robot = robot;
      ++rate.missions;
      // The full duration counts for each robot of the mission: a two-hour mission with two robots
      // adds 2 h to both, so the robots' hours can add up to more than the recorded time.
      rate.hours += m.duration_s / 3600.0;
    }
    SevereMission severe{m.identity.path, day, "", 0, 0, {}};
    std::set<std::pair<std::string, std::string>> seen;  // robot, check found in this mission
    for (const auto& f : m.findings) {
      if (!finding_passes(f, filter)) continue;
      checks.insert(f.check);
      robots.insert(f.robot);
      // True only for this mission's first finding of the pair. Three findings of one check on one
      // robot add 1 to the cell's missions and 3 to its findings.
      const bool first = seen.emplace(f.robot, f.check).second;
      // The same update goes to the day's cell and the whole-period cell. operator[] creates
      // either on first use, and std::map keeps both addresses valid through the later insertion.
      for (CheckCell* cell : {&day_cells[{day, f.robot, f.check}], &cells[{f.robot, f.check}]}) {
        if (cell->robot.empty()) {
          cell->robot = f.robot;
          cell->check = f.check;
        }
        cell->missions += first ? 1 : 0;
        ++cell->findings;
        cell->worst_severity = worse(cell->worst_severity, f.severity);
      }
      // Only the per-day cell gets a day; the whole-period cell keeps it empty, as CheckCell
      // promises.
      day_cells[{day, f.robot, f.check}].day = day;
      // The finding's robot gets an entry even if the mission's robot list lacks it. Its missions
      // and hours may then be 0.
      auto& rate = rates[f.robot];
      rate.robot = f.robot;
      ++rate.findings;
      ++week.findings;
      // The check keeps -1 from being used as an index. Such a severity gets this far only with a
      // minimum below 0; it then counts in the week's findings but in none of the four slots.
      if (const int rank = severity_rank(f.severity); rank >= 0) ++week.by_severity[rank];
      ++severe.findings;
      severe.score += f.score;
      severe.worst_severity = worse(severe.worst_severity, f.severity);
    }
    // A mission with no finding that passes the filter is no candidate. This also means that
    // shown_findings, using the same filter, returns at least one row for each mission kept.
    if (severe.findings > 0) severe_all.emplace_back(std::move(severe), &m);
  }
  r.days.assign(days.begin(), days.end());
  r.robots.assign(robots.begin(), robots.end());
  r.checks.assign(checks.begin(), checks.end());
  // The maps iterate in key order, which gives by_day its day, robot, check order and by_week its
  // time order without a further sort.
  for (auto& [key, cell] : day_cells) r.by_day.push_back(cell);
  for (auto& [key, cell] : cells) r.robot_check.push_back(cell);
  for (auto& [key, week] : weeks) r.by_week.push_back(week);
  // Worst severity outranks score: a mission with one CRITICAL finding comes before one with many
  // HIGH findings, however large their sum. The path settles ties, so the order does not depend on
  // how the missions were passed in.
  std::stable_sort(severe_all.begin(), severe_all.end(), [](const auto& x, const auto& y) {
    const SevereMission& a = x.first;
    const SevereMission& b = y.first;
    if (severity_rank(a.worst_severity) != severity_rank(b.worst_severity)) {
      return severity_rank(a.worst_severity) > severity_rank(b.worst_severity);
    }
    if (a.score != b.score) return a.score > b.score;
    return a.path < b.path;
  });
  // Cutting before the loop means topics and replay commands are worked out only for the missions
  // that are kept.
  if (severe_all.size() > k_most_severe) severe_all.resize(k_most_severe);
  for (auto& [severe, mission] : severe_all) {
    severe.shown = shown_findings(*mission, filter);
    r.most_severe.push_back(std::move(severe));
  }
  for (auto& [name, rate] : rates) {
    // With no recorded hours the rate is set to 0 rather than dividing by zero, so such a robot
    // ranks among those without findings, though its count of findings remains visible.
    rate.findings_per_hour = rate.hours > 0 ? static_cast<double>(rate.findings) / rate.hours : 0;
    r.robots_ranked.push_back(rate);
  }
  // Equal rates are ordered by name, which covers the often shared rate of 0.
  std::stable_sort(r.robots_ranked.begin(), r.robots_ranked.end(),
                   [](const RobotRate& a, const RobotRate& b) {
                     if (a.findings_per_hour != b.findings_per_hour) {
                       return a.findings_per_hour > b.findings_per_hour;
                     }
                     return a.robot < b.robot;
                   });
  return r;
}

namespace {

// The robot × check pairs the text shows: all when few, else the worst (severity, then missions).
std::vector<const CheckCell*> pairs_shown(const FleetReport& r) {
  // Points into the report passed in, so the result must not outlive it.
  std::vector<const CheckCell*> out;
  for (const auto& c : r.robot_check) out.push_back(&c);
  if (out.size() <= k_text_pairs) return out;
  // Pairs equal in severity and missions keep their robot, check order because the sort is stable.
  // Once this branch is taken, the list is no longer alphabetical.
  std::stable_sort(out.begin(), out.end(), [](const CheckCell* a, const CheckCell* b) {
    if (severity_rank(a->worst_severity) != severity_rank(b->worst_severity)) {
      return severity_rank(a->worst_severity) > severity_rank(b->worst_severity);
    }
    return a->missions > b->missions;
  });
  out.resize(k_text_pairs);
  return out;
}

// "12.50 s", as `analyze` gives a finding's moment; "" without one.
std::string time_text(const std::optional<double>& seconds) {
  return seconds && std::isfinite(*seconds) ? core::format_fixed(*seconds, 2) + " s" : "";
}

// Lists the worst first and skips zero counts: slots {0, 3, 0, 1} give "1 critical, 3 medium". All
// zeros give an empty text, and the text report then leaves out the brackets.
std::string severity_counts(const WeekTotal& w) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    if (w.by_severity[i] == 0) continue;
    std::string name = k_severity_names[i];
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += fmt::format("{}{} {}", out.empty() ? "" : ", ", w.by_severity[i], name);
  }
  return out;
}

}  // namespace

// The sections stand in a fixed order, and an empty table says "(none)", while the failed and
// damaged sections vanish when empty. `by_day` replaces the weekly table with the daily one.
std::string render_report_text(const FleetReport& r, bool by_day) {
  std::string out = fmt::format("Fleet report: {} missions, {} analysed, {} failed, {} damaged\n",
                                r.missions, r.analysed, r.failures.size(), r.damaged.size());
  out += "\nRobots by findings per hour of recording:\n";
  if (r.robots_ranked.empty()) out += "  (none)\n";
  for (std::size_t i = 0; i < r.robots_ranked.size() && i < k_text_robots; ++i) {
    const auto& rate = r.robots_ranked[i];
    // The widths are minimums: a robot name over 16 characters is printed whole and pushes its own
    // row to the right.
    out += fmt::format("  {:<16} {:>8} findings/h  {:>5} findings  {:>4} missions  {:>8} h\n",
                       rate.robot, num(rate.findings_per_hour), rate.findings, rate.missions,
                       num(rate.hours));
  }
  if (r.robots_ranked.size() > k_text_robots) {
    out += fmt::format("  … and {} more robots (--format json lists them all)\n",
                       r.robots_ranked.size() - k_text_robots);
  }
  out += "\nMissions with a finding, by robot and check (worst severity):\n";
  if (r.robot_check.empty()) out += "  (none)\n";
  for (const CheckCell* c : pairs_shown(r)) {
    out += fmt::format("  {:<16} {:<28} {:>4} missions  {}\n", c->robot, c->check, c->missions,
                       c->worst_severity);
  }
  if (r.robot_check.size() > k_text_pairs) {
    out += fmt::format("  … and {} more pairs, less severe (--format json lists them all)\n",
                       r.robot_check.size() - k_text_pairs);
  }
  if (by_day) {
    out += "\nBy day:\n";
    if (r.by_day.empty()) out += "  (none)\n";
    for (const auto& c : r.by_day) {
      out += fmt::format("  {}  {:<16} {:<28} {:>4} missions  {}\n", c.day, c.robot, c.check,
                         c.missions, c.worst_severity);
    }
  } else {
    out += "\nBy week (from Monday, UTC; --by-day for each day):\n";
    if (r.by_week.empty()) out += "  (none)\n";
    for (const auto& w : r.by_week) {
      const std::string counts = severity_counts(w);
      out += fmt::format("  {}  {:>5} missions  {:>6} findings{}\n", w.week, w.missions, w.findings,
                         counts.empty() ? "" : "  (" + counts + ")");
    }
  }
  out += "\nMost severe missions:\n";
  if (r.most_severe.empty()) out += "  (none)\n";
  for (const auto& m : r.most_severe) {
    out += fmt::format("  {:<8} {:>3} findings  score {:>6}  {}  {}\n", m.worst_severity,
                       m.findings, num(m.score), m.day, m.path);
    for (const auto& f : m.shown) {
      const std::string at = time_text(f.time_s);
      out += fmt::format("    {:<8} {} ({}){}{}\n", f.severity, f.check, f.robot,
                         at.empty() ? "" : " at " + at, f.replay.empty() ? "" : ": " + f.replay);
    }
    // m.findings counts what passed the filter while `shown` holds at most three, so a mission
    // with 8 findings ends with "5 more".
    if (m.findings > m.shown.size()) {
      out += fmt::format("    … and {} more findings\n", m.findings - m.shown.size());
    }
  }
  if (!r.failures.empty()) {
    out += "\nFailed missions:\n";
    for (const auto& [path, error] : r.failures) out += fmt::format("  {}: {}\n", path, error);
  }
  if (!r.damaged.empty()) {
    out += "\nDamaged missions (analysed from what could be read; their findings are partial):\n";
    for (const auto& [path, warning] : r.damaged) out += fmt::format("  {}: {}\n", path, warning);
  }
  return out;
}

namespace {

// Shared by the whole-period and daily lists. The key is left out, not written empty, where there
// is no day.
nlohmann::ordered_json cell_json(const CheckCell& c, bool with_day) {
  nlohmann::ordered_json j;
  if (with_day) j["day"] = c.day;
  j["robot"] = c.robot;
  j["check"] = c.check;
  j["missions"] = c.missions;
  j["findings"] = c.findings;
  j["worst_severity"] = c.worst_severity;
  return j;
}

// A figure as the text shows it, as a JSON number.
nlohmann::ordered_json rounded(double v) {
  // Reads the formatted text back into a number, so the JSON carries the same rounding as the
  // text. JSON has no infinity or NaN, so those become null.
  return std::isfinite(v) ? nlohmann::ordered_json(std::strtod(num(v).c_str(), nullptr))
                          : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The keys appear in the order they are added, since ordered_json keeps insertion order. No list
// is shortened here beyond the cuts build_report has made.
std::string render_report_json(const FleetReport& r) {
  nlohmann::ordered_json j;
  j["missions"] = r.missions;
  j["analysed"] = r.analysed;
  j["failed"] = r.failures.size();
  j["damaged"] = r.damaged.size();
  // Set to an array first, here and for the lists below: a key left untouched by the loop would
  // otherwise be missing instead of an empty list.
  j["robots"] = nlohmann::ordered_json::array();
  for (const auto& rate : r.robots_ranked) {
    j["robots"].push_back({{"robot", rate.robot},
                           {"missions", rate.missions},
                           {"findings", rate.findings},
                           {"hours", rounded(rate.hours)},
                           {"findings_per_hour", rounded(rate.findings_per_hour)}});
  }
  j["robot_check"] = nlohmann::ordered_json::array();
  for (const auto& c : r.robot_check) j["robot_check"].push_back(cell_json(c, false));
  j["by_week"] = nlohmann::ordered_json::array();
  for (const auto& w : r.by_week) {
    nlohmann::ordered_json counts;
    // All four severities are written, zeros included, so a reader finds the same keys in each
    // week; the text skips the zeros.
    for (int i = 3; i >= 0; --i) counts[k_severity_names[i]] = w.by_severity[i];
    j["by_week"].push_back({{"week", w.week},
                            {"missions", w.missions},
                            {"findings", w.findings},
                            {"by_severity", counts}});
  }
  j["by_day"] = nlohmann::ordered_json::array();
  for (const auto& c : r.by_day) j["by_day"].push_back(cell_json(c, true));
  j["most_severe"] = nlohmann::ordered_json::array();
  for (const auto& m : r.most_severe) {
    auto shown = nlohmann::ordered_json::array();
    for (const auto& f : m.shown) {
      shown.push_back({{"robot", f.robot},
                       {"check", f.check},
                       {"title", f.title},
                       {"severity", f.severity},
                       {"time_s", f.time_s ? nlohmann::ordered_json(*f.time_s) : nullptr},
                       {"replay", f.replay.empty() ? nullptr : nlohmann::ordered_json(f.replay)}});
    }
    j["most_severe"].push_back({{"path", m.path},
                                {"day", m.day},
                                {"worst_severity", m.worst_severity},
                                {"findings", m.findings},
                                {"score", rounded(m.score)},
                                {"worst_findings", std::move(shown)}});
  }
  j["failures"] = nlohmann::ordered_json::array();
  for (const auto& [path, error] : r.failures) {
    j["failures"].push_back({{"path", path}, {"error", error}});
  }
  j["damaged_missions"] = nlohmann::ordered_json::array();
  for (const auto& [path, warning] : r.damaged) {
    j["damaged_missions"].push_back({{"path", path}, {"warning", warning}});
  }
  // File paths and messages may hold bytes that are not valid UTF-8, on which dump throws by
  // default. With `replace`, a replacement character is written instead and the report still comes
  // out.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// Ten colours told apart at a glance, each at least 4.5:1 against the white page (WCAG AA), and
// the grey of "others".
constexpr const char* k_robot_colours[k_chart_robots] = {"#1f5fbf", "#b54708", "#127a3e", "#6b3fa0",
                                                         "#b42318", "#0e7490", "#9d174d", "#4d5d00",
                                                         "#7a4a1c", "#334155"};
// Kept out of the table above because that table is indexed by a robot's place in the ranking, and
// the combined series has no place there.
constexpr const char* k_others_colour = "#6b7280";

// The page's own look: the heat map's cells tinted by worst severity, dark text on each tint.
constexpr const char* k_fleet_style = R"(
.heat th.check { font-size: 12px; font-weight: 600; min-width: 64px; }
.heat tbody th { white-space: nowrap; }
.heat td.cell { text-align: center; font-variant-numeric: tabular-nums; }
.heat td.sev-critical { background: #f6cfcb; }
.heat td.sev-high { background: #fbdcc0; }
.heat td.sev-medium { background: #f6eab8; }
.heat td.sev-low { background: #d9e5f8; }
.heat-legend span { display: inline-block; padding: 1px 8px; margin-right: 6px; border-radius: 3px; }
.severe-findings { margin: 4px 0 0; padding-left: 18px; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
)";

// Findings per day of the ten robots with the most, and of all the others together, on a time
// axis (days at their real distance, gaps included).
std::string day_chart_json(const FleetReport& r) {
  // Built from the day cells, so robots without findings never enter the chart. Map order is
  // alphabetical, and the stable sort below keeps that order among robots with equal totals.
  std::map<std::string, std::size_t> total;
  for (const auto& c : r.by_day) total[c.robot] += c.findings;
  std::vector<std::string> top;
  for (const auto& [robot, n] : total) top.push_back(robot);
  std::stable_sort(top.begin(), top.end(),
                   [&](const std::string& a, const std::string& b) { return total[a] > total[b]; });
  // Must be settled before the resize, which removes the evidence. It also bounds `top` to the
  // length of the colour table indexed below.
  const bool others = top.size() > k_chart_robots;
  if (others) top.resize(k_chart_robots);
  std::vector<double> xs;
  // Maps a day to its index in xs, shared by all the series. Days that day_seconds cannot place
  // get no index, and the cells of those days are skipped further down.
  std::map<std::string, std::size_t> day_at;
  for (const auto& day : r.days) {
    if (auto s = day_seconds(day)) {
      day_at[day] = xs.size();
      xs.push_back(*s);
    }
  }
  std::map<std::string, std::vector<double>> ys;
  // Starts each row with a zero for each dated day, so x and y have equal length and a day without
  // findings is drawn as 0 instead of being missing.
  for (const auto& robot : top) ys[robot].assign(xs.size(), 0);
  if (others) ys[""].assign(xs.size(), 0);
  for (const auto& c : r.by_day) {
    auto at = day_at.find(c.day);
    if (at == day_at.end()) continue;
    auto it = ys.find(c.robot);
    if (it == ys.end() && !others) continue;
    // A robot outside the top ten adds to the combined row; several such robots on one day are
    // summed into a single point.
    auto& row = it != ys.end() ? it->second : ys[""];
    row[at->second] += static_cast<double>(c.findings);
  }
  nlohmann::json series = nlohmann::json::array();
  for (std::size_t i = 0; i < top.size(); ++i) {
    series.push_back({{"label", top[i]},
                      {"x", xs},
                      {"y", ys[top[i]]},
                      {"unit", "findings"},
                      {"colour", k_robot_colours[i]}});
  }
  if (others) {
    series.push_back({{"label", fmt::format("others ({} robots)", total.size() - top.size())},
                      {"x", xs},
                      {"y", ys[""]},
                      {"unit", "findings"},
                      {"colour", k_others_colour}});
  }
  // An empty result tells render_report_html to print "No findings." in place of a chart.
  if (series.empty()) return "";
  nlohmann::json chart = {{"x", {{"label", "Day"}, {"unit", ""}, {"time", true}}},
                          {"axes", {{{"label", "Findings"}, {"unit", ""}, {"zero", true}}}},
                          {"series", std::move(series)},
                          {"marks", nlohmann::json::array()}};
  return nlohmann::json::array({std::move(chart)})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Gives the class names that k_fleet_style colours: "HIGH" becomes "sev-high". A severity the
// style has no rule for leaves the cell untinted.
std::string severity_class(const std::string& severity) {
  std::string s = severity;
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "sev-" + s;
}

// A check name that may break at its underscores, so nine columns fit the page.
std::string breakable(const std::string& check) {
  std::string out;
  // Escaping comes first. The other way round, the inserted <wbr> tags would be escaped too and
  // show up as text.
  for (const char c : core::html_escape(check)) {
    out += c;
    if (c == '_') out += "<wbr>";
  }
  return out;
}

// Robot × check: the missions with a finding as text, the cell tinted by the worst severity.
std::string heat_map(const FleetReport& r) {
  using core::html_escape;
  // robot_check holds only pairs that have a finding, so the full grid needs a lookup, and a pair
  // that is absent becomes an empty cell.
  std::map<std::pair<std::string, std::string>, const CheckCell*> cell;
  for (const auto& c : r.robot_check) cell[{c.robot, c.check}] = &c;
  std::string o =
      "<p class=\"heat-legend\">Missions with a finding; the tint is the worst "
      "severity: ";
  for (int i = 3; i >= 0; --i) {
    o += fmt::format("<span class=\"{}\">{}</span>", severity_class(k_severity_names[i]),
                     k_severity_names[i]);
  }
  o += "</p>\n<div class=\"table-wrap\"><table class=\"heat\"><thead><tr><th>Robot</th>";
  for (const auto& check : r.checks) o += "<th class=\"check\">" + breakable(check) + "</th>";
  o += "</tr></thead><tbody>\n";
  // Rows and columns come from the report's sorted lists. `checks` holds only checks with a
  // finding that passed the filter, so no column is empty, but a row can be.
  for (const auto& robot : r.robots) {
    o += "<tr><th>" + html_escape(robot) + "</th>";
    for (const auto& check : r.checks) {
      auto it = cell.find({robot, check});
      if (it == cell.end()) {
        o += "<td class=\"cell\"></td>";
        continue;
      }
      const CheckCell& c = *it->second;
      o += fmt::format(
          "<td class=\"cell {}\" title=\"{} × {}: {} missions, {} findings, worst {}\">{}</td>",
          severity_class(c.worst_severity), html_escape(robot), html_escape(check), c.missions,
          c.findings, c.worst_severity, c.missions);
    }
    o += "</tr>\n";
  }
  return o + "</tbody></table></div>\n";
}

}  // namespace

std::string render_report_html(const FleetReport& r) {
  using core::html_escape;
  report::PageShell page;
  page.title = "Fleet report";
  page.icon = "fleet";
  page.fields.push_back(
      {"Missions", fmt::format("{} ({} analysed, {} failed, {} damaged)", r.missions, r.analysed,
                               r.failures.size(), r.damaged.size())});
  if (!r.days.empty()) {
    page.fields.push_back({"Period", r.days.front() + " to " + r.days.back()});
  }
  page.fields.push_back({"Robots", std::to_string(r.robots.size())});
  page.style = k_fleet_style;
  const bool trouble = !r.failures.empty() || !r.damaged.empty();
  // A failure outranks damage: any failed mission gives the "bad" look, and damage alone gives
  // "warn". With 0 failed and 2 damaged the box is a warning; with 0 and 0 it is plain with a
  // check icon.
  page.summary_html = fmt::format(
      "<div class=\"verdict{}\">{}{} missions, {} analysed, {} failed, {} damaged</div>\n",
      !r.failures.empty() ? " bad"
      : trouble           ? " warn"
                          : "",
      report::page_icon(trouble ? "warning" : "check"), r.missions, r.analysed, r.failures.size(),
      r.damaged.size());
  page.charts_json = day_chart_json(r);
  // Counts distinct robots over the same day cells that day_chart_json totals, so the sentence
  // above the chart agrees with the label of its combined series. r.robots would be too many, as
  // it includes robots without findings.
  const std::size_t robots_with_findings = [&] {
    std::set<std::string> s;
    for (const auto& c : r.by_day) s.insert(c.robot);
    return s.size();
  }();
  // The chart's text decides between the two bodies. The note on grouping appears only past ten
  // robots: with 14 it speaks of the other 4.
  page.sections.push_back(
      {"per-day", "Findings per day",
       page.charts_json.empty()
           ? std::string("<p>No findings.</p>\n")
           : std::string(robots_with_findings > k_chart_robots
                             ? fmt::format("<p>The {} robots with the most findings; the other {} "
                                           "together as others.</p>\n",
                                           k_chart_robots, robots_with_findings - k_chart_robots)
                             : "") +
                 "<div class=\"chart\" data-chart=\"0\"></div>\n"});
  page.sections.push_back({"robot-check", "Robot × check", heat_map(r)});

  std::string robots =
      "<div class=\"table-wrap\"><table><thead><tr><th>Robot</th><th>Findings/h</th>"
      "<th>Findings</th><th>Missions</th><th>Hours</th></tr></thead><tbody>\n";
  // All ranked robots are listed here; the limit of 40 belongs to the text report.
  for (const auto& rate : r.robots_ranked) {
    robots += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td><td class=\"num\">{}</td></tr>\n",
        html_escape(rate.robot), num(rate.findings_per_hour), rate.findings, rate.missions,
        num(rate.hours));
  }
  page.sections.push_back(
      {"robots", "Robots by findings per hour", robots + "</tbody></table></div>\n"});

  std::string weeks =
      "<div class=\"table-wrap\"><table><thead><tr><th>Week from</th><th>Missions</th>"
      "<th>Findings</th><th>By severity</th></tr></thead><tbody>\n";
  for (const auto& w : r.by_week) {
    weeks += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td></tr>\n",
        w.week, w.missions, w.findings, severity_counts(w));
  }
  page.sections.push_back({"weeks", "By week", weeks + "</tbody></table></div>\n"});

  std::string severe =
      "<div class=\"table-wrap\"><table><thead><tr><th>Severity</th><th>Findings</th>"
      "<th>Score</th><th>Day</th><th>Mission and its worst findings</th></tr></thead><tbody>\n";
  for (const auto& m : r.most_severe) {
    // The findings are nested in the mission's own cell, so each mission stays one table row
    // whatever number is shown.
    std::string list = "<ul class=\"severe-findings\">";
    for (const auto& f : m.shown) {
      const std::string at = time_text(f.time_s);
      list += fmt::format("<li>{} {} ({}){}{}</li>", html_escape(f.severity), html_escape(f.check),
                          html_escape(f.robot), at.empty() ? "" : " at " + at,
                          f.replay.empty() ? "" : ": <code>" + html_escape(f.replay) + "</code>");
    }
    list += "</ul>";
    severe += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td>"
        "<td><code>{}</code>{}</td></tr>\n",
        html_escape(m.worst_severity), m.findings, num(m.score), m.day, html_escape(m.path), list);
  }
  page.sections.push_back(
      {"most-severe", "Most severe missions", severe + "</tbody></table></div>\n"});
  // Left out entirely when there is nothing to list, as in the text, so an ordinary page has
  // neither this section nor the damaged one.
  if (!r.failures.empty()) {
    std::string body = "<ul>\n";
    for (const auto& [path, error] : r.failures) {
      body += "<li><code>" + html_escape(path) + "</code>: " + html_escape(error) + "</li>\n";
    }
    page.sections.push_back({"failed", "Failed missions", body + "</ul>\n"});
  }
  if (!r.damaged.empty()) {
    std::string body =
        "<p>Analysed from what could be read: their findings are partial.</p>\n<ul>\n";
    for (const auto& [path, warning] : r.damaged) {
      body += "<li><code>" + html_escape(path) + "</code>: " + html_escape(warning) + "</li>\n";
    }
    page.sections.push_back({"damaged", "Damaged missions", body + "</ul>\n"});
  }
  return report::render_page(page);
}

}  // namespace vantrel::fleet
