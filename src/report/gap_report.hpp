#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"

namespace vantrel::report {

// Renders the orchestrator's findings, in the order given, as a text, JSON or HTML report.
// Formatting never fails.
struct GapFormatter {
  // Adds evidence, metrics, sim recreation and remediation to the text form (and only to it).
  bool detail = false;

  // The terminal report: a summary line with the severity counts, then four lines and a blank one
  // per finding (more with `detail`); one line of its own when there are no findings.
  std::string format_text(const std::vector<analyzers::RealityGapFinding>& findings) const;

  // {"findings": [...], "summary": {...}}; keys sort themselves, metric values are the 32-bit
  // values widened to 64 bits (write with JsonFloats::F64).
  nlohmann::json format_json(const std::vector<analyzers::RealityGapFinding>& findings) const;

  // A self-contained page: header with the mission id, four severity cards, one block per finding.
  // Every text from the findings and the mission id is HTML-escaped.
  std::string format_html(const std::vector<analyzers::RealityGapFinding>& findings,
                          std::string_view mission_id) const;
};

// The report in the form `format` names (`--format`): exactly "json" gives compact JSON, exactly
// "html" the page, anything else the text form, with `detail` (`--detail`) adding to it.
std::string render_gap_report(const std::vector<analyzers::RealityGapFinding>& findings,
                              std::string_view format, bool detail, std::string_view mission_id);

}  // namespace vantrel::report
