/*
 * Builds the interactive mission view as one HTML page and streams it to the output file.
 * view_page_data turns lanes and findings into the JSON the page carries, plot_spec turns each
 * plot into a chart entry, and sections_html writes the panels. write_view_page renders the shell,
 * inserts the panels and splits the text at a marker, so that the camera frames can be written
 * between the two halves one by one. Panels and data refer to each other by index, so cameras and
 * plots must keep the same order in both.
 */
#include "report/view_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "core/base64.hpp"
#include "core/format.hpp"
#include "core/html.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "report/assets/view_page_css.hpp"
#include "report/assets/view_page_js.hpp"
#include "report/finding_topic.hpp"
#include "report/page_shell.hpp"

namespace vantrel::report {
namespace {

// Where the frames go in the page: cut there, so they stream in one at a time.
constexpr std::string_view k_frames_marker = "<!--view-frames-->";

// Times to a tenth of a millisecond and values to six significant digits: what a chart can
// show, at a third of the page's size.
nlohmann::ordered_json rounded(double v, int digits) {
  // JSON has no NaN or infinity, so such a value becomes null.
  if (!std::isfinite(v)) return nullptr;
  // Going through text rounds to significant digits rather than decimals: with 6 digits,
  // 3.14159265 becomes 3.14159 and 1234567 becomes 1234570.
  return std::stod(fmt::format("{:.{}g}", v, digits));
}
nlohmann::ordered_json seconds(double t) {
  if (!std::isfinite(t)) return nullptr;
  // Four decimals: 12.34567 becomes 12.3457.
  return std::round(t * 1e4) / 1e4;
}

// JSON that can sit inside a script element whatever its strings hold: every "<" escaped.
std::string script_text(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// Every plot spans the page's window, whatever its series cover, so one time sits at one place
// on every plot and the cursor is on all of them.
nlohmann::ordered_json plot_spec(const series::ViewPlot& plot, double start, double end) {
  nlohmann::ordered_json series = nlohmann::ordered_json::array();
  for (const auto& s : plot.series) {
    nlohmann::ordered_json x = nlohmann::ordered_json::array(), y = nlohmann::ordered_json::array();
    // A series that starts late gets a null point at the window's start, and one that ends early
    // gets one at the end. For a window of 0 to 60 and samples from 5 to 50, x runs from 0 to 60
    // with null at both ends; an empty series becomes just those two points.
    if (s.t.empty() || s.t.front() > start) {
      x.push_back(seconds(start));
      y.push_back(nullptr);
    }
    // The values are read by the index of the times, so s.v must be at least as long as s.t.
    for (std::size_t i = 0; i < s.t.size(); ++i) {
      x.push_back(seconds(s.t[i]));
      y.push_back(rounded(s.v[i], 6));
    }
    if (s.t.empty() || s.t.back() < end) {
      x.push_back(seconds(end));
      y.push_back(nullptr);
    }
    series.push_back({{"label", s.label}, {"x", std::move(x)}, {"y", std::move(y)}, {"unit", s.unit}});
  }
  return {{"x", {{"label", "Mission time"}, {"unit", "s"}}},
          {"axes", nlohmann::ordered_json::array({{{"label", plot.title}, {"unit", plot.unit}}})},
          {"series", std::move(series)},
          {"gaps", true}};
}

// Writes the five panels in the same section markup as render_page, but as a separate string,
// because they are inserted into the page after it has been rendered. The ids of the container
// elements are fixed names, so the panels can appear only once in a page.
std::string sections_html(const series::ViewData& data) {
  using core::html_escape;
  std::string timeline =
      "<p class=\"view-hint\">Click or drag on the timeline to move the cursor; click a topic's "
      "name to show its messages. Keys: Space plays, ←/→ step through the selected topic's "
      "messages, Home/End, f/F next/previous finding.</p>\n"
      "<div id=\"view-timeline\" class=\"view-timeline\"></div>\n";
  std::string cameras;
  if (data.cameras.empty()) {
    cameras = "<p class=\"no-data\">No camera topic in the recording.</p>\n";
  } else {
    cameras = "<div class=\"view-cameras\">\n";
    for (std::size_t i = 0; i < data.cameras.size(); ++i) {
      // The data-camera number is the position in data.cameras, the same order in which
      // view_page_data lists the names.
      cameras += fmt::format(
          "<figure class=\"view-camera\" data-camera=\"{}\"><img alt=\"Frame of {}\" hidden>"
          "<figcaption><code>{}</code> <span class=\"view-frame-time\">no frame yet</span>"
          "</figcaption></figure>\n",
          i, html_escape(data.cameras[i]), html_escape(data.cameras[i]));
    }
    // Gives both the frames embedded and the frames in the bag, so a reader knows when the
    // pictures are only a selection.
    cameras += fmt::format(
        "</div>\n<p class=\"view-note\">{} of {} frames are on the page, evenly spread over the "
        "mission.</p>\n",
        data.frames.size(), data.frames_in_bag);
  }
  std::string plots;
  if (data.plots.empty()) plots = "<p class=\"no-data\">No series to plot.</p>\n";
  for (std::size_t i = 0; i < data.plots.size(); ++i) {
    const auto& p = data.plots[i];
    // One series with samples is enough to draw the plot; its empty neighbours are drawn as nulls
    // over the window.
    const bool any = std::any_of(p.series.begin(), p.series.end(),
                                 [](const series::ViewSeries& s) { return !s.t.empty(); });
    // The robot's name is added only when there are several, since it would tell nothing with one.
    plots += "<div class=\"view-plot\"><p class=\"chart-title\">" + html_escape(p.title) +
             (data.robots.size() > 1 ? " (" + html_escape(p.robot) + ")" : "") + "</p>";
    // The number must match the plot's place in charts_json. Plots without values are not drawn,
    // yet they keep their number, because write_view_page makes an entry for them too.
    plots += any ? fmt::format("<div class=\"chart\" data-chart=\"{}\"></div>", i)
                 : "<p class=\"no-data\">No numeric value in the window.</p>";
    plots += "</div>\n";
  }
  std::string findings;
  // Tells a run without gap detection apart from one that found nothing: only the latter gets the
  // findings container.
  if (!data.detect_gaps) {
    findings = "<p class=\"no-data\">Run with <code>--detect-gaps</code> to place the gap "
               "detectors' findings on the timeline.</p>\n";
  } else {
    findings = "<div id=\"view-findings\"></div>\n";
  }
  std::vector<PageSection> sections{
      {"timeline", "Timeline", timeline},
      {"cameras", "Cameras", cameras},
      {"plots", "Plots", plots},
      {"messages", "Messages at the cursor",
       "<div id=\"view-messages\" aria-live=\"polite\"></div>\n"},
      {"findings", "Findings", findings},
  };
  std::string html;
  for (const auto& s : sections) {
    html += "<section id=\"" + s.id + "\" aria-labelledby=\"" + s.id + "-title\">\n<h2 id=\"" +
            s.id + "-title\">" + html_escape(s.title) + "</h2>\n" + s.body_html + "</section>\n";
  }
  return html;
}

// The cursor bar: always in view, above every panel.
constexpr std::string_view k_cursor_bar = R"(<div class="view-bar" role="toolbar" aria-label="Time cursor">
<button type="button" id="view-play" aria-pressed="false">Play</button>
<label>Speed <select id="view-speed"><option value="0.25">0.25×</option><option value="0.5">0.5×</option><option value="1" selected>1×</option><option value="2">2×</option><option value="5">5×</option><option value="10">10×</option></select></label>
<form id="view-goto"><label>Time <input id="view-time" type="text" size="24" spellcheck="false" autocomplete="off" aria-describedby="view-time-help"></label> <button type="submit">Go</button></form>
<span id="view-time-help" class="view-help">93.6, 1:33.6 or an RFC 3339 time</span>
<output id="view-readout" aria-live="off"></output>
</div>
)";

}  // namespace

std::string default_view_page_name(std::string_view bag) {
  std::filesystem::path p{std::string(bag)};
  // A path ending in a slash has no filename, so its parent is taken: "/bags/run1/" becomes
  // "/bags/run1" and gives "run1.html". The stem drops the last extension only, so "run.v2.mcap"
  // gives "run.v2.html".
  if (!p.has_filename()) p = p.parent_path();
  std::string stem = p.stem().string();
  // An empty path, the root and the dot directories leave no usable stem and fall back to
  // "mission.html".
  if (stem.empty() || stem == "." || stem == "..") stem = "mission";
  return stem + ".html";
}

// Collects everything but plots and frames, which travel in script elements of their own. Times
// pass through seconds(), so a non-finite one arrives as null.
nlohmann::ordered_json view_page_data(const series::ViewData& data) {
  nlohmann::ordered_json lanes = nlohmann::ordered_json::array();
  for (const auto& lane : data.lanes) {
    nlohmann::ordered_json samples = nlohmann::ordered_json::array();
    for (const auto& s : lane.samples) {
      // Samples are arrays of three instead of objects, which saves repeating the key names for
      // each one; the order of the elements is therefore part of the format.
      samples.push_back(nlohmann::ordered_json::array({seconds(s.t), s.json, s.problem}));
    }
    nlohmann::ordered_json gap = nullptr;
    // Two plain numbers in braces make a JSON array, start first and then length. A lane whose
    // longest gap is zero keeps null.
    if (lane.longest_gap > 0) gap = {seconds(lane.longest_gap_start), seconds(lane.longest_gap)};
    lanes.push_back({{"topic", lane.topic},
                     {"type", lane.type},
                     {"robot", lane.robot},
                     {"kind", lane.kind},
                     {"messages", lane.messages},
                     {"density", lane.density},
                     {"gap", gap},
                     {"samples", std::move(samples)}});
  }
  // The lane topics are the candidates among which subject_topic looks for the one a finding is
  // about; without a match the finding's topic is null.
  std::vector<std::string> topics;
  for (const auto& lane : data.lanes) topics.push_back(lane.topic);
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const auto& f : data.findings) {
    nlohmann::ordered_json evidence = nlohmann::ordered_json::array();
    for (const auto& e : f.finding.evidence) {
      // Each piece of evidence becomes one ready display line, so the number formatting is decided
      // here and not in the page.
      evidence.push_back(fmt::format("{}: {} (confidence: {})", e.evidence_type,
                                     core::format_significant(e.value),
                                     core::format_percent(e.confidence)));
    }
    const auto topic = subject_topic(f.finding, topics);
    // Lower case, as the shared style sheet names its severity classes.
    std::string severity(analyzers::to_string(f.finding.severity));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : severity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    findings.push_back({{"t", seconds(f.t)},
                        {"robot", f.robot},
                        {"topic", topic ? nlohmann::ordered_json(*topic) : nullptr},
                        {"severity", severity},
                        {"title", f.finding.finding_type},
                        {"category", f.finding.category},
                        {"subject", f.finding.subject},
                        {"description", f.finding.description},
                        {"evidence", std::move(evidence)},
                        {"remediation", f.finding.remediation}});
  }
  // The clock start is cut to whole microseconds by integer division before it becomes a double:
  // 1234567890 ns gives 1234567 µs and then 1234.567 ms. Present-day epoch times in microseconds
  // fit a double exactly, whereas in nanoseconds they would not.
  return {{"bag", data.bag},
          {"clock_start_ms", static_cast<double>(data.clock_start_ns / 1000) / 1000.0},
          {"start", seconds(data.start)},
          {"end", seconds(data.end)},
          {"buckets", data.buckets},
          {"robots", data.robots},
          {"lanes", std::move(lanes)},
          {"cameras", data.cameras},
          {"detect_gaps", data.detect_gaps},
          {"findings", std::move(findings)}};
}

// Stops at the first failed write and returns its error. The page text is complete in memory
// before anything is written; only the frames are encoded along the way.
core::Status write_view_page(const series::ViewData& data, const std::string& version,
                             core::OutputFile& out) {
  PageShell page;
  page.title = "Mission view";
  page.icon = "report";
  page.fields.push_back({"Recording", data.bag, true});
  page.fields.push_back({"Start", core::format_utc_display(core::UtcTime{data.clock_start_ns}), false});
  page.fields.push_back({"Duration", core::format_duration(data.end - data.start), false});
  page.fields.push_back({"Version", version, false});
  page.style = std::string(assets::view_page_css);
  // The data element goes into the summary, ahead of the page's script at the end of the body, so
  // the script can find it when it runs.
  page.summary_html = "<script type=\"application/json\" id=\"view-data\">" +
                      script_text(core::write_json(view_page_data(data), core::JsonLayout::Compact,
                                                   core::JsonFloats::F64)) +
                      "</script>\n" + std::string(k_cursor_bar);
  nlohmann::ordered_json charts = nlohmann::ordered_json::array();
  for (const auto& p : data.plots) charts.push_back(plot_spec(p, data.start, data.end));
  // An empty array still brings the chart library, which the cursor script relies on.
  page.charts_json = core::write_json(charts, core::JsonLayout::Compact, core::JsonFloats::F64);
  page.script = std::string(assets::view_page_js);
  // No sections are set in the shell, so render_page leaves out the contents list and its main
  // element holds just the summary.
  std::string html = render_page(page);
  const std::string panels = sections_html(data) +
                             "<script type=\"application/json\" id=\"view-frames\">" +
                             std::string(k_frames_marker) + "</script>\n";
  // Inserting before the end of main puts the panels behind the cursor bar and ahead of the chart
  // scripts, which need the chart elements to exist when they run.
  html.insert(html.rfind("</main>"), panels);
  // The position is taken after the insertion, since the insertion shifts the text. Nothing may
  // change html from here on, or the second half would start at the wrong place.
  const std::size_t cut = html.find(k_frames_marker);
  if (auto s = out.write(std::string_view(html).substr(0, cut)); !s) return s;
  // The opening bracket waits in the buffer and goes out with the first frame; without frames the
  // closing one joins it and the result is a valid "[]".
  std::string piece = "[";
  for (std::size_t i = 0; i < data.frames.size(); ++i) {
    const auto& f = data.frames[i];
    piece += fmt::format(R"({}{{"c":{},"t":{},"w":{},"h":{},)", i == 0 ? "" : ",", f.camera,
                         core::write_json(seconds(f.t), core::JsonLayout::Compact,
                                          core::JsonFloats::F64),
                         f.width, f.height);
    // A frame without a MIME type carries a message in bytes instead of an image, written as a
    // JSON string with "<" escaped.
    if (f.mime.empty()) {
      piece += R"("error":)" + script_text(core::write_json(nlohmann::ordered_json(f.bytes),
                                                             core::JsonLayout::Compact,
                                                             core::JsonFloats::F64)) + "}";
    } else {
      piece += R"("src":"data:)" + f.mime + ";base64,";
      // Base64 text has no quotes, backslashes or "<", so it can stand in the JSON string and the
      // script element without escaping.
      core::append_base64(piece, f.bytes);
      piece += "\"}";
    }
    if (auto s = out.write(piece); !s) return s;
    // Emptying the buffer after each write keeps at most one encoded frame in it, however many the
    // page holds.
    piece.clear();
  }
  piece += "]";
  if (auto s = out.write(piece); !s) return s;
  // The rest starts behind the marker, which therefore never reaches the file, and begins with the
  // closing tag of the frames element.
  return out.write(std::string_view(html).substr(cut + k_frames_marker.size()));
}

}  // namespace vantrel::report
