#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "analyzers/coverage.hpp"
#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"

namespace vantrel::report {

// What the report says about the recording it judged.
struct RecordingInfo {
  std::string bag;  // the path as given
  std::string mission_id;
  std::optional<std::int64_t> start_unix_ns;  // second 0 of the findings' times
  std::optional<double> duration_seconds;
  std::string version;  // the program's version, e.g. "2.9.1"
  // Every topic of the recording, for the topic each replay command opens on.
  std::vector<std::string> topics;
};

// Everything a gap report shows. `coverage` empty leaves out the "Checked" block; `robots` (the
// series the detectors read, matched to findings by robot id) gives the HTML cards their charts.
struct GapReportInput {
  std::vector<analyzers::RealityGapFinding> findings;
  std::vector<analyzers::CheckCoverage> coverage;
  const std::vector<analyzers::MissionAnalysisData>* robots = nullptr;
  RecordingInfo recording;
};

// The command that opens the replay screen at `seconds` into the recording of `bag`, on `topic`
// when one is given.
std::string replay_command(std::string_view bag, float seconds, std::string_view topic = {});

// The command that writes the mission page of `bag` with its findings, followed by a shell
// comment naming the page at `seconds` ("vantrel view demo.db3 --detect-gaps  # then open
// demo.html#t=93.6"), so the whole line can be pasted.
std::string view_command(std::string_view bag, float seconds);

// Renders the orchestrator's findings, in the order given, as a text, JSON or HTML report.
// Formatting never fails.
struct GapFormatter {
  // Adds evidence, metrics, sim recreation and remediation to the text and HTML forms, and one
  // coverage line per check and robot to the text form.
  bool detail = false;

  // The terminal report: a summary line with the severity counts, then four lines and a blank one
  // per finding (more with `detail`); one line of its own when there are no findings.
  std::string format_text(const std::vector<analyzers::RealityGapFinding>& findings) const;
  // With where and when under each finding and, when there is coverage, the "Checked" block after
  // the summary; "No check had data to judge: ..." replaces the all-clear line when no check had
  // anything to examine.
  std::string format_text(const GapReportInput& input) const;

  // {"findings": [...], "summary": {...}}; keys sort themselves, metric values are the 32-bit
  // values widened to 64 bits (write with JsonFloats::F64).
  nlohmann::json format_json(const std::vector<analyzers::RealityGapFinding>& findings) const;
  // Adds `time_s`, `time_utc`, `subject`, `occurrences`, `replay` and `view` to each finding and a
  // `coverage` array (robot, check, series, samples, reason).
  nlohmann::json format_json(const GapReportInput& input) const;

  // A self-contained page: header with the mission id, four severity cards, one block per finding.
  // Every text from the findings and the mission id is HTML-escaped.
  std::string format_html(const std::vector<analyzers::RealityGapFinding>& findings,
                          std::string_view mission_id) const;
  // The header also names the bag, its start and duration and the program's version; a coverage
  // table follows the cards; each finding card says where and when, and with `detail` shows what
  // the text form shows; with series, each card has an inline SVG chart.
  std::string format_html(const GapReportInput& input) const;
};

// The report in the form `format` names (`--format`): exactly "json" gives compact JSON, exactly
// "html" the page, anything else the text form; `detail` (`--detail`) adds to text and HTML.
std::string render_gap_report(const GapReportInput& input, std::string_view format, bool detail);

}  // namespace vantrel::report
