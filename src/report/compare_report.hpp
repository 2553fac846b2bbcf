#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "report/mission_comparison.hpp"

namespace vantrel::report {

// The comparison as text for a terminal of 100 columns: overview, per topic (three lines per
// topic: A, B and the difference, marked rows flagged with "!"), per sensor and, with gap
// detection, the findings in three groups. A section without differences says so. `colour` adds
// ANSI colours to the marks and headings. Ends with a newline.
std::string format_comparison_text(const MissionComparison& c, bool colour);

// The comparison as the `data` of the JSON envelope: numbers as numbers, absent figures as null,
// times in RFC 3339.
nlohmann::ordered_json comparison_json(const MissionComparison& c);

// One standalone HTML page: a table per section and an inline SVG bar chart of the per-topic
// rates of A against B. Every text from the bags is HTML-escaped.
std::string format_comparison_html(const MissionComparison& c);

}  // namespace vantrel::report
