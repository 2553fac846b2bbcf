#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::report {

// One line of the page header: "Recording", "Start", "Duration", "Version", ...; plain text.
struct HeaderField {
  std::string label;
  std::string value;
  bool code = false;  // shown in a monospace box (paths, ids)
};

// One section of a page: its anchor, its heading (plain text) and its body (HTML, trusted).
struct PageSection {
  std::string id;
  std::string title;
  std::string body_html;
};

// Everything a page of vantrel shows around its content: the one look every page shares.
struct PageShell {
  std::string title;  // the <title> and the header's heading, plain text
  std::string icon;   // a name page_icon knows, shown before the heading
  std::vector<HeaderField> fields;
  std::string style;         // CSS of this page alone, after the shared style sheet
  std::string summary_html;  // under the header, above the contents; trusted HTML
  std::vector<PageSection> sections;
  // The page's charts as a JSON array (each <div data-chart="N"> in a body draws entry N); empty
  // for a page without charts, which then carries no script at all.
  std::string charts_json;
  // Trusted HTML after the sections and the charts: a page's own hidden stores and script.
  std::string end_html;
  // This page's own JavaScript, run after the charts are drawn; empty for none.
  std::string script;
};

// The whole self-contained page: the shared style sheet, the header, the summary, a table of
// contents linking to each section, the sections and, when there are charts, the chart library and
// the script that draws them. No network is needed to show it.
std::string render_page(const PageShell& page);

// A small inline SVG icon (aria-hidden, drawn in the current text colour) for "report", "camera",
// "compare", "fleet", "warning", "check", "info" or a severity word ("critical", "high", "medium",
// "low"); "" for any other name. Icons are drawn, never emoji, so they show without an emoji font.
std::string page_icon(std::string_view name);

// JSON text made safe to sit inside a <script> element: "</" becomes "<\/".
std::string script_safe_json(std::string json);

}  // namespace vantrel::report
