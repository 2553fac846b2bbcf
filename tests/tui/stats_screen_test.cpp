/*
 * Checks what the statistics screen puts into a character grid, reading the cells back as text.
 * Each test builds a view of numbered topics and gap lines. Two of them call draw_stats straight
 * on a frame, and the key test also runs run_stats against a scripted terminal that records the
 * frames it is given. Topics are numbered from 0, so the number read from a row is also its scroll
 * offset.
 */
#include "tui/stats_screen.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "tui/cell_buffer.hpp"

namespace vantrel::tui {
namespace {

StatsView view_with(std::size_t topics, std::size_t gap_lines) {
  StatsView view;
  view.title = "demo.db3";
  view.summary = "90.0 s";
  for (std::size_t i = 0; i < topics; ++i) {
    view.topics.push_back(StatsTopicRow{.name = "/t_" + std::to_string(i),
                                        .robot = "robot1",
                                        .count = "10",
                                        .mean_rate = "1.0 Hz",
                                        .current_rate = "1.0 Hz",
                                        .longest_gap = "1.000 s",
                                        .rate_over_time = {}});
  }
  view.robot_lines = {"robot1: " + std::to_string(topics) + " topics"};
  for (std::size_t i = 0; i < gap_lines; ++i)
    view.gap_lines.push_back("gap line " + std::to_string(i));
  return view;
}

std::string screen(const CellBuffer& frame) {
  std::string out;
  for (int y = 0; y < frame.height(); ++y) out += frame.row_text(y) + "\n";
  return out;
}

// The topic rows the frame shows, by their number.
std::vector<int> topics_shown(const CellBuffer& frame) {
  std::vector<int> shown;
  for (int y = 0; y < frame.height(); ++y) {
    const std::string row = frame.row_text(y);
    // The border is part of the pattern, so only a name that starts right after a vertical line
    // counts, and the digits that follow it are parsed.
    const auto at = row.find("│/t_");
    if (at != std::string::npos)
      shown.push_back(std::stoi(row.substr(at + std::string("│/t_").size())));
  }
  return shown;
}

// A terminal of 80 × 24 that types a script of keys and keeps every frame.
class ScriptedTerminal : public Terminal {
 public:
  explicit ScriptedTerminal(std::deque<Key> keys) : keys_(std::move(keys)) {}
  // The key test draws its probe frame at this same size; the last-page offset it expects holds
  // only while the two agree.
  Size size() override { return {80, 24}; }
  core::Status present(const CellBuffer& frame) override {
    frames.push_back(frame);
    return core::ok();
  }
  core::Result<std::optional<Key>> read_key() override {
    // Once the script has run out, every read gives 'q', so the loop under test gets a key to quit
    // on instead of waiting for input.
    if (keys_.empty()) return std::optional<Key>(Key::character(U'q'));
    const Key k = keys_.front();
    keys_.pop_front();
    return std::optional<Key>(k);
  }
  std::vector<CellBuffer> frames;

 private:
  std::deque<Key> keys_;
};

TEST(StatsScreen, ScrollingPastTheEndShowsTheLastFullPage) {
  const StatsView view = view_with(40, 0);
  CellBuffer frame(80, 24);
  const StatsScroll drawn = draw_stats(view, frame, StatsScroll{.topic = 1000});
  const std::vector<int> shown = topics_shown(frame);
  // Stops here on an empty list, since back() and front() below need at least one row.
  ASSERT_GT(shown.size(), 5u) << screen(frame);
  EXPECT_EQ(shown.back(), 39) << screen(frame);
  EXPECT_EQ(drawn.topic, static_cast<std::size_t>(shown.front()));
  // No blank rows are left at the end: were the first shown topic 30, exactly the ten rows 30 to
  // 39 would be visible.
  EXPECT_EQ(shown.size(), 40 - drawn.topic);

  // Fewer topics than rows: nothing to scroll.
  CellBuffer small(80, 24);
  EXPECT_EQ(draw_stats(view_with(3, 0), small, StatsScroll{.topic = 2}).topic, 0u);
  EXPECT_EQ(topics_shown(small), (std::vector<int>{0, 1, 2}));
}

TEST(StatsScreen, KeysScrollTheTopicsAndTheGaps) {
  using Code = Key::Code;
  struct Step {
    Key key;
    std::size_t first_topic;  // in the frame drawn after the key
    std::string gaps_title;
  };
  const StatsView view = view_with(40, 20);
  CellBuffer probe(80, 24);
  const std::size_t last_page = draw_stats(view, probe, StatsScroll{.topic = 1000}).topic;
  // Each step continues from the scroll left by the one before. Down at the end changes nothing,
  // and the Up after it moves at once, so overshoot is not stored. The paging keys move the gap
  // window by one line, from 1–8 to 2–9, and leave the topics alone.
  const Step steps[] = {
      {Key::special(Code::Down), 1, "Reality gaps 1–8 of 20"},
      {Key::special(Code::End), last_page, "Reality gaps 1–8 of 20"},
      {Key::special(Code::Down), last_page, "Reality gaps 1–8 of 20"},
      {Key::special(Code::Up), last_page - 1, "Reality gaps 1–8 of 20"},
      {Key::special(Code::PageDown), last_page - 1, "Reality gaps 2–9 of 20"},
      {Key::special(Code::PageUp), last_page - 1, "Reality gaps 1–8 of 20"},
      {Key::special(Code::PageUp), last_page - 1, "Reality gaps 1–8 of 20"},
      {Key::special(Code::Home), 0, "Reality gaps 1–8 of 20"},
  };
  std::deque<Key> keys;
  for (const Step& s : steps) keys.push_back(s.key);
  ScriptedTerminal terminal(keys);
  ASSERT_TRUE(run_stats(view, terminal));
  // One frame comes before any key and one after each of the eight keys, nine in all; the closing
  // 'q' adds none.
  ASSERT_EQ(terminal.frames.size(), std::size(steps) + 1);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const CellBuffer& frame = terminal.frames[i + 1];
    EXPECT_EQ(static_cast<std::size_t>(topics_shown(frame).front()), steps[i].first_topic);
    EXPECT_NE(screen(frame).find("┌" + steps[i].gaps_title + "─"), std::string::npos)
        << screen(frame);
  }
  EXPECT_NE(screen(terminal.frames[0]).find("PgUp/PgDn reality gaps"), std::string::npos);
}

TEST(StatsScreen, LongTopicNamesKeepTheirEnd) {
  StatsView view = view_with(1, 0);
  view.topics[0].name = "/robot1/sensors/front/camera/image_raw/compressed_for_the_dashboard";
  CellBuffer frame(160, 24);  // a name column of 58
  draw_stats(view, frame, {});
  const std::string shown = screen(frame);
  // The 28 cells of the head, the ellipsis and the 28 cells of the tail make 57; the space after
  // them fills the column's 58th.
  EXPECT_NE(shown.find("│/robot1/sensors/front/camera…compressed_for_the_dashboard "),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace vantrel::tui
