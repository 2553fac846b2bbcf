/*
 * Tests the gap report at three levels. First the formatter is called directly on four hand-built
 * findings, and its text, JSON and HTML are compared with exact strings, fragments or golden
 * files. Then the vantrel binary is run on a small bag, writing to standard output, to files and
 * to paths that cannot be written, with one shared helper judging each report without findings.
 * Last, finished pages are opened in a browser to see what is laid out. The builders feed several
 * tests at once, so changing a value in one of them means changing expected strings, golden files
 * and browser counts together.
 */
#include "report/gap_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "bag_writer.hpp"
#include "core/event.hpp"
#include "core/json.hpp"
#include "demo_fleet.hpp"
#include "support/browser_pages.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

using analyzers::Evidence;
using analyzers::RealityDomain;
using analyzers::RealityGapFinding;
using analyzers::Severity;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

constexpr float k_inf = std::numeric_limits<float>::infinity();

// Reads in binary mode so that the bytes are compared unchanged. A file that cannot be opened
// gives an empty string, so a missing golden file shows up as a failed comparison, not as an error
// of its own.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Golden report files live in tests/data; VANTREL_UPDATE_GOLDEN=1 rewrites them on purpose.
std::string golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(VANTREL_SOURCE_DIR) + "/tests/data/" + name;
  // Setting the variable is enough; its value is not looked at, so even 0 rewrites the file. The
  // temporary stream closes at the end of the statement, so the read below sees the new content
  // and the comparison passes.
  if (std::getenv("VANTREL_UPDATE_GOLDEN") != nullptr)
    std::ofstream(path, std::ios::binary) << actual;
  return slurp(path);
}

RealityGapFinding clock_drift() {
  RealityGapFinding f;
  f.domain = RealityDomain::System;
  f.category = "Temporal Synchronization";
  f.finding_type = "lidar Clock Drift";
  f.severity = Severity::Critical;
  f.confidence = 0.996f;
  f.reality_gap_score = 0.7f;
  f.description = "Message intervals drift by 12.5 ppm";
  f.evidence = {{"message_interval_drift", 0.35f, 1.0f, 0.92f},
                {"timestamp_reversals", 3.0f, 2.0f, 1.0f}};
  // The keys are out of alphabetical order here, while the expected texts list initial_sharpness,
  // lidar_drift_ppm, reversal_count. 0.7 has no exact float value, which shows once the JSON
  // widens it to 0.699999988079071.
  f.metrics = {{"reversal_count", 3.0f}, {"lidar_drift_ppm", 12.5f}, {"initial_sharpness", 0.7f}};
  f.sim_recreation = "Clock model with a 12.5 ppm rate error";
  f.remediation = "1. Enable PTP. 2. Check NTP.";
  // The other builders set no time. This one gives the line "Where: at 42.00 s" in the text and
  // 42.0 as time_s in the JSON, where the others have no such line and a null.
  f.timestamp = 42.0f;
  return f;
}

// Texts that would break HTML if inserted raw, and metrics that are not finite.
RealityGapFinding hostile() {
  RealityGapFinding f;
  f.domain = RealityDomain::Sensor;
  f.category = "Detection <Robustness>";
  f.finding_type = "<b>Fog & \"Glare\"</b> 'Detection'";
  f.severity = Severity::High;
  f.confidence = 0.85f;
  f.reality_gap_score = 0.4f;
  f.description = "Confidence < 0.5 & falling <script>alert(1)</script>";
  f.evidence = {{"detection_confidence", -0.5f, 0.0f, 0.5f}};
  // 1.005f is really 1.00499999523, so it comes out differently in each form: 1.00 in the text
  // with two decimals, 1.0049999952316284 in the JSON and 1.005 in the HTML.
  f.metrics = {{"nan_value", NAN}, {"pos_inf", k_inf}, {"neg_inf", -k_inf}, {"x<y>_z", 1.005f}};
  f.sim_recreation = "Noise model";
  f.remediation = "1. Clean.";
  return f;
}

// No metrics and no evidence.
RealityGapFinding bare() {
  RealityGapFinding f;
  f.domain = RealityDomain::Coordination;
  f.category = "Control Loop";
  f.finding_type = "Control Loop Stall";
  f.severity = Severity::Medium;
  f.confidence = 0.5f;
  f.reality_gap_score = 0.125f;  // 12.5: rounds half to even
  f.description = "Commands paused for 2.0 s";
  f.sim_recreation = "Inject stalls";
  f.remediation = "1. Profile the loop.";
  return f;
}

// Starts from bare(), so the description, the recreation and the remediation are carried over, and
// expected texts for finding 4 repeat those of finding 3. Confidence 0 and score 1 cover both ends
// of the percentage range.
RealityGapFinding low() {
  RealityGapFinding f = bare();
  f.domain = RealityDomain::Environmental;
  f.category = "Lighting";
  f.finding_type = "Lighting Variability";
  f.severity = Severity::Low;
  f.confidence = 0.0f;
  f.reality_gap_score = 1.0f;
  f.metrics = {{"front_cv", 0.25f}};
  return f;
}

// One finding of each severity, already from critical down to low. The position gives the number
// in the report, so hostile() is "Finding #2" in the text, finding-2 in the HTML and findings[1]
// in the browser probe.
std::vector<RealityGapFinding> four_findings() { return {clock_drift(), hostile(), bare(), low()}; }

// The counts belong to four_findings(): a finding added there, or a changed severity, changes this
// line for both text tests.
const std::string k_summary =
    "\n🔍 Reality Gap Analysis Summary\n"
    "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
    "Total findings: 4 | 🔴 Critical: 1 | 🟠 High: 1 | 🟡 Medium: 1 | 🔵 Low: 1\n\n";

// With nothing to report the detail flag makes no difference: both formatters give the same single
// line. The JSON keeps its full shape, with empty lists and zero counts, so a reader need not test
// for absent keys.
TEST(GapFormatter, NoFindings) {
  const GapFormatter plain{false}, detailed{true};
  const std::string none = "✅ No reality gaps detected - simulation appears well-calibrated\n";
  EXPECT_EQ(plain.format_text(std::vector<RealityGapFinding>{}), none);
  EXPECT_EQ(detailed.format_text(std::vector<RealityGapFinding>{}), none);
  EXPECT_EQ(
      core::write_json(plain.format_json(std::vector<RealityGapFinding>{}),
                       core::JsonLayout::Compact, core::JsonFloats::F64),
      R"({"coverage":[],"findings":[],"summary":{"critical":0,"high":0,"low":0,"medium":0,"total":0}})");
  // A fixed mission id keeps the page the same from run to run, as the comparison with the golden
  // file needs.
  const std::string html =
      plain.format_html(std::vector<RealityGapFinding>{}, "0b1e6a52-3c1f-4d6e-9a7b-1234567890ab");
  EXPECT_EQ(html, golden("gap_report_empty.html", html));
}

// A fifth line, "Where", appears just for the finding that has a time. Markup characters stay as
// they are in plain text; escaping is left to the HTML form.
TEST(GapFormatter, TextWithoutDetailHasFourLinesPerFinding) {
  EXPECT_EQ(GapFormatter{false}.format_text(four_findings()),
            k_summary +
                "🔴 Finding #1: lidar Clock Drift\n"
                "   Domain: System | Category: Temporal Synchronization\n"
                "   Severity: CRITICAL | Confidence: 100% | Gap Score: 70%\n"
                "   Description: Message intervals drift by 12.5 ppm\n"
                "   Where: at 42.00 s\n"
                "\n"
                "🟠 Finding #2: <b>Fog & \"Glare\"</b> 'Detection'\n"
                "   Domain: Sensor | Category: Detection <Robustness>\n"
                "   Severity: HIGH | Confidence: 85% | Gap Score: 40%\n"
                "   Description: Confidence < 0.5 & falling <script>alert(1)</script>\n"
                "\n"
                "🟡 Finding #3: Control Loop Stall\n"
                "   Domain: Coordination | Category: Control Loop\n"
                "   Severity: MEDIUM | Confidence: 50% | Gap Score: 12%\n"
                "   Description: Commands paused for 2.0 s\n"
                "\n"
                "🔵 Finding #4: Lighting Variability\n"
                "   Domain: Environmental | Category: Lighting\n"
                "   Severity: LOW | Confidence: 0% | Gap Score: 100%\n"
                "   Description: Commands paused for 2.0 s\n"
                "\n");
}

// Detail adds evidence, metrics, recreation and remediation, but a heading with nothing under it
// is dropped: finding 3 has neither list and finding 4 has metrics alone. Evidence values are
// printed short (3.0 as "3"), metrics with two decimals (3.0 as "3.00"). The middle number of an
// evidence entry, such as 1.0 in {0.35, 1.0, 0.92}, is not shown.
TEST(GapFormatter, TextWithDetail) {
  EXPECT_EQ(GapFormatter{true}.format_text(four_findings()),
            k_summary +
                "🔴 Finding #1: lidar Clock Drift\n"
                "   Domain: System | Category: Temporal Synchronization\n"
                "   Severity: CRITICAL | Confidence: 100% | Gap Score: 70%\n"
                "   Description: Message intervals drift by 12.5 ppm\n"
                "   Where: at 42.00 s\n"
                "   Evidence:\n"
                "     - message_interval_drift: 0.35 (confidence: 92%)\n"
                "     - timestamp_reversals: 3 (confidence: 100%)\n"
                "   Metrics:\n"
                "     - initial_sharpness: 0.70\n"
                "     - lidar_drift_ppm: 12.50\n"
                "     - reversal_count: 3.00\n"
                "   Sim Recreation: Clock model with a 12.5 ppm rate error\n"
                "   Remediation: 1. Enable PTP. 2. Check NTP.\n"
                "\n"
                "🟠 Finding #2: <b>Fog & \"Glare\"</b> 'Detection'\n"
                "   Domain: Sensor | Category: Detection <Robustness>\n"
                "   Severity: HIGH | Confidence: 85% | Gap Score: 40%\n"
                "   Description: Confidence < 0.5 & falling <script>alert(1)</script>\n"
                "   Evidence:\n"
                "     - detection_confidence: -0.5 (confidence: 50%)\n"
                "   Metrics:\n"
                "     - nan_value: NaN\n"
                "     - neg_inf: -inf\n"
                "     - pos_inf: inf\n"
                "     - x<y>_z: 1.00\n"
                "   Sim Recreation: Noise model\n"
                "   Remediation: 1. Clean.\n"
                "\n"
                "🟡 Finding #3: Control Loop Stall\n"
                "   Domain: Coordination | Category: Control Loop\n"
                "   Severity: MEDIUM | Confidence: 50% | Gap Score: 12%\n"
                "   Description: Commands paused for 2.0 s\n"
                "   Sim Recreation: Inject stalls\n"
                "   Remediation: 1. Profile the loop.\n"
                "\n"
                "🔵 Finding #4: Lighting Variability\n"
                "   Domain: Environmental | Category: Lighting\n"
                "   Severity: LOW | Confidence: 0% | Gap Score: 100%\n"
                "   Description: Commands paused for 2.0 s\n"
                "   Metrics:\n"
                "     - front_cv: 0.25\n"
                "   Sim Recreation: Inject stalls\n"
                "   Remediation: 1. Profile the loop.\n"
                "\n");
}

// JSON has no NaN or infinity, so those metrics become null. Confidence and score are strings with
// a percent sign, rounded as in the text, and evidence appears as a count alone. low() is left out
// here, hence "low":0 and a total of 3.
TEST(GapFormatter, JsonIsCompactSortedAndWidensMetrics) {
  const std::string json =
      core::write_json(GapFormatter{}.format_json({clock_drift(), hostile(), bare()}),
                       core::JsonLayout::Compact, core::JsonFloats::F64);
  EXPECT_EQ(
      json,
      R"({"coverage":[],"findings":[)"
      R"({"category":"Temporal Synchronization","confidence":"100%",)"
      R"("description":"Message intervals drift by 12.5 ppm","domain":"System","evidence_count":2,)"
      R"("finding_type":"lidar Clock Drift","metrics":{"initial_sharpness":0.699999988079071,)"
      R"("lidar_drift_ppm":12.5,"reversal_count":3.0},"occurrences":[],"reality_gap_score":"70%",)"
      R"("remediation":"1. Enable PTP. 2. Check NTP.","replay":null,"severity":"CRITICAL",)"
      R"("sim_recreation":"Clock model with a 12.5 ppm rate error","subject":"","time_s":42.0,)"
      R"("time_utc":null,"view":null},)"
      R"({"category":"Detection <Robustness>","confidence":"85%",)"
      R"("description":"Confidence < 0.5 & falling <script>alert(1)</script>","domain":"Sensor",)"
      R"("evidence_count":1,"finding_type":"<b>Fog & \"Glare\"</b> 'Detection'",)"
      R"("metrics":{"nan_value":null,"neg_inf":null,"pos_inf":null,"x<y>_z":1.0049999952316284},)"
      R"("occurrences":[],"reality_gap_score":"40%","remediation":"1. Clean.","replay":null,)"
      R"("severity":"HIGH","sim_recreation":"Noise model","subject":"","time_s":null,)"
      R"("time_utc":null,"view":null},)"
      R"({"category":"Control Loop","confidence":"50%","description":"Commands paused for 2.0 s",)"
      R"("domain":"Coordination","evidence_count":0,"finding_type":"Control Loop Stall",)"
      R"("metrics":{},"occurrences":[],"reality_gap_score":"12%",)"
      R"("remediation":"1. Profile the loop.","replay":null,"severity":"MEDIUM",)"
      R"("sim_recreation":"Inject stalls","subject":"","time_s":null,"time_utc":null,"view":null}],)"
      R"("summary":{"critical":1,"high":1,"low":0,"medium":1,"total":3}})");
}

TEST(GapFormatter, HtmlWholeDocument) {
  // The mission id is made of text around the characters HTML has to escape: <, >, &, and both
  // kinds of quote. It shows that the id goes through the same escaping as the findings' own
  // texts.
  const std::string html = GapFormatter{}.format_html(four_findings(), "<id>&\"'");
  EXPECT_EQ(html, golden("gap_report_findings.html", html));
  // The fragments that matter most, spelled out here as well as in the golden file.
  EXPECT_NE(html.find("<dt>Mission</dt><dd><code>&lt;id&gt;&amp;&quot;&#x27;</code></dd>"),
            std::string::npos);
  EXPECT_NE(
      html.find("<h3>&lt;b&gt;Fog &amp; &quot;Glare&quot;&lt;/b&gt; &#x27;Detection&#x27;</h3>"),
      std::string::npos);
  // This holds for the whole page, not just for the inserted texts: a script element added to the
  // report's own template would fail here too.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // 0.996 shows as 100% but fills 99% of the bar.
  EXPECT_NE(html.find("style=\"width: 99%;\"></div></div>\n"
                      "<p class=\"scores\">Confidence: 100% | Reality Gap Score: 70%</p>"),
            std::string::npos);
  // The key x<y>_z has no wording of its own, so its label is derived: the first letter is raised,
  // the underscore becomes a space, and the result is then escaped.
  EXPECT_NE(html.find("<div class=\"metric-label\">X&lt;y&gt; z</div>"
                      "<div class=\"metric-value\">1.005</div>"),
            std::string::npos);
  // Metric keys in words, values with their unit; the overview links to each card.
  EXPECT_NE(html.find("<div class=\"metric-label\">lidar: clock drift</div>"
                      "<div class=\"metric-value\">12.5 ppm</div>"),
            std::string::npos);
  // Both halves are checked, the link and the id it jumps to, because a link whose target is
  // missing would still look right in the page.
  EXPECT_NE(html.find("<a href=\"#finding-2\">"), std::string::npos);
  EXPECT_NE(html.find("id=\"finding-2\""), std::string::npos);
  EXPECT_NE(html.find("<input type=\"checkbox\" id=\"show-critical\" checked>"), std::string::npos);
  // Values that are not finite are spelled out in the HTML, as in the text, where the JSON has
  // null.
  EXPECT_NE(html.find("<div class=\"metric-value\">NaN</div>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"metric-value\">-inf</div>"), std::string::npos);
  // 14 is the length of "</body></html>", so the page has to end right there, without a final
  // newline.
  EXPECT_EQ(html.substr(html.size() - 14), "</body></html>");
}

TEST(GapFormatter, HtmlBarWidthIsTruncatedAndNeverNegative) {
  struct Case {
    float confidence;
    const char* width;
  };
  // 0.996 gives 99.6 and is cut to 99, so a bar is full just when the confidence is. Unclamped,
  // -0.2 would give -20%, which CSS rejects as a width; NaN compares false with everything and
  // needs a defined result too, here 0%.
  const Case cases[] = {{0.996f, "99%"}, {0.5f, "50%"}, {1.0f, "100%"}, {-0.2f, "0%"}, {NAN, "0%"}};
  for (const auto& c : cases) {
    RealityGapFinding f = bare();
    f.confidence = c.confidence;
    const std::string html = GapFormatter{}.format_html({f}, "m");
    // The text before the number and the closing quote are part of the search, so "0%" cannot be
    // found inside "100%" or "50%".
    EXPECT_NE(html.find(std::string("style=\"width: ") + c.width + ";\""), std::string::npos)
        << c.width;
  }
}

// ---- The binary, end to end ----

std::string write_bag(const TempDir& dir) {
  // Three messages in time order: /scan at 0 s, the camera at 1 s and /scan again at 2.9 s. That
  // leaves /scan with one interval and the camera with none. The writer is local, so it is gone
  // before a caller hands the path to the binary.
  const std::string path = dir.file("run_7.db3");
  tools::BagWriter bag(path);
  auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
  const std::int64_t t0 = 1'700'000'000'000'000'000;
  bag.add_message(scan, t0, 10);
  bag.add_message(cam, t0 + 1'000'000'000, 10);
  bag.add_message(scan, t0 + 2'900'000'000, 10);
  return path;
}

// Only the clock check had message times to look at, so the all-clear is not given.
const std::string k_no_gaps = "⚠️ No reality gaps found, but only 1 of 9 checks had data\n";
// Serves mainly as a marker: expect_empty_report compares the wanted text with it to pick the JSON
// branch. The real output is not equal to it, since it also lists the coverage of the nine checks.
const std::string k_empty_json =
    R"({"findings":[],"summary":{"critical":0,"high":0,"low":0,"medium":0,"total":0}})";

// The mission id the HTML report shows (each run names its mission afresh).
std::string mission_id_in(const std::string& html) {
  std::smatch m;
  // Accepts lowercase hex digits in groups of 8-4-4-4-12. When nothing matches, the fallback text
  // is returned, which then is not found in the page, so the caller's check fails.
  static const std::regex code(
      R"(<dt>Mission</dt><dd><code>([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})</code></dd>)");
  return std::regex_search(html, m, code) ? m[1].str() : std::string("no id found");
}

// A report without findings on the small bag: the all-clear (the message times of /scan and the
// camera were examined) followed by what was checked, in the form asked for.
void expect_empty_report(const std::string& shown, const std::string& want) {
  if (want == "html") {
    // rfind with position 0 can match at the start alone, so this asks whether the page begins
    // with the doctype.
    EXPECT_EQ(shown.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(shown.find("<dd><code>" + mission_id_in(shown) + "</code></dd>"), std::string::npos);
    EXPECT_NE(shown.find("<dt>Recording</dt>"), std::string::npos);
    // The verdict is a warning and not an all-clear, because eight of the nine checks had nothing
    // to look at.
    EXPECT_NE(shown.find("<div class=\"verdict warn\">"), std::string::npos);
    EXPECT_NE(shown.find("<table class=\"coverage\">"), std::string::npos);
    EXPECT_EQ(shown.find("class=\"finding\""), std::string::npos);
  } else if (want == k_empty_json) {
    const auto report = nlohmann::json::parse(shown);
    EXPECT_TRUE(report["findings"].empty());
    // Checks without data are listed too, so the count is nine although one of them could judge
    // this bag.
    EXPECT_EQ(report["coverage"].size(), 9u);
    EXPECT_EQ(report["summary"]["total"], 0);
  } else {
    // The wanted text already ends with a newline, so the one added here asks for an empty line
    // before "Checked:". The control loop check must be named below it although the bag has
    // nothing for it.
    EXPECT_EQ(shown.rfind(want + "\nChecked:", 0), 0u) << shown;
    EXPECT_NE(shown.find("Control loop stall"), std::string::npos) << shown;
  }
}

TEST(GapDetectionBinary, EveryFormToStandardOutput) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  struct Case {
    std::vector<std::string> extra;
    std::string want;  // "html" stands for the empty HTML report
  };
  // --json alone leaves the report as text; the form is chosen by --format, with text as the
  // default. --detail changes nothing when there are no findings.
  const Case cases[] = {
      {{}, k_no_gaps},
      {{"--format", "text", "--detail"}, k_no_gaps},
      {{"--json"}, k_no_gaps},
      {{"--format", "json"}, k_empty_json},
      {{"--format", "json", "--detail"}, k_empty_json},
      {{"--format", "html"}, "html"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"analyze", bag, "--detect-gaps"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = run_vantrel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The report goes to standard output and the log to standard error, so nothing may be left
    // there once the log lines are removed.
    EXPECT_EQ(without_log_lines(r.err), "");
    const std::string shown = r.out;
    expect_empty_report(shown, c.want);
    const auto analyzing = r.err.find(" INFO vantrel::cli: Analyzing: " + bag + "\n");
    const auto detecting = r.err.find(" INFO vantrel::cli: Detecting reality gaps...\n");
    // Both lines must be found before their order means anything: npos is the largest value, so a
    // missing second line would pass the comparison below.
    EXPECT_NE(analyzing, std::string::npos);
    EXPECT_NE(detecting, std::string::npos);
    EXPECT_LT(analyzing, detecting);
  }
}

TEST(GapDetectionBinary, EveryFormToAFile) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  for (const std::string form : {"text", "json", "html"}) {
    SCOPED_TRACE(form);
    const std::string name = "report." + form;
    // An older, longer report is replaced, not overwritten in place.
    std::ofstream(dir.file(name)) << std::string(20000, 'x');
    // The saved line shows the path as typed, here relative to the working directory.
    const auto r =
        run_vantrel({"analyze", bag, "--detect-gaps", "--format", form, "--output", name},
                    {"NO_COLOR=1"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    // With --output the report goes to the file, and standard output has the saved line and
    // nothing else.
    EXPECT_EQ(r.out, "✅ Gap analysis saved to: " + name + "\n");
    const std::string saved = slurp(dir.file(name));
    // Maps the form to the marker that expect_empty_report chooses its branch by.
    expect_empty_report(saved, form == "text" ? k_no_gaps : form == "json" ? k_empty_json : "html");
  }
}

TEST(GapDetectionBinary, UnwritableOutputEndsWithTheErrorAndNoSavedLine) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  struct Case {
    std::string output;
    std::string err;
  };
  // Two ways to fail: the parent folder does not exist, and the path is itself a folder. The
  // messages carry the system's error numbers, 2 and 21 on Linux.
  const Case cases[] = {
      {dir.file("missing/report.html"), "Error: cannot write " + dir.file("missing/report.html") +
                                            ": No such file or directory (os error 2)\n"},
      {dir.path().string(),
       "Error: cannot write " + dir.path().string() + ": Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto r =
        run_vantrel({"analyze", bag, "--detect-gaps", "--format", "html", "--output", c.output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_log_lines(r.err), c.err);
    EXPECT_EQ(r.out, "");
  }
  // The program must not create the missing parent folder on its way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// ---- Rendering in a real browser ----

TEST(GapReportHtml, RendersCardsAndFindingBlocksInHeadlessChromium) {
  const std::string chromium = testing::find_chromium();
  if (chromium.empty())
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh --tests installs it)";
  TempDir dir;
  // The report as written, plus a probe that reports what the browser laid out.
  const std::string page =
      GapFormatter{}.format_html(four_findings(), "0b1e6a52-3c1f-4d6e-9a7b-1234567890ab") +
      R"(<script>
const cards = [...document.querySelectorAll('main > .summary > .summary-card')];
const rows = new Set(cards.map(c => Math.round(c.getBoundingClientRect().top))).size;
const findings = document.querySelectorAll('#findings > .finding');
const fills = [...document.querySelectorAll('#findings > .finding > .confidence-bar > .confidence-fill')]
  .map(f => Math.round(1000 * f.getBoundingClientRect().width / f.parentElement.getBoundingClientRect().width));
const counts = cards.map(c => c.firstElementChild.textContent).join(',');
const metrics = [...findings].map(f => f.querySelectorAll(':scope > .metrics > .metric').length).join(',');
const h3 = findings[1].querySelector('h3').textContent === `<b>Fog & "Glare"</b> 'Detection'`;
const injected = document.querySelectorAll('.finding b, .finding script').length;
document.body.setAttribute('data-probe', `cards=${cards.length} rows=${rows} counts=${counts} findings=${findings.length} fills=${fills.join(',')} metrics=${metrics} h3=${h3} injected=${injected}`);
</script>)";
  // The probe script comes after the closing html tag. An HTML parser still puts it at the end of
  // the body and runs it, when the cards and findings before it are already in the document.
  const std::string path = dir.file("report.html");
  std::ofstream(path, std::ios::binary) << page;
  // --dump-dom prints the document after its scripts have run, which is how the probe's attribute
  // gets back to the test. The window is 1280 wide so that four cards fit in one row, the profile
  // lives in the temporary folder, and timeout ends a browser that hangs after 90 seconds.
  const std::string command =
      "timeout 90 " + chromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --window-size=1280,2000 --user-data-dir=" +
      dir.file("profile") + " --dump-dom file://" + path + " 2>/dev/null";
  const std::string dom = testing::run_shell(command, 120).out;
  std::smatch m;
  // The script's own source is in the dump too, but it has 'data-probe' in single quotes, so the
  // pattern matches just the attribute that was set.
  ASSERT_TRUE(std::regex_search(dom, m, std::regex(R"(data-probe="([^"]*)\")")))
      << dom.substr(0, 2000);
  // Fills are in thousandths of the bar, measured after layout: 0.996 is cut to 99% and gives 990.
  // The metric counts follow the four builders, and injected=0 means that the markup in hostile()
  // made no elements.
  EXPECT_EQ(m[1].str(),
            "cards=4 rows=1 counts=1,1,1,1 findings=4 fills=990,850,500,0 metrics=3,4,0,1 h3=true "
            "injected=0");
}

}  // namespace
}  // namespace vantrel::report

namespace vantrel::report {
namespace {

// The pages in a real browser, driven by puppeteer-core and checked by axe-core: the demo
// fleet's report (stalls and a reversal among its findings), a bag only one check could look at,
// and a report where no check had data. Screenshots land in the build folder's test-artifacts.
TEST(GapReportPages, DemoAndHonestVerdictsInABrowser) {
  if (const std::string missing = testing::browser_pages_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::string chromium = testing::find_chromium();
  const std::filesystem::path tests = testing::browser_tests_dir();
  TempDir dir;
  const std::string demo = dir.file("demo.db3");
  // Stops here if no message was written, since the rest of the test rests on this bag.
  ASSERT_GT(tools::demo_fleet::write(demo, 60.0, 42), 0u);
  auto r = run_vantrel(
      {"analyze", demo, "--detect-gaps", "--format", "html", "--output", dir.file("demo.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same bag is analyzed again as JSON to learn what the page should show, so the expected
  // stall length is not fixed in the test.
  const auto json = nlohmann::json::parse(
      run_vantrel({"analyze", demo, "--detect-gaps", "--format", "json"}).out);
  double longest_stall = 0;
  bool reversal = false;
  for (const auto& f : json["findings"]) {
    // The key is tested first because operator[] on a const json value requires it to exist.
    // Findings without a stall are skipped, and the longest stall stays 0 if there is none.
    if (f["metrics"].contains("longest_stall_sec")) {
      longest_stall = std::max(longest_stall, f["metrics"]["longest_stall_sec"].get<double>());
    }
    reversal = reversal || f["finding_type"].get<std::string>().ends_with("Timestamp Reversal");
  }
  // Without a stall and a reversal among the findings, the page checks below would have nothing to
  // look for, so the test ends here with the JSON shown.
  ASSERT_GT(longest_stall, 0.0) << json.dump();
  ASSERT_TRUE(reversal) << json.dump();

  const std::string small = write_bag(dir);
  r = run_vantrel({"analyze", small, "--detect-gaps", "--format", "html", "--output",
                   dir.file("partial.html")});
  ASSERT_EQ(r.status, 0) << r.err;

  // Built by hand, with no bag behind it: the one coverage entry has no data, and its reason, "no
  // sensor topics", comes back in the verdict expected below.
  GapReportInput none;
  none.coverage = {{"r", "clock_drift", "Clock drift", {"", 0, "", "no sensor topics"}}};
  none.recording.bag = "talker.db3";
  std::ofstream(dir.file("none.html"), std::ios::binary) << GapFormatter{}.format_html(none);

  // In nlohmann::json a braced list of pairs that start with a string becomes an object, and a
  // list of such objects becomes an array. Keep that nesting when adding a case, or the script
  // gets another shape.
  const nlohmann::json cases = {
      {{"name", "gap_report_demo"},
       {"page", dir.file("demo.html")},
       {"expect",
        {{"verdict", "reality gaps found"},
         {"longestStall", longest_stall},
         {"reversalMarked", true}}}},
      {{"name", "gap_report_partial"},
       {"page", dir.file("partial.html")},
       {"expect", {{"verdict", "No reality gaps found, but only 1 of 9 checks had data"}}}},
      {{"name", "gap_report_no_data"},
       {"page", dir.file("none.html")},
       {"expect", {{"verdict", "No check had data to judge: no sensor topics"}}}},
  };
  // The temporary stream closes at the end of this statement, so the file is complete before node
  // reads it.
  std::ofstream(dir.file("cases.json")) << cases.dump();
  const std::filesystem::path artifacts =
      std::filesystem::path(VANTREL_BUILD_DIR) / "test-artifacts";
  // The script gets the browser, the case file and the screenshot folder, in this order. A status
  // other than 0 fails the test and shows what the script printed.
  r = testing::run_program({"node", (tests / "gap_page_test.mjs").string(), chromium,
                            dir.file("cases.json"), artifacts.string()},
                           {.timeout_seconds = 300});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Checks one screenshot, named after its case, so that a script that ends well without saving
  // pictures is noticed.
  EXPECT_TRUE(std::filesystem::exists(artifacts / "gap_report_demo-800.png"));
}

}  // namespace
}  // namespace vantrel::report
