/*
 * Assembles a complete HTML page as one string, with its style sheets, scripts and icons inline.
 * render_page appends the parts strictly in document order: styles, header, summary, contents,
 * sections, chart scripts, then the page's own ending and script. Plain-text members of PageShell
 * are escaped on the way in, whereas the members holding HTML, CSS or JavaScript are inserted as
 * they are, so their producers must have escaped any data inside them.
 */
#include "report/page_shell.hpp"

#include "core/html.hpp"
#include "report/assets/page_charts_js.hpp"
#include "report/assets/page_css.hpp"
#include "report/assets/vendor_uPlot_iife_min_js.hpp"
#include "report/assets/vendor_uPlot_min_css.hpp"

namespace vantrel::report {
namespace {

// Paths drawn on a 16×16 grid; stroke icons follow the text colour.
std::string_view icon_paths(std::string_view name) {
  if (name == "report") return R"(<path d="M3 2h7l3 3v9H3z"/><path d="M5 8h6M5 11h4"/>)";
  if (name == "camera")
    return R"(<rect x="1.5" y="4" width="13" height="9" rx="1"/><circle cx="8" cy="8.5" r="2.5"/><path d="M5 4l1-2h4l1 2"/>)";
  if (name == "compare") return R"(<path d="M2 5h10l-3-3M14 11H4l3 3"/>)";
  if (name == "fleet")
    return R"(<rect x="1.5" y="3" width="5" height="4" rx="1"/><rect x="9.5" y="3" width="5" height="4" rx="1"/><rect x="5.5" y="9" width="5" height="4" rx="1"/>)";
  if (name == "warning") return R"(<path d="M8 1.5l6.5 12h-13z"/><path d="M8 6v3.5M8 11.5v.5"/>)";
  if (name == "check") return R"(<circle cx="8" cy="8" r="6.5"/><path d="M5 8.2l2 2 4-4.2"/>)";
  if (name == "info") return R"(<circle cx="8" cy="8" r="6.5"/><path d="M8 7v4.5M8 4.5v.5"/>)";
  if (name == "critical")
    return R"(<path d="M5.2 1.5h5.6l3.7 3.7v5.6l-3.7 3.7H5.2l-3.7-3.7V5.2z"/><path d="M8 4.5v4.5M8 11v.5"/>)";
  // The severity word shares its drawing with "warning", and "low" below shares its own with
  // "info"; a change to one of a pair has to be repeated in the other to keep them alike.
  if (name == "high") return R"(<path d="M8 1.5l6.5 12h-13z"/><path d="M8 6v3.5M8 11.5v.5"/>)";
  if (name == "medium") return R"(<circle cx="8" cy="8" r="6.5"/><path d="M4.5 8h7"/>)";
  if (name == "low") return R"(<circle cx="8" cy="8" r="6.5"/><path d="M8 7v4.5M8 4.5v.5"/>)";
  // The empty result is what page_icon tests to leave out the svg element altogether for an
  // unknown name.
  return "";
}

}  // namespace

std::string page_icon(std::string_view name) {
  const std::string_view paths = icon_paths(name);
  if (paths.empty()) return "";
  return std::string(
             R"(<svg class="icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">)") +
         std::string(paths) + "</svg>";
}

std::string script_safe_json(std::string json) {
  // The replacement is three characters long, so the search resumes just behind it: in "a</b" the
  // match is at 1, the text becomes "a<\/b" and the search goes on at 4. JSON reads "\/" as a
  // plain slash, so the parsed value stays the same.
  for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3)) {
    json.replace(at, 2, "<\\/");
  }
  return json;
}

std::string render_page(const PageShell& page) {
  using core::html_escape;
  // The test is for empty text, not for an empty array: "[]" still brings in the chart styles and
  // scripts.
  const bool charts = !page.charts_json.empty();
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
      "<title>" +
      html_escape(page.title) + "</title>\n<style>\n";
  // Order matters in the cascade: among rules of equal specificity the later one wins, so the
  // page's own style can override both the shared sheet and the chart library's.
  html += assets::page_css;
  if (charts) html += assets::vendor_uPlot_min_css;
  html += page.style;
  html += "\n</style>\n</head>\n<body>\n<header class=\"page-header\">\n<h1>" +
          page_icon(page.icon) + html_escape(page.title) + "</h1>\n";
  if (!page.fields.empty()) {
    html += "<dl class=\"page-facts\">\n";
    for (const auto& f : page.fields) {
      const std::string value =
          f.code ? "<code>" + html_escape(f.value) + "</code>" : html_escape(f.value);
      html += "<div><dt>" + html_escape(f.label) + "</dt><dd>" + value + "</dd></div>\n";
    }
    html += "</dl>\n";
  }
  html += "</header>\n<main>\n";
  html += page.summary_html;
  // A single section needs no table of contents, so the list appears from two sections on.
  if (page.sections.size() > 1) {
    html += "<nav class=\"contents\" aria-label=\"Contents\"><h2>Contents</h2><ol>\n";
    for (const auto& s : page.sections) {
      html += "<li><a href=\"#" + html_escape(s.id) + "\">" + html_escape(s.title) + "</a></li>\n";
    }
    html += "</ol></nav>\n";
  }
  // The section id serves as the link target of the contents and, with "-title" added, as the id
  // of the heading that names the section, so ids must be unique within a page.
  for (const auto& s : page.sections) {
    html += "<section id=\"" + html_escape(s.id) + "\" aria-labelledby=\"" + html_escape(s.id) +
            "-title\">\n<h2 id=\"" + html_escape(s.id) + "-title\">" + html_escape(s.title) +
            "</h2>\n" + s.body_html + "</section>\n";
  }
  html += "</main>\n";
  // The scripts run in document order: the data element and the library have to stand before the
  // script that draws, and all of them after the bodies holding the chart elements.
  if (charts) {
    html += "<script type=\"application/json\" id=\"chart-data\">" +
            script_safe_json(page.charts_json) + "</script>\n<script>";
    html += assets::vendor_uPlot_iife_min_js;
    html += "</script>\n<script>";
    html += assets::page_charts_js;
    html += "</script>\n";
  }
  html += page.end_html;
  // Placed after end_html so that the script finds the elements added there as well as the drawn
  // charts.
  if (!page.script.empty()) html += "<script>" + page.script + "</script>\n";
  html += "</body></html>";
  return html;
}

}  // namespace vantrel::report
