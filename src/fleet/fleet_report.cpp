#include "fleet/fleet_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/html.hpp"
#include "core/time.hpp"

namespace vantrel::fleet {
namespace {

constexpr std::size_t k_most_severe = 10;

int rank(const std::string& severity) {
  if (severity == "CRITICAL") return 3;
  if (severity == "HIGH") return 2;
  if (severity == "MEDIUM") return 1;
  return 0;
}

std::string worse(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return rank(b) > rank(a) ? b : a;
}

std::string day_of(const std::optional<std::int64_t>& start_ns) {
  if (!start_ns) return "unknown";
  const auto c = core::to_civil(core::UtcTime::from_unix_nanos(*start_ns));
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

}  // namespace

FleetReport build_report(const std::vector<MissionSummary>& missions, const ReportFilter& filter) {
  FleetReport r;
  std::map<std::tuple<std::string, std::string, std::string>, CheckCell> day_cells;
  std::map<std::pair<std::string, std::string>, CheckCell> cells;
  std::map<std::string, RobotRate> rates;
  std::set<std::string> days, robots, checks;
  for (const auto& m : missions) {
    // Failed and damaged missions are always listed: what could not be read (whole) is what an
    // operator must see, whatever the period or robot asked for.
    if (m.warning) r.damaged.emplace_back(m.identity.path, *m.warning);
    if (m.error) {
      ++r.missions;
      r.failures.emplace_back(m.identity.path, *m.error);
      continue;
    }
    if (filter.since_ns && (!m.start_ns || *m.start_ns < *filter.since_ns)) continue;
    if (filter.robot &&
        std::find(m.robots.begin(), m.robots.end(), *filter.robot) == m.robots.end()) {
      continue;
    }
    ++r.missions;
    ++r.analysed;
    const std::string day = day_of(m.start_ns);
    days.insert(day);
    for (const auto& robot : m.robots) {
      if (filter.robot && robot != *filter.robot) continue;
      robots.insert(robot);
      auto& rate = rates[robot];
      rate.robot = robot;
      ++rate.missions;
      rate.hours += m.duration_s / 3600.0;
    }
    SevereMission severe{m.identity.path, day, "", 0, 0};
    std::set<std::pair<std::string, std::string>> seen;  // robot, check found in this mission
    for (const auto& f : m.findings) {
      if (filter.robot && f.robot != *filter.robot) continue;
      checks.insert(f.check);
      robots.insert(f.robot);
      const bool first = seen.emplace(f.robot, f.check).second;
      for (CheckCell* cell : {&day_cells[{day, f.robot, f.check}], &cells[{f.robot, f.check}]}) {
        if (cell->robot.empty()) {
          cell->robot = f.robot;
          cell->check = f.check;
        }
        cell->missions += first ? 1 : 0;
        ++cell->findings;
        cell->worst_severity = worse(cell->worst_severity, f.severity);
      }
      day_cells[{day, f.robot, f.check}].day = day;
      auto& rate = rates[f.robot];
      rate.robot = f.robot;
      ++rate.findings;
      ++severe.findings;
      severe.score += f.score;
      severe.worst_severity = worse(severe.worst_severity, f.severity);
    }
    if (severe.findings > 0) r.most_severe.push_back(std::move(severe));
  }
  r.days.assign(days.begin(), days.end());
  r.robots.assign(robots.begin(), robots.end());
  r.checks.assign(checks.begin(), checks.end());
  for (auto& [key, cell] : day_cells) r.by_day.push_back(cell);
  for (auto& [key, cell] : cells) r.robot_check.push_back(cell);
  std::stable_sort(r.most_severe.begin(), r.most_severe.end(), [](const auto& a, const auto& b) {
    if (rank(a.worst_severity) != rank(b.worst_severity)) {
      return rank(a.worst_severity) > rank(b.worst_severity);
    }
    if (a.score != b.score) return a.score > b.score;
    return a.path < b.path;
  });
  if (r.most_severe.size() > k_most_severe) r.most_severe.resize(k_most_severe);
  for (auto& [name, rate] : rates) {
    rate.findings_per_hour = rate.hours > 0 ? static_cast<double>(rate.findings) / rate.hours : 0;
    r.robots_ranked.push_back(rate);
  }
  std::stable_sort(r.robots_ranked.begin(), r.robots_ranked.end(),
                   [](const RobotRate& a, const RobotRate& b) {
                     if (a.findings_per_hour != b.findings_per_hour) {
                       return a.findings_per_hour > b.findings_per_hour;
                     }
                     return a.robot < b.robot;
                   });
  return r;
}

std::string render_report_text(const FleetReport& r) {
  std::string out =
      fmt::format("Fleet report: {} missions, {} analysed, {} failed, {} damaged\n", r.missions,
                  r.analysed, r.failures.size(), r.damaged.size());
  out += "\nRobots by findings per hour of recording:\n";
  if (r.robots_ranked.empty()) out += "  (none)\n";
  for (const auto& rate : r.robots_ranked) {
    out += fmt::format("  {:<16} {:>8} findings/h  {:>5} findings  {:>4} missions  {:>8} h\n",
                       rate.robot, fixed(rate.findings_per_hour, 1), rate.findings, rate.missions,
                       fixed(rate.hours, 2));
  }
  out += "\nMissions with a finding, by robot and check (worst severity):\n";
  if (r.robot_check.empty()) out += "  (none)\n";
  for (const auto& c : r.robot_check) {
    out += fmt::format("  {:<16} {:<28} {:>4} missions  {}\n", c.robot, c.check, c.missions,
                       c.worst_severity);
  }
  out += "\nBy day:\n";
  if (r.by_day.empty()) out += "  (none)\n";
  for (const auto& c : r.by_day) {
    out += fmt::format("  {}  {:<16} {:<28} {:>4} missions  {}\n", c.day, c.robot, c.check,
                       c.missions, c.worst_severity);
  }
  out += "\nMost severe missions:\n";
  if (r.most_severe.empty()) out += "  (none)\n";
  for (const auto& m : r.most_severe) {
    out += fmt::format("  {:<8} {:>3} findings  score {:>6}  {}  {}\n", m.worst_severity,
                       m.findings, fixed(m.score, 2), m.day, m.path);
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

}  // namespace

std::string render_report_json(const FleetReport& r) {
  nlohmann::ordered_json j;
  j["missions"] = r.missions;
  j["analysed"] = r.analysed;
  j["failed"] = r.failures.size();
  j["damaged"] = r.damaged.size();
  j["robots"] = nlohmann::ordered_json::array();
  for (const auto& rate : r.robots_ranked) {
    j["robots"].push_back({{"robot", rate.robot},
                           {"missions", rate.missions},
                           {"findings", rate.findings},
                           {"hours", rate.hours},
                           {"findings_per_hour", rate.findings_per_hour}});
  }
  j["robot_check"] = nlohmann::ordered_json::array();
  for (const auto& c : r.robot_check) j["robot_check"].push_back(cell_json(c, false));
  j["by_day"] = nlohmann::ordered_json::array();
  for (const auto& c : r.by_day) j["by_day"].push_back(cell_json(c, true));
  j["most_severe"] = nlohmann::ordered_json::array();
  for (const auto& m : r.most_severe) {
    j["most_severe"].push_back({{"path", m.path},
                                {"day", m.day},
                                {"worst_severity", m.worst_severity},
                                {"findings", m.findings},
                                {"score", m.score}});
  }
  j["failures"] = nlohmann::ordered_json::array();
  for (const auto& [path, error] : r.failures) {
    j["failures"].push_back({{"path", path}, {"error", error}});
  }
  j["damaged_missions"] = nlohmann::ordered_json::array();
  for (const auto& [path, warning] : r.damaged) {
    j["damaged_missions"].push_back({{"path", path}, {"warning", warning}});
  }
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

constexpr const char* k_palette[] = {"#1f3a93", "#d35400", "#27ae60", "#8e44ad",
                                     "#c0392b", "#16a085", "#7f8c8d", "#f39c12"};

// Findings per day, one bar per robot in each day's group.
std::string day_chart(const FleetReport& r) {
  std::map<std::pair<std::string, std::string>, std::size_t> count;  // day, robot
  std::size_t top = 1;
  for (const auto& c : r.by_day) top = std::max(top, count[{c.day, c.robot}] += c.findings);
  const double bar = 14, gap = 18, left = 40, height = 160, base = 180;
  const double group = bar * static_cast<double>(std::max<std::size_t>(r.robots.size(), 1)) + gap;
  // Wide enough for the bars and for the legend below them.
  const double width =
      std::max(left + group * static_cast<double>(std::max<std::size_t>(r.days.size(), 1)) + 20,
               left + 110.0 * static_cast<double>(r.robots.size()) + 20);
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{:.0f}" height="230" role="img" aria-label="Findings per day per robot">)",
      width);
  svg += fmt::format(R"(<line x1="{0}" y1="{1}" x2="{2:.0f}" y2="{1}" stroke="#999"/>)", left, base,
                     width - 10);
  svg += fmt::format(R"(<text x="4" y="24" font-size="11">{}</text>)", top);
  for (std::size_t d = 0; d < r.days.size(); ++d) {
    const double x0 = left + group * static_cast<double>(d);
    for (std::size_t k = 0; k < r.robots.size(); ++k) {
      auto it = count.find({r.days[d], r.robots[k]});
      const std::size_t n = it == count.end() ? 0 : it->second;
      const double h = height * static_cast<double>(n) / static_cast<double>(top);
      svg += fmt::format(
          R"(<rect x="{:.1f}" y="{:.1f}" width="{}" height="{:.1f}" fill="{}"><title>{} {}: {} findings</title></rect>)",
          x0 + bar * static_cast<double>(k), base - h, bar - 2, h, k_palette[k % 8],
          core::html_escape(r.days[d]), core::html_escape(r.robots[k]), n);
    }
    svg += fmt::format(R"(<text x="{:.1f}" y="{}" font-size="11">{}</text>)", x0, base + 16,
                       core::html_escape(r.days[d]));
  }
  for (std::size_t k = 0; k < r.robots.size(); ++k) {
    svg += fmt::format(
        R"(<rect x="{:.0f}" y="208" width="10" height="10" fill="{}"/><text x="{:.0f}" y="217" font-size="11">{}</text>)",
        left + 110.0 * static_cast<double>(k), k_palette[k % 8],
        left + 110.0 * static_cast<double>(k) + 14, core::html_escape(r.robots[k]));
  }
  return svg + "</svg>";
}

// Robot × check: missions with a finding, darker for more.
std::string heat_map(const FleetReport& r) {
  std::map<std::pair<std::string, std::string>, const CheckCell*> cell;
  std::size_t top = 1;
  for (const auto& c : r.robot_check) {
    cell[{c.robot, c.check}] = &c;
    top = std::max(top, c.missions);
  }
  const double cw = 90, ch = 24, left = 130, head = 110;
  const double width = left + cw * static_cast<double>(r.checks.size()) + 70;  // + the last label
  const double height = head + ch * static_cast<double>(r.robots.size()) + 10;
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{:.0f}" height="{:.0f}" role="img" aria-label="Missions with a finding by robot and check">)",
      width, height);
  for (std::size_t c = 0; c < r.checks.size(); ++c) {
    const double x = left + cw * static_cast<double>(c) + cw / 2;
    svg += fmt::format(
        R"~(<text x="{0:.1f}" y="{1}" font-size="11" transform="rotate(-40 {0:.1f} {1})">{2}</text>)~",
        x, head - 6, core::html_escape(r.checks[c]));
  }
  for (std::size_t k = 0; k < r.robots.size(); ++k) {
    const double y = head + ch * static_cast<double>(k);
    svg += fmt::format(R"(<text x="4" y="{:.1f}" font-size="12">{}</text>)", y + 16,
                       core::html_escape(r.robots[k]));
    for (std::size_t c = 0; c < r.checks.size(); ++c) {
      auto it = cell.find({r.robots[k], r.checks[c]});
      const std::size_t n = it == cell.end() ? 0 : it->second->missions;
      const double t = static_cast<double>(n) / static_cast<double>(top);
      const int shade = static_cast<int>(245 - 200 * t);
      svg += fmt::format(
          R"~(<rect x="{:.1f}" y="{:.1f}" width="{}" height="{}" fill="rgb(245,{},{})" stroke="#fff"><title>{} × {}: {} missions{}</title></rect>)~",
          left + cw * static_cast<double>(c), y, cw, ch, shade, shade,
          core::html_escape(r.robots[k]), core::html_escape(r.checks[c]), n,
          n > 0 ? ", worst " + it->second->worst_severity : "");
      if (n > 0) {
        svg += fmt::format(R"(<text x="{:.1f}" y="{:.1f}" font-size="11">{}</text>)",
                           left + cw * static_cast<double>(c) + 6, y + 16, n);
      }
    }
  }
  return svg + "</svg>";
}

}  // namespace

std::string render_report_html(const FleetReport& r) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Fleet "
      "report</title><style>body{font-family:sans-serif;margin:2em;color:#222}"
      "table{border-collapse:collapse;margin:1em 0}td,th{border:1px solid #ddd;padding:4px "
      "8px;text-align:left}th{background:#f4f4f4}</style></head><body>\n";
  html += fmt::format(
      "<h1>Fleet report</h1>\n<p>{} missions, {} analysed, {} failed, {} damaged</p>\n",
      r.missions, r.analysed, r.failures.size(), r.damaged.size());
  html += "<h2>Findings per day per robot</h2>\n" + day_chart(r) + "\n";
  html += "<h2>Missions with a finding, robot × check</h2>\n" + heat_map(r) + "\n";
  html +=
      "<h2>Robots by findings per hour of recording</h2>\n<table><tr><th>Robot</th>"
      "<th>Findings/h</th><th>Findings</th><th>Missions</th><th>Hours</th></tr>\n";
  for (const auto& rate : r.robots_ranked) {
    html += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                        core::html_escape(rate.robot), fixed(rate.findings_per_hour, 1),
                        rate.findings, rate.missions, fixed(rate.hours, 2));
  }
  html +=
      "</table>\n<h2>Most severe missions</h2>\n<table><tr><th>Severity</th><th>Findings</th>"
      "<th>Score</th><th>Day</th><th>Mission</th></tr>\n";
  for (const auto& m : r.most_severe) {
    html += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                        m.worst_severity, m.findings, fixed(m.score, 2), m.day,
                        core::html_escape(m.path));
  }
  html += "</table>\n";
  if (!r.failures.empty()) {
    html += "<h2>Failed missions</h2>\n<ul>\n";
    for (const auto& [path, error] : r.failures) {
      html += "<li>" + core::html_escape(path) + ": " + core::html_escape(error) + "</li>\n";
    }
    html += "</ul>\n";
  }
  if (!r.damaged.empty()) {
    html += "<h2>Damaged missions</h2>\n<p>Analysed from what could be read: their findings "
            "are partial.</p>\n<ul>\n";
    for (const auto& [path, warning] : r.damaged) {
      html += "<li>" + core::html_escape(path) + ": " + core::html_escape(warning) + "</li>\n";
    }
    html += "</ul>\n";
  }
  return html + "</body></html>\n";
}

}  // namespace vantrel::fleet
