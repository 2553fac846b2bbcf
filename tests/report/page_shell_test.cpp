/*
 * These tests render pages, icons and metric texts and compare the returned strings with exact
 * fragments. One page value is rendered twice, first without charts and then with chart data, so
 * only the charts can account for the difference. The icon and metric cases run as tables, and a
 * failing row prints its own name or key.
 */
#include "report/page_shell.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report/metric_labels.hpp"

namespace vantrel::report {
namespace {

TEST(PageShell, HeaderContentsSectionsAndNoScriptWithoutCharts) {
  PageShell page;
  page.title = "A <page>";
  page.icon = "report";
  // The third member puts the first value inside a code element, and its & has to come out
  // escaped. The second field leaves that member at its default and stays plain text.
  page.fields = {{"Recording", "/data/run & 1.db3", true}, {"Duration", "10.5 s"}};
  page.summary_html = "<p class=\"s\">summary</p>\n";
  page.sections = {{"one", "First", "<p>1</p>\n"}, {"two", "Second", "<p>2</p>\n"}};
  const std::string html = render_page(page);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<title>A &lt;page&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Recording</dt><dd><code>/data/run &amp; 1.db3</code></dd>"),
            std::string::npos);
  EXPECT_NE(html.find("<dt>Duration</dt><dd>10.5 s</dd>"), std::string::npos);
  EXPECT_NE(html.find("<li><a href=\"#two\">Second</a></li>"), std::string::npos);
  EXPECT_NE(html.find("<section id=\"one\" aria-labelledby=\"one-title\">\n<h2 id=\"one-title\">"
                      "First</h2>\n<p>1</p>\n</section>"),
            std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // The two closing tags are exactly 14 characters long, so not even a newline may follow them.
  EXPECT_EQ(html.substr(html.size() - 14), "</body></html>");

  // In JSON \/ means the same as /, so the title keeps its value for a JSON parser while the HTML
  // parser meets no end tag inside the script.
  page.charts_json = R"([{"title":"</script><b>"}])";
  const std::string charted = render_page(page);
  EXPECT_NE(charted.find(R"([{"title":"<\/script><b>"}])"), std::string::npos);
  EXPECT_NE(charted.find("uPlot"), std::string::npos);
}

TEST(PageShell, IconsAreDrawnNeverEmoji) {
  for (const char* name : {"report", "camera", "compare", "fleet", "warning", "check", "info",
                           "critical", "high", "medium", "low"}) {
    const std::string icon = page_icon(name);
    EXPECT_EQ(icon.rfind("<svg class=\"icon\"", 0), 0u) << name;
    EXPECT_NE(icon.find("aria-hidden=\"true\""), std::string::npos) << name;
  }
  EXPECT_EQ(page_icon("nothing"), "");
}

TEST(MetricText, KeysInWordsValuesWithUnits) {
  struct Case {
    const char* key;
    float value;
    const char* label;
    const char* shown;
  };
  // 0.0029253003 hours times 3600 is about 10.53 s, shown as 10.5 s; 0.055 s becomes 55 ms, and
  // 289492.25 is rounded to 289500. The angle brackets of x<y>_z come back unescaped, so the
  // result is plain text, not HTML.
  const Case cases[] = {
      {"longest_stall_sec", 4.05f, "Longest stall", "4.05 s"},
      {"stall_count", 4.0f, "Stalls", "4"},
      {"lidar_hours_to_1s_skew", 0.0029253003f, "lidar: time to drift 1 s", "10.5 s"},
      {"lidar_drift_ppm", 12.5f, "lidar: clock drift", "12.5 ppm"},
      {"trend_slope_ms_per_hour", 289492.25f, "Response time trend", "289500 ms per hour"},
      {"initial_efficiency", 0.8321f, "Efficiency at first", "83.21 %"},
      {"temp_drift_c_per_min", 1.5f, "temp: temperature drift rate", "1.5 °C per min"},
      {"front_entropy_mean", 6.1234567f, "front: mean entropy", "6.123 bits"},
      {"x<y>_z", 1.0f, "X<y> z", "1"},
      {"median_interval_sec", 0.055f, "Typical time between commands", "55 ms"},
  };
  for (const auto& c : cases) {
    const MetricText m = metric_text(c.key, c.value);
    EXPECT_EQ(m.label, c.label) << c.key;
    EXPECT_EQ(m.value, c.shown) << c.key;
  }
}

}  // namespace
}  // namespace vantrel::report
