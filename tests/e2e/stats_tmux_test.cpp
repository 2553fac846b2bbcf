// Runs `vantrel stats` on a real terminal (tmux), under more than one TERM, on the demo fleet:
// every topic is on the screen with the mean rate `vantrel info` gives it, and q quits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_shell;
using testing::shell_quote;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Topic name to its "12.34 Hz" as `info` prints it.
std::map<std::string, std::string> info_rates(const std::string& bag) {
  std::map<std::string, std::string> out;
  for (const auto& line : lines_of(testing::run_vantrel({"info", bag}).out)) {
    const std::size_t hz = line.rfind(" Hz");
    if (line.empty() || line[0] != '/' || hz == std::string::npos) continue;
    const std::size_t start = line.rfind(' ', hz - 1) + 1;
    out[line.substr(0, line.find(' '))] = line.substr(start, hz + 3 - start);
  }
  return out;
}

TEST(StatsTerminal, ShowsEveryTopicWithTheRateInfoGivesAndQuitsOnQ) {
  if (run_shell("tmux -V").status != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string bag = dir.file("demo.db3");
  ASSERT_EQ(testing::run_program({VANTREL_DEMO_GENERATOR, bag, "10"}).status, 0);
  const auto rates = info_rates(bag);
  ASSERT_GE(rates.size(), 8u);

  int server = 0;
  for (const std::string term : {"xterm-256color", "screen"}) {
    SCOPED_TRACE(term);
    const std::string tmux = "tmux -L vantrel-stats-" + std::to_string(::getpid()) + "-" +
                             std::to_string(server++) + " -f /dev/null";
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + shell_quote(dir.path().string()) +
                              " LANG=C.UTF-8 TERM=" + term + " PS1='PROMPT$ ' sh";
    ASSERT_EQ(run_shell(tmux + " new-session -d -s main -x 180 -y 60 " + shell_quote(shell)).status,
              0);
    (void)run_shell(tmux + " send-keys -t main -l " +
                    shell_quote(shell_quote(VANTREL_BINARY) + " stats " + shell_quote(bag)));
    (void)run_shell(tmux + " send-keys -t main Enter");
    auto screen = [&] { return lines_of(run_shell(tmux + " capture-pane -p -t main").out); };
    // Every topic's row carries its mean rate as info prints it.
    auto all_rows_match = [&](const std::vector<std::string>& rows) {
      for (const auto& [topic, rate] : rates) {
        bool found = false;
        for (const auto& r : rows) {
          const std::size_t at = r.find(topic + " ");
          if (at != std::string::npos && r.find(" " + rate, at) != std::string::npos) found = true;
        }
        if (!found) return false;
      }
      return true;
    };
    // The screen is drawn top to bottom: a capture can land between the topics and the robots'
    // panel below them, so the wait is for the whole of what is checked.
    auto joined = [](const std::vector<std::string>& rows) {
      std::string text;
      for (const auto& r : rows) text += r + "\n";
      return text;
    };
    auto complete = [&](const std::vector<std::string>& rows) {
      return all_rows_match(rows) && joined(rows).find("Robots") != std::string::npos;
    };
    std::vector<std::string> rows;
    for (int i = 0; i < 1200 && !complete(rows = screen()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string shown = joined(rows);
    EXPECT_TRUE(all_rows_match(rows)) << shown;
    EXPECT_NE(shown.find("Robots"), std::string::npos) << shown;

    (void)run_shell(tmux + " send-keys -t main q");
    bool back = false;
    for (int i = 0; i < 1200 && !back; ++i) {
      for (const auto& r : screen()) back = back || r == "PROMPT$";
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(back) << "q did not give the prompt back";
    (void)run_shell(tmux + " kill-server");
  }
}

}  // namespace
}  // namespace vantrel
