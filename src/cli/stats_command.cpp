/*
 * Shows the message rates of a bag's topics on a full-screen terminal view. The rates are computed
 * from the bag and turned into ready-made strings, so the screen gets text plus the rate series
 * for its graphs. On request, the gap report is captured as text and added to the same view. All
 * reading finishes before the screen opens, so an error can still be returned as plain text.
 */
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/commands.hpp"
#include "core/format.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "report/topic_rates.hpp"
#include "tui/stats_screen.hpp"

namespace vantrel::cli {
namespace {

std::string rate_text(double hz) { return core::format_fixed(hz, 2) + " Hz"; }

// The view's text comes from the bag: no raw control bytes reach the terminal.
std::string shown(std::string_view text) { return core::escape_for_terminal(text); }

tui::StatsView view_of(const report::MissionRates& rates, const std::string& bag_file) {
  tui::StatsView view;
  view.title = shown(std::filesystem::path(bag_file).filename().string());
  std::uint64_t messages = 0;
  // Summed over the topics, because the summary line needs the count for the whole bag.
  for (const auto& t : rates.topics) messages += t.count;
  // Nanoseconds become seconds with one decimal: a span of 12,340,000,000 ns reads "12.3 s".
  view.summary = core::format_fixed(static_cast<double>(rates.end_ns - rates.start_ns) / 1e9, 1) +
                 " s  " + std::to_string(messages) + " messages  " +
                 std::to_string(rates.topics.size()) + " topics";
  for (const auto& t : rates.topics) {
    // A topic without a mean rate shows "-", which keeps it distinct from a rate of zero.
    view.topics.push_back(tui::StatsTopicRow{
        .name = shown(t.name),
        .robot = shown(t.robot),
        .count = std::to_string(t.count),
        .mean_rate = t.mean_hz ? rate_text(*t.mean_hz) : "-",
        .current_rate = rate_text(t.current_hz),
        .longest_gap = core::format_fixed(t.longest_gap_s, 3) + " s",
        .rate_over_time = t.rate_hz,
    });
  }
  for (const auto& r : rates.robots) {
    view.robot_lines.push_back(shown(r.robot) + ": " + std::to_string(r.topics) + " topics, " +
                               std::to_string(r.messages) + " messages");
  }
  return view;
}

}  // namespace

core::Status run_stats_command(const args::Stats& options) {
  // Said before reading: a large bag takes a while, and the answer would be the same after it.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    return core::Error{
        "the stats screen needs a terminal on standard input and output; use `vantrel cat` for "
        "the messages as JSON Lines, or `vantrel analyze --json` for the statistics as JSON"};
  }
  auto rates = report::compute_mission_rates(options.bag_file);
  if (!rates) return rates.error();
  tui::StatsView view = view_of(rates.value(), options.bag_file);
  if (options.detect_gaps) {
    auto mission = load_mission(options.bag_file, true);
    if (!mission) return mission.error();
    // Gap detection takes the options of `analyze`, so a set is filled in here with the same bag
    // and decoding as the load above.
    args::Analyze analyze;
    analyze.bag_file = options.bag_file;
    analyze.detect_gaps = true;
    analyze.decode = true;
    std::ostringstream report;
    // Written to a string, not to standard output, so that the report can appear inside the view.
    if (auto s = run_gap_detection(mission.value(), analyze, report); !s) return s;
    std::istringstream lines(report.str());
    for (std::string line; std::getline(lines, line);) {
      // Blank lines are dropped, and each line is escaped separately, after the split, so the line
      // breaks still do their work.
      if (!line.empty()) view.gap_lines.push_back(shown(line));
    }
  }
  return tui::show_stats_screen(view);
}

}  // namespace vantrel::cli
