#include "report/gap_report.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "core/format.hpp"
#include "core/html.hpp"
#include "core/json.hpp"

namespace vantrel::report {
namespace {

using analyzers::RealityGapFinding;
using analyzers::Severity;

struct SeverityCounts {
  std::size_t critical = 0, high = 0, medium = 0, low = 0;
  std::size_t total() const { return critical + high + medium + low; }
};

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
  const float percent = fraction * 100.0f;
  if (!(percent > 0.0f)) return 0;
  if (percent >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

std::string metric_label(const std::string& name) {
  std::string label = name;
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  return core::html_escape(label);
}

constexpr std::string_view k_html_head = R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Vantrel - Reality Gap Analysis</title>
    <style>
        body {
            font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;
            max-width: 1200px;
            margin: 0 auto;
            padding: 20px;
            background: #f5f5f5;
        }
        .header {
            background: linear-gradient(135deg, #667eea 0%, #764ba2 100%);
            color: white;
            padding: 30px;
            border-radius: 8px;
            margin-bottom: 30px;
        }
        .summary {
            display: grid;
            grid-template-columns: repeat(4, 1fr);
            gap: 15px;
            margin-bottom: 30px;
        }
        .summary-card {
            background: white;
            padding: 20px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
            text-align: center;
        }
        .severity-critical { border-left: 4px solid #dc3545; }
        .severity-high { border-left: 4px solid #fd7e14; }
        .severity-medium { border-left: 4px solid #ffc107; }
        .severity-low { border-left: 4px solid #28a745; }
        .finding {
            background: white;
            padding: 20px;
            margin-bottom: 20px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
        }
        .finding-header {
            display: flex;
            justify-content: space-between;
            align-items: center;
            margin-bottom: 15px;
            padding-bottom: 15px;
            border-bottom: 1px solid #eee;
        }
        .severity-badge {
            padding: 4px 12px;
            border-radius: 20px;
            font-weight: bold;
            font-size: 12px;
        }
        .badge-critical { background: #dc3545; color: white; }
        .badge-high { background: #fd7e14; color: white; }
        .badge-medium { background: #ffc107; color: #333; }
        .badge-low { background: #28a745; color: white; }
        .confidence-bar {
            width: 100%;
            height: 8px;
            background: #eee;
            border-radius: 4px;
            margin: 10px 0;
            overflow: hidden;
        }
        .confidence-fill {
            height: 100%;
            background: linear-gradient(90deg, #667eea, #764ba2);
        }
        .metrics {
            display: grid;
            grid-template-columns: repeat(2, 1fr);
            gap: 15px;
            margin: 15px 0;
        }
        .metric {
            background: #f8f9fa;
            padding: 10px;
            border-radius: 4px;
            font-size: 14px;
        }
        .metric-label {
            color: #666;
            font-size: 12px;
            text-transform: uppercase;
        }
        .metric-value {
            font-weight: bold;
            color: #333;
        }
        code {
            background: #f4f4f4;
            padding: 2px 6px;
            border-radius: 3px;
            font-size: 12px;
        }
    </style>
</head>
<body>
    <div class="header">
        <h1>🔍 Reality Gap Analysis Report</h1>
        <p>Vantrel v2.0 - Sim-to-Real Diagnostics</p>)";

std::string html_card(std::string_view word, std::size_t count, std::string_view label) {
  return fmt::format(R"(        <div class="summary-card severity-{}">
            <div style="font-size: 28px; font-weight: bold;">{}</div>
            <div>{}</div>
        </div>
)",
                     word, count, label);
}

std::string html_finding(const RealityGapFinding& f) {
  using core::html_escape;
  std::string block = fmt::format(R"(    <div class="finding">
        <div class="finding-header">
            <div>
                <h3>{}</h3>
                <p style="margin: 0; color: #666; font-size: 14px;">{} - {}</p>
            </div>
            <div class="severity-badge badge-{}">{}</div>
        </div>
        <p>{}</p>
        <div class="confidence-bar">
            <div class="confidence-fill" style="width: {}%;"></div>
        </div>
        <small style="color: #999;">Confidence: {} | Reality Gap Score: {}</small>)",
                                  html_escape(f.finding_type), analyzers::to_string(f.domain),
                                  html_escape(f.category), severity_class(f.severity),
                                  analyzers::to_string(f.severity), html_escape(f.description),
                                  bar_width(f.confidence), core::format_percent(f.confidence),
                                  core::format_percent(f.reality_gap_score));
  if (!f.metrics.empty()) {
    block += "        <div class=\"metrics\">\n";
    for (const auto& [name, value] : f.metrics) {
      block += fmt::format(R"(            <div class="metric">
                <div class="metric-label">{}</div>
                <div class="metric-value">{}</div>
            </div>
)",
                           metric_label(name), core::format_fixed(value, 2));
    }
    block += "        </div>\n";
  }
  block += "    </div>\n";
  return block;
}

}  // namespace

std::string GapFormatter::format_text(const std::vector<RealityGapFinding>& findings) const {
  if (findings.empty()) return "✅ No reality gaps detected - simulation appears well-calibrated\n";
  const SeverityCounts counts = count_severities(findings);
  std::string out = "\n🔍 Reality Gap Analysis Summary\n";
  for (int i = 0; i < 61; ++i) out += "━";
  out += fmt::format(
      "\nTotal findings: {} | 🔴 Critical: {} | 🟠 High: {} | 🟡 Medium: {} | 🔵 Low: "
      "{}\n\n",
      counts.total(), counts.critical, counts.high, counts.medium, counts.low);
  std::size_t n = 0;
  for (const auto& f : findings) {
    out += fmt::format("{} Finding #{}: {}\n", severity_icon(f.severity), ++n, f.finding_type);
    out +=
        fmt::format("   Domain: {} | Category: {}\n", analyzers::to_string(f.domain), f.category);
    out += fmt::format("   Severity: {} | Confidence: {} | Gap Score: {}\n",
                       analyzers::to_string(f.severity), core::format_percent(f.confidence),
                       core::format_percent(f.reality_gap_score));
    out += fmt::format("   Description: {}\n", f.description);
    if (detail) {
      if (!f.evidence.empty()) {
        out += "   Evidence:\n";
        for (const auto& e : f.evidence) {
          out += fmt::format("     - {}: {} (confidence: {})\n", e.evidence_type,
                             core::format_f32(e.value), core::format_percent(e.confidence));
        }
      }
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

nlohmann::json GapFormatter::format_json(const std::vector<RealityGapFinding>& findings) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : findings) {
    nlohmann::json metrics = nlohmann::json::object();
    for (const auto& [name, value] : f.metrics) metrics[name] = static_cast<double>(value);
    list.push_back({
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
  return {
      {"findings", std::move(list)},
      {"summary",
       {{"critical", counts.critical},
        {"high", counts.high},
        {"low", counts.low},
        {"medium", counts.medium},
        {"total", counts.total()}}},
  };
}

std::string GapFormatter::format_html(const std::vector<RealityGapFinding>& findings,
                                      std::string_view mission_id) const {
  const SeverityCounts counts = count_severities(findings);
  std::string html(k_html_head);
  html += fmt::format("        <p><code>{}</code></p>\n", core::html_escape(mission_id));
  html += "    </div>\n    <div class=\"summary\">\n";
  html += html_card("critical", counts.critical, "Critical");
  html += html_card("high", counts.high, "High");
  html += html_card("medium", counts.medium, "Medium");
  html += html_card("low", counts.low, "Low");
  html += "    </div>";
  for (const auto& f : findings) html += html_finding(f);
  html += "</body></html>";
  return html;
}

std::string render_gap_report(const std::vector<RealityGapFinding>& findings,
                              std::string_view format, bool detail, std::string_view mission_id) {
  const GapFormatter formatter{detail};
  if (format == "json") {
    return core::write_json(formatter.format_json(findings), core::JsonLayout::Compact,
                            core::JsonFloats::F64);
  }
  if (format == "html") return formatter.format_html(findings, mission_id);
  return formatter.format_text(findings);
}

}  // namespace vantrel::report
