/*
 * Tests the replay screen at three depths: handle_key and advance_playback changing a ReplayState,
 * draw_ui painting that state into a CellBuffer, and run_replay driving both against a scripted
 * terminal. Small missions are built around the fixed time k_t0, so expected offsets and clock
 * times can be written out as text. The draw helper paints a fresh buffer and the reading helpers
 * cut regions out of it by fixed rows and columns, so a change to the screen's layout moves the
 * coordinates in many tests.
 */
#include "tui/replay_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "cli/commands.hpp"
#include "core/format.hpp"
#include "tui/cell_buffer.hpp"

namespace vantrel::tui {
namespace {

using core::EventKind;
using core::MissionEvent;
using core::MissionRecord;
using core::UtcTime;

// 2024-05-01 09:05:07 UTC.
constexpr std::int64_t k_t0 = 1'714'554'307'000'000'000;

// The event carries the payload of with_defaults, which the screens below show as robot_1 and, for
// kinds that have one, a sensor name. Only kind and time differ between such events.
MissionEvent sensor_event(EventKind kind, std::int64_t offset_ns) {
  return MissionEvent::with_defaults(kind, UtcTime{k_t0 + offset_ns});
}

// The payload sets only phase and status, so the timeline prints ? for the robot and the details
// leave out the Robot and Sensor lines.
MissionEvent lifecycle_event(std::int64_t offset_ns) {
  return MissionEvent(UtcTime{k_t0 + offset_ns},
                      std::make_shared<const core::EventPayload>(
                          core::MissionLifecycle{.phase = "end", .status = "ok"}));
}

// Four events: a lidar scan, a pose (no sensor), a camera frame on a whole second and a
// lifecycle event with neither robot nor sensor.
MissionRecord four_events() {
  MissionRecord m;
  m.name = "four";
  // The screen counts offsets from the first event, not from k_t0: the pose reads 500 - 40 = 460
  // ms. The last two lie 123 µs apart and show the same millisecond.
  m.events = {sensor_event(EventKind::LidarScan, 40'000'000),
              sensor_event(EventKind::RobotPose, 500'000'000),
              sensor_event(EventKind::CameraFrame, 1'000'000'000), lifecycle_event(1'000'123'000)};
  return m;
}

// Four sensors one millisecond apart, so the clock time still tells which event a row is when a
// filter has removed others: lidar 0, imu 1, camera 2, odometry 3.
MissionRecord mixed_sensors() {
  MissionRecord m;
  m.events = {sensor_event(EventKind::LidarScan, 0), sensor_event(EventKind::ImuData, 1'000'000),
              sensor_event(EventKind::CameraFrame, 2'000'000),
              sensor_event(EventKind::OdometryUpdate, 3'000'000)};
  return m;
}

// One scan per second, so an event's index equals its offset in seconds; a count of zero gives an
// empty mission.
MissionRecord many_scans(int count) {
  MissionRecord m;
  for (int i = 0; i < count; ++i) {
    m.events.push_back(sensor_event(EventKind::LidarScan, i * 1'000'000'000LL));
  }
  return m;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> screen_rows(const CellBuffer& b) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.height(); ++y) rows.push_back(rtrim(b.row_text(y)));
  return rows;
}

// The text of cells [x, x + width) of row y, trailing spaces dropped.
std::string cells_text(const CellBuffer& b, int y, int x, int width) {
  std::string out;
  for (int i = x; i < x + width; ++i) {
    // A wide glyph fills two cells and its text comes from the first, so the continuation cell is
    // skipped. The loop does not clip: the region must lie inside the buffer.
    if (!b.at(i, y).continuation) tui::append_utf8(out, b.at(i, y).ch);
  }
  return rtrim(out);
}

// Each call starts from an empty buffer, so nothing an earlier frame painted can hide a cell that
// the current one fails to draw.
CellBuffer draw(const ReplayState& state, int width = 80, int height = 24) {
  CellBuffer b(width, height);
  state.draw_ui(b);
  return b;
}

TEST(ReplayScreen, FirstEventOfFourOnAnEightyByTwentyFourTerminal) {
  const auto state = ReplayState::create(four_events(), std::nullopt);
  const std::vector<std::string> want = {
      "                            ⏸ Paused  1x  Events: 4",
      "",
      "────────────────────────────────────────────────────────────────────────────────",
      "┌Timeline──────────────────────────────────────┐┌Details───────────────────────┐",
      "│→ +0.000 s 09:05:07.040 [lidar_scan] robot_1  ││Event Details                 │",
      "│  +0.460 s 09:05:07.500 [robot_pose] robot_1  ││                              │",
      "│  +0.960 s 09:05:08.000 [camera_frame] robot_1││Type: lidar_scan              │",
      "│  +0.960 s 09:05:08.000 [mission_lifecycle] ? ││Offset: +0.000 s              │",
      "│                                              ││UTC: 09:05:07.040             │",
      "│                                              ││Date: 2024-05-01              │",
      "│                                              ││Robot: robot_1                │",
      "│                                              ││Sensor: lidar                 │",
      "│                                              ││                              │",
      "│                                              ││                              │",
      "│                                              ││                              │",
      "│                                              ││                              │",
      "│                                              ││                              │",
      "└──────────────────────────────────────────────┘└──────────────────────────────┘",
      "┌Progress──────────────────────────────────────────────────────────────────────┐",
      "│                                                                              │",
      "│                                  0.0% (0/4)                                  │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
      "               Space: Play/Pause | ←→: Step | ↑↓: Speed | Q: Quit",
      "                  PgUp/PgDn [ ]: Seek | G: Go to | D: Details",
  };
  // Bands from the top: header rows 0 to 2, boxes 3 to 17, progress 18 to 21, key help 22 and 23.
  // The Timeline takes 60 % of 80 = 48 columns and the Details the other 32, too few for a
  // one-line timestamp, hence separate UTC and Date lines.
  EXPECT_EQ(screen_rows(draw(state)), want);
}

// What one frame shows, read from an 80-column screen by region: the header line, the
// Timeline's inner rows, the Details' inner rows (nothing when no box is drawn) and the gauge's
// label row.
struct Shown {
  std::string header;
  std::vector<std::string> timeline;
  std::optional<std::vector<std::string>> details;
  std::string gauge;
};

Shown read_screen(const CellBuffer& b) {
  // The fixed bands use 3 + 4 + 2 = 9 rows and the box borders two more, so a 24-row screen has 13
  // inner rows, 4 to 16. Column 48 is where the right-hand box starts at width 80; other widths
  // need another value.
  const int left = 48, inner_rows = b.height() - 11;
  Shown s;
  s.header = rtrim(b.row_text(0));
  for (int y = 4; y < 4 + inner_rows; ++y) {
    // Empty rows are skipped, so the blank line after Event Details does not appear in the
    // expected lists.
    if (auto row = cells_text(b, y, 1, left - 2); !row.empty()) s.timeline.push_back(row);
  }
  // The corner glyph tells whether a Details box was drawn. An empty optional stands for no box,
  // which differs from a box with no text.
  if (b.at(left, 3).ch == U'┌') {
    s.details.emplace();
    for (int y = 4; y < 4 + inner_rows; ++y) {
      if (auto row = cells_text(b, y, left + 1, b.width() - left - 2); !row.empty()) {
        s.details->push_back(row);
      }
    }
  } else {
    for (int y = 3; y < 4 + inner_rows + 1; ++y) {
      EXPECT_EQ(cells_text(b, y, left, b.width() - left), "") << "details area row " << y;
    }
  }
  // The label row, 20 on a 24-row screen, is kept with its borders, so expected gauges start and
  // end with │.
  s.gauge = rtrim(b.row_text(b.height() - 4));
  return s;
}

TEST(ReplayScreen, WhatEachStateShows) {
  // mission is a function so that every case builds a fresh record, and change runs on the
  // finished state, after the filter has been applied.
  struct Case {
    const char* name;
    std::function<MissionRecord()> mission;
    std::optional<std::string> sensor_option;
    std::function<void(ReplayState&)> change;
    Shown want;
  };
  const auto none = [](ReplayState&) {};
  // The rows of four_events() with event `marked` marked.
  const auto four_rows = [](std::size_t marked) {
    std::vector<std::string> rows = {
        "  +0.000 s 09:05:07.040 [lidar_scan] robot_1", "  +0.460 s 09:05:07.500 [robot_pose] robot_1",
        "  +0.960 s 09:05:08.000 [camera_frame] robot_1",
        "  +0.960 s 09:05:08.000 [mission_lifecycle] ?"};
    rows[marked].replace(0, 2, "→ ");
    return rows;
  };
  // Sets the position directly, so these cases do not depend on the key handling.
  const auto at = [](std::size_t i) { return [i](ReplayState& s) { s.current_index = i; }; };
  // The gauge is 78 cells wide inside. A ten-character label such as 0.0% (0/0) has 34 spaces on
  // both sides; with eleven characters the odd space goes to the right, 33 and 34.
  const std::string pad34(34, ' '), pad33(33, ' ');
  const std::vector<std::string> first_details = {
      "Event Details", "Type: lidar_scan", "Offset: +0.000 s", "UTC: 09:05:07.040",
      "Date: 2024-05-01", "Robot: robot_1", "Sensor: lidar"};
  // Progress is the current index over the number of events left after filtering, so the last of
  // four reads 3/4 = 75.0%. Under the filter lidar, camera the offset still counts from the lidar
  // scan, and the camera is second of two: 1/2. Sensor names match by exact case, and an empty
  // name after a comma selects nothing.
  const Case cases[] = {
      {"empty mission",
       [] { return MissionRecord{}; },
       std::nullopt,
       none,
       {"                            ⏸ Paused  1x  Events: 0",
        {"The mission has no events"},
        std::nullopt,
        "│" + pad34 + "0.0% (0/0)" + pad34 + "│"}},
      {"an event without a sensor is a row like the others",
       four_events,
       std::nullopt,
       at(1),
       {"                            ⏸ Paused  1x  Events: 4", four_rows(1),
        std::vector<std::string>{"Event Details", "Type: robot_pose", "Offset: +0.460 s",
                                 "UTC: 09:05:07.500", "Date: 2024-05-01", "Robot: robot_1"},
        "│" + pad33 + "25.0% (1/4)" + pad34 + "│"}},
      {"camera event marked",
       four_events,
       std::nullopt,
       at(2),
       {"                            ⏸ Paused  1x  Events: 4", four_rows(2),
        std::vector<std::string>{"Event Details", "Type: camera_frame", "Offset: +0.960 s",
                                 "UTC: 09:05:08.000", "Date: 2024-05-01", "Robot: robot_1",
                                 "Sensor: camera"},
        "│" + pad33 + "50.0% (2/4)" + pad34 + "│"}},
      {"last event has no robot and no sensor; never 100 %",
       four_events,
       std::nullopt,
       at(3),
       {"                            ⏸ Paused  1x  Events: 4", four_rows(3),
        std::vector<std::string>{"Event Details", "Type: mission_lifecycle", "Offset: +0.960 s",
                                 "UTC: 09:05:08.000", "Date: 2024-05-01"},
        "│" + pad33 + "75.0% (3/4)" + pad34 + "│"}},
      {"no filter lists every sensor",
       mixed_sensors,
       std::nullopt,
       none,
       {"                            ⏸ Paused  1x  Events: 4",
        {"→ +0.000 s 09:05:07.000 [lidar_scan] robot_1",
         "  +0.001 s 09:05:07.001 [imu_data] robot_1",
         "  +0.002 s 09:05:07.002 [camera_frame] robot_1",
         "  +0.003 s 09:05:07.003 [odometry_update] robo"},  // clipped at the box
        std::vector<std::string>{"Event Details", "Type: lidar_scan", "Offset: +0.000 s",
                                 "UTC: 09:05:07.000", "Date: 2024-05-01", "Robot: robot_1",
                                 "Sensor: lidar"},
        "│" + pad34 + "0.0% (0/4)" + pad34 + "│"}},
      {"filter \"lidar, camera\": only their events are left to visit and count",
       mixed_sensors,
       "lidar, camera",
       at(1),
       {"                            ⏸ Paused  1x  Events: 2",
        {"  +0.000 s 09:05:07.000 [lidar_scan] robot_1",
         "→ +0.002 s 09:05:07.002 [camera_frame] robot_1"},
        std::vector<std::string>{"Event Details", "Type: camera_frame", "Offset: +0.002 s",
                                 "UTC: 09:05:07.002", "Date: 2024-05-01", "Robot: robot_1",
                                 "Sensor: camera"},
        "│" + pad33 + "50.0% (1/2)" + pad34 + "│"}},
      {"filter \"LIDAR\" selects nothing",
       mixed_sensors,
       "LIDAR",
       none,
       {"                            ⏸ Paused  1x  Events: 0",
        {"No events of the chosen sensors"},
        std::nullopt,
        "│" + pad34 + "0.0% (0/0)" + pad34 + "│"}},
      {"filter \"lidar,\" adds a name that matches nothing",
       mixed_sensors,
       "lidar,",
       none,
       {"                            ⏸ Paused  1x  Events: 1",
        {"→ +0.000 s 09:05:07.000 [lidar_scan] robot_1"},
        std::vector<std::string>{"Event Details", "Type: lidar_scan", "Offset: +0.000 s",
                                 "UTC: 09:05:07.000", "Date: 2024-05-01", "Robot: robot_1",
                                 "Sensor: lidar"},
        "│" + pad34 + "0.0% (0/1)" + pad34 + "│"}},
      {"playing at 2.25x",
       four_events,
       std::nullopt,
       [](ReplayState& s) {
         s.is_playing = true;
         s.playback_speed = 2.25f;
       },
       {"                          ▶ Playing  2.25x  Events: 4", four_rows(0), first_details,
        "│" + pad34 + "0.0% (0/4)" + pad34 + "│"}},
      {"paused at two thirds",
       four_events,
       std::nullopt,
       [](ReplayState& s) { s.playback_speed = 1.0f / 1.5f; },
       {"                        ⏸ Paused  0.6666667x  Events: 4", four_rows(0), first_details,
        "│" + pad34 + "0.0% (0/4)" + pad34 + "│"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<std::string>> filter;
    if (c.sensor_option) filter = cli::parse_sensor_filter(*c.sensor_option);
    auto state = ReplayState::create(c.mission(), filter);
    c.change(state);
    const Shown got = read_screen(draw(state));
    EXPECT_EQ(got.header, c.want.header);
    EXPECT_EQ(got.timeline, c.want.timeline);
    EXPECT_EQ(got.details, c.want.details);
    EXPECT_EQ(got.gauge, c.want.gauge);
  }
}

TEST(ReplayScreen, TheTimelineTurnsPagesToKeepTheMarkerInView) {
  // 24 lines leave 15 for the middle band: 13 timeline rows inside the box.
  auto state = ReplayState::create(many_scans(20), std::nullopt);
  // Collects every row with the marker rather than the first, so a missing or a second arrow fails
  // the comparison too.
  const auto marker_rows = [](const CellBuffer& b) {
    std::vector<int> rows;
    for (int y = 4; y < 17; ++y) {
      if (cells_text(b, y, 1, 2) == "→") rows.push_back(y);
    }
    return rows;
  };
  state.current_index = 12;  // the last row that fits
  CellBuffer b = draw(state);
  EXPECT_EQ(cells_text(b, 4, 1, 46), "  +0.000 s 09:05:07.000 [lidar_scan] robot_1");
  EXPECT_EQ(cells_text(b, 16, 1, 46), "→ +12.000 s 09:05:19.000 [lidar_scan] robot_1");
  EXPECT_EQ(marker_rows(b), std::vector<int>{16});
  EXPECT_EQ(b.row_text(17).substr(0, 3), "└");

  // Pages hold 13 events and start at multiples of 13: index 13 lands on the top row, 4, and index
  // 19 on 4 + 6 = row 10. The second page ends after its seven events and is not filled up with
  // earlier ones.
  state.current_index = 13;  // the first row of the next page
  b = draw(state);
  EXPECT_EQ(cells_text(b, 4, 1, 46), "→ +13.000 s 09:05:20.000 [lidar_scan] robot_1");
  EXPECT_EQ(cells_text(b, 10, 1, 46), "  +19.000 s 09:05:26.000 [lidar_scan] robot_1");
  EXPECT_EQ(cells_text(b, 11, 1, 46), "");
  EXPECT_EQ(marker_rows(b), std::vector<int>{4});

  state.current_index = 19;  // the last event
  EXPECT_EQ(marker_rows(draw(state)), std::vector<int>{10});
}

TEST(ReplayScreen, RowsNameTheirTopicShortenedInTheMiddle) {
  // Two cameras at the same millisecond, told apart only by their topics.
  core::MissionRecord m;
  const core::UtcTime t{1'714'554'307'000'000'000};
  m.events = {core::MissionEvent::with_defaults(EventKind::CameraFrame, t),
              core::MissionEvent::with_defaults(EventKind::CameraFrame, t),
              core::MissionEvent::with_defaults(EventKind::CameraFrame, t)};
  m.topics = {"/front/image", "/robot_7/rear_camera/image_raw/compressed"};
  // Runs parallel to events: each entry is an index into topics, or k_no_topic, whose row then
  // ends after the robot.
  m.event_topics = {0, 1, core::MissionRecord::k_no_topic};
  auto state = ReplayState::create(std::move(m), std::nullopt);
  CellBuffer b = draw(state, 120, 24);  // 70 inner timeline columns
  EXPECT_EQ(cells_text(b, 4, 1, 70), "→ +0.000 s 09:05:07.000 [camera_frame] robot_1 /front/image");
  // The text before the topic takes 47 of the 70 columns. The 23 left hold the namespace /robot_7/
  // (9), the ellipsis (1) and the last 13 characters.
  EXPECT_EQ(cells_text(b, 5, 1, 70),
            "  +0.000 s 09:05:07.000 [camera_frame] robot_1 /robot_7/…aw/compressed");
  EXPECT_EQ(cells_text(b, 6, 1, 70), "  +0.000 s 09:05:07.000 [camera_frame] robot_1");
  b = draw(state, 100, 24);  // 58 columns: too few for the namespace, the end still shows
  // Now 58 - 47 = 11 columns remain: one for the ellipsis and ten for compressed.
  EXPECT_EQ(cells_text(b, 5, 1, 58),
            "  +0.000 s 09:05:07.000 [camera_frame] robot_1 …compressed");
}

TEST(ReplayScreen, DetailsShowTheWholeTimestampWhenThereIsRoom) {
  auto state = ReplayState::create(four_events(), std::nullopt);
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "Timestamp: 2024-05-01 09:05:07.040 UTC"},
      {1, "Timestamp: 2024-05-01 09:05:07.500 UTC"},
      {2, "Timestamp: 2024-05-01 09:05:08.000 UTC"},
      {3, "Timestamp: 2024-05-01 09:05:08.000 UTC"},  // milliseconds, truncated
  };
  for (const auto& [index, want] : cases) {
    state.current_index = index;
    const CellBuffer b = draw(state, 120, 24);  // details box 48 wide
    // At width 120 the Timeline takes 72 columns, so the Details text starts at 73 with 46 cells,
    // enough for these 38 characters. Row 8 is the fifth details line, after the title, a blank,
    // Type and Offset.
    EXPECT_EQ(cells_text(b, 8, 73, 46), want);
  }
}

TEST(ReplayScreen, StylesOfTheMarkedRowAndTheRest) {
  auto state = ReplayState::create(four_events(), std::nullopt);
  state.current_index = 2;
  const CellBuffer b = draw(state);
  // The marked row is yellow and bold across the whole inner width, other rows plain white.
  for (int x = 1; x < 47; ++x) {
    // Event 2 is drawn on row 4 + 2 = 6, and row 4 holds an unmarked event. Every column from 1 to
    // 46 is checked so that the blank cells after the text carry the style too.
    EXPECT_EQ(b.at(x, 6).fg, Color::Yellow) << x;
    EXPECT_TRUE(b.at(x, 6).bold) << x;
    EXPECT_EQ(b.at(x, 4).fg, Color::White) << x;
    EXPECT_FALSE(b.at(x, 4).bold) << x;
  }
  EXPECT_EQ(b.at(0, 3).fg, Color::White);  // the Timeline border
  // Header: cyan bold, its bottom line too.
  EXPECT_EQ(b.at(28, 0).fg, Color::Cyan);
  EXPECT_TRUE(b.at(28, 0).bold);
  EXPECT_EQ(b.at(0, 2).fg, Color::Cyan);
  // Details: green, its first line cyan bold.
  EXPECT_EQ(b.at(48, 3).fg, Color::Green);
  EXPECT_EQ(b.at(49, 4).fg, Color::Cyan);
  EXPECT_TRUE(b.at(49, 4).bold);
  EXPECT_EQ(b.at(49, 6).fg, Color::Green);
  EXPECT_FALSE(b.at(49, 6).bold);
  // Key help: dark grey with the four words in yellow.
  EXPECT_EQ(b.at(15, 22).fg, Color::DarkGray);  // "S" of "Space: "
  EXPECT_EQ(b.at(22, 22).fg, Color::Yellow);    // "P" of "Play/Pause"
  EXPECT_EQ(b.at(32, 22).fg, Color::DarkGray);  // " | ←→: "
  EXPECT_EQ(b.at(60, 22).fg, Color::DarkGray);  // the space before "Quit"
  EXPECT_EQ(b.at(61, 22).fg, Color::Yellow);    // "Q" of "Quit"
  // Progress at 2 of 4: the bar covers round(78 × 0.5) = 39 inner cells of both rows.
  EXPECT_EQ(b.at(0, 18).fg, Color::Default);  // the box itself has no colour
  int filled = 0;
  for (int x = 1; x < 79; ++x) filled += b.at(x, 19).bg == Color::Green ? 1 : 0;
  EXPECT_EQ(filled, 39);
  // The label 50.0% (2/4) covers columns 34 to 44 of this row, so the bar ends inside it: column
  // 39 is the last with a green background, and from 40 the label is green text on the default
  // background.
  EXPECT_EQ(b.at(39, 20).bg, Color::Green);
  EXPECT_EQ(b.at(40, 20).bg, Color::Default);
  EXPECT_EQ(b.at(40, 20).fg, Color::Green);
}

TEST(ReplayScreen, TinyTerminalsDrawWithoutFailing) {
  const auto state = ReplayState::create(four_events(), std::nullopt);
  // 59 × 24 is one column short and 80 × 14 one row short, so both limits are tested on their own;
  // 0 × 0 checks that an empty buffer is accepted.
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {5, 3}, {20, 12}, {59, 24}, {80, 14}}) {
    SCOPED_TRACE(w);
    const CellBuffer b = draw(state, w, h);
    EXPECT_EQ(b.height(), h);
    // Below 60 × 15 only one centred line, where there is room for it.
    for (int y = 0; y < h; ++y) {
      const std::string line = "Terminal too small (needs 60×15)";  // 32 columns
      std::string want;
      // A screen narrower than 32 columns shows the start of the message: 5 × 3 gives Termi on row
      // 1. At 59 it is centred behind (59 - 32) / 2 = 13 spaces. Cutting by bytes is right here
      // because the two-byte × lies beyond the narrow widths used.
      if (y == h / 2) want = w >= 32 ? std::string((w - 32) / 2, ' ') + line : line.substr(0, w);
      EXPECT_EQ(rtrim(b.row_text(y)), want) << y;
    }
  }
  // The smallest screen keeps every band: header, five timeline rows, the gauge and key help.
  const std::vector<std::string> smallest = {
      "                  ⏸ Paused  1x  Events: 4",
      "",
      "────────────────────────────────────────────────────────────",
      "┌Timeline──────────────────────────┐┌Details───────────────┐",
      "│→ +0.000 s 09:05:07.040 [lidar_sca││Event Details         │",
      "│  +0.460 s 09:05:07.500 [robot_pos││                      │",
      "│  +0.960 s 09:05:08.000 [camera_fr││Type: lidar_scan      │",
      "│  +0.960 s 09:05:08.000 [mission_l││Offset: +0.000 s      │",
      "└──────────────────────────────────┘└──────────────────────┘",
      "┌Progress──────────────────────────────────────────────────┐",
      "│                                                          │",
      "│                        0.0% (0/4)                        │",
      "└──────────────────────────────────────────────────────────┘",
      "     Space: Play/Pause | ←→: Step | ↑↓: Speed | Q: Quit",
      "        PgUp/PgDn [ ]: Seek | G: Go to | D: Details",
  };
  // Header, progress and key help keep 3, 4 and 2 rows, so the middle band shrinks to 15 - 9 = 6.
  // The Timeline is 60 % of 60 = 36 columns wide, 34 inside, which clips its rows.
  EXPECT_EQ(screen_rows(draw(state, 60, 15)), smallest);
  const CellBuffer b = draw(state, 80, 19);  // the smallest full layout: 3 + 10 + 4 + 2
  EXPECT_EQ(b.row_text(3).substr(0, 3), "┌");
  EXPECT_EQ(b.row_text(12).substr(0, 3), "└");
  EXPECT_EQ(rtrim(b.row_text(17)),
            "               Space: Play/Pause | ←→: Step | ↑↓: Speed | Q: Quit");
}

TEST(ReplayState, CreateKeepsTheFilterOrCollectsTheMissionsSensors) {
  // The filter list is kept as given, with its empty and unknown names, but only camera matches.
  // create removes the other events, so current_index counts within the filtered list.
  auto state = ReplayState::create(mixed_sensors(), std::vector<std::string>{"camera", "", "x"});
  EXPECT_EQ(state.selected_sensors, (std::vector<std::string>{"camera", "", "x"}));
  ASSERT_EQ(state.mission.events.size(), 1u);
  EXPECT_EQ(state.mission.events[0].kind(), EventKind::CameraFrame);
  EXPECT_EQ(state.current_index, 0u);
  EXPECT_EQ(state.playback_speed, 1.0f);
  EXPECT_FALSE(state.is_playing);

  state = ReplayState::create(four_events(), std::nullopt);
  // Without a filter the list is gathered from the mission; the pose and the lifecycle event have
  // no sensor and add nothing. Sorting keeps the test free of the order in which names are
  // collected.
  auto sensors = state.selected_sensors;
  std::sort(sensors.begin(), sensors.end());
  EXPECT_EQ(sensors, (std::vector<std::string>{"camera", "lidar"}));
  EXPECT_TRUE(ReplayState::create(MissionRecord{}, std::nullopt).selected_sensors.empty());
}

TEST(ReplayState, SteppingWithAFilterVisitsOnlyTheSelectedSensors) {
  // The filter's order does not reorder events: imu at 1 ms comes first and odometry at 3 ms
  // follows. The first event left sets the zero, so the second reads +0.002 s.
  auto state = ReplayState::create(mixed_sensors(), std::vector<std::string>{"odometry", "imu"});
  handle_key(state, Key::special(Key::Code::Right));
  const CellBuffer b = draw(state);
  EXPECT_EQ(cells_text(b, 4, 1, 46), "  +0.000 s 09:05:07.001 [imu_data] robot_1");
  EXPECT_EQ(cells_text(b, 5, 1, 46), "→ +0.002 s 09:05:07.003 [odometry_update] robo");
  EXPECT_EQ(cells_text(b, 6, 1, 46), "");
}

Key ch(char32_t c) { return Key::character(c); }
Key special(Key::Code c) { return Key::special(c); }

TEST(ReplayKeys, EachKeyAsATable) {
  using Code = Key::Code;
  // index_after_each must have one entry per key, as the loop below reads it by the key's
  // position.
  struct Case {
    const char* name;
    std::size_t events;
    std::vector<Key> keys;
    std::vector<std::size_t> index_after_each;
  };
  const Case stepping[] = {
      {"right stops at the last event",
       4,
       {special(Code::Right), ch('n'), ch('n'), ch('n')},
       {1, 2, 3, 3}},
      {"left stops at zero", 4, {ch('n'), special(Code::Left), ch('p'), ch('p')}, {1, 0, 0, 0}},
      {"end and home", 4, {special(Code::End), special(Code::Home)}, {3, 0}},
      {"empty mission stays at zero",
       0,
       {special(Code::Right), ch('n'), special(Code::Left), special(Code::End),
        special(Code::Home)},
       {0, 0, 0, 0, 0}},
      {"one event", 1, {ch('n'), special(Code::End)}, {0, 0}},
      {"upper case and control letters do nothing",
       4,
       {ch('N'), ch('P'), ch('Q'), Key{Code::Char, U'c', true}, special(Code::Other), ch(U'é')},
       {0, 0, 0, 0, 0, 0}},
      {"modifiers are not looked at",
       4,
       {Key{Code::Char, U'n', true}, Key{Code::Right, 0, false, true}},
       {1, 2}},
  };
  for (const auto& c : stepping) {
    SCOPED_TRACE(c.name);
    auto state = ReplayState::create(many_scans(static_cast<int>(c.events)), std::nullopt);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      // Keys that change nothing, at the ends of the list or unknown, return Redraw as well; the
      // quitting keys further down return another outcome.
      EXPECT_EQ(handle_key(state, c.keys[i]), KeyOutcome::Redraw) << i;
      EXPECT_EQ(state.current_index, c.index_after_each[i]) << i;
    }
    EXPECT_EQ(state.playback_speed, 1.0f);
    EXPECT_FALSE(state.is_playing);
  }

  struct SpeedCase {
    const char* name;
    std::vector<Key> keys;
    std::vector<const char*> speed_after_each;
  };
  const Key up = special(Code::Up), down = special(Code::Down);
  // Each press multiplies or divides by 1.5 and clamps to 0.25 to 4: 3.375 × 1.5 = 5.06 becomes 4,
  // and 0.296 / 1.5 = 0.198 becomes 0.25. The clamp loses the earlier value, so two presses up
  // from 0.25 give 0.5625 and not 0.444.
  const SpeedCase speeds[] = {
      {"up from 1 clamps at 4", {up, up, up, up, up}, {"1.5", "2.25", "3.375", "4", "4"}},
      {"down from 1 clamps at 0.25",
       {down, down, down, down, down},
       {"0.6666667", "0.44444445", "0.2962963", "0.25", "0.25"}},
      {"down then up does not come back to 1",
       {down, down, down, down, up, up},
       {"0.6666667", "0.44444445", "0.2962963", "0.25", "0.375", "0.5625"}},
  };
  for (const auto& c : speeds) {
    SCOPED_TRACE(c.name);
    auto state = ReplayState::create(four_events(), std::nullopt);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      handle_key(state, c.keys[i]);
      EXPECT_EQ(core::format_f32(state.playback_speed), c.speed_after_each[i]) << i;
    }
    EXPECT_EQ(state.current_index, 0u);
  }

  auto state = ReplayState::create(four_events(), std::nullopt);
  handle_key(state, ch(' '));
  EXPECT_TRUE(state.is_playing);
  handle_key(state, Key{Code::Char, U' ', true});
  EXPECT_FALSE(state.is_playing);
  // handle_key reports Quit to its caller and leaves the state usable, so one state can take all
  // three quitting keys in turn.
  EXPECT_EQ(handle_key(state, ch('q')), KeyOutcome::Quit);
  EXPECT_EQ(handle_key(state, special(Code::Esc)), KeyOutcome::Quit);
  EXPECT_EQ(handle_key(state, Key{Code::Char, U'q', false, true}), KeyOutcome::Quit);
}

// Scans at these offsets in seconds.
MissionRecord scans_at(std::vector<double> offsets_s) {
  MissionRecord m;
  for (double s : offsets_s) {
    // Events are added in the order given, without sorting, so callers list ascending offsets. The
    // cast drops fractions of a nanosecond; 0.5 s is exactly 500,000,000.
    m.events.push_back(sensor_event(EventKind::LidarScan, static_cast<std::int64_t>(s * 1e9)));
  }
  return m;
}

std::vector<Key> typed(const std::string& text) {
  std::vector<Key> keys;
  // Makes one key per byte, which is right for ASCII text only.
  for (char c : text) keys.push_back(Key::character(static_cast<char32_t>(c)));
  return keys;
}

TEST(ReplayKeys, SeekingByMissionTimeAndTheJumpPrompt) {
  using Code = Key::Code;
  const Key enter = Key::special(Code::Enter), esc = Key::special(Code::Esc);
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::size_t want_index;
  };
  // Events at 0, 0.5, 1, 5, 20, 21, 40 and 90 s.
  const auto cat = [](std::vector<Key> a, const std::vector<Key>& b) {
    // Appends to its own copy of a, so calls can be nested: prompt key, typed text, then Enter or
    // Esc.
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Forward seeks land on the first event at or after the target: from 0, +10 s gives 20 s, index
  // 4, and from there 30 s gives 40 s, index 6. Going back from 40 s aims at 30 s, but no event
  // lies between the two, so the position moves one event back to 21 s, index 5. The time 09:05:27
  // is k_t0 + 20 s, again index 4.
  const Case cases[] = {
      {"PgDn: first event at or after +10 s", {Key::special(Code::PageDown)}, 4},
      {"PgDn twice", {Key::special(Code::PageDown), Key::special(Code::PageDown)}, 6},
      {"PgDn past the end stops at the last", std::vector<Key>(6, Key::special(Code::PageDown)), 7},
      {"PgUp from 40 s: nothing between, so one event back",
       {Key::special(Code::End), Key::special(Code::PageUp), Key::special(Code::PageUp)},
       5},
      {"] and [ by one second", {Key::special(Code::PageDown), ch('['), ch(']')}, 4},
      {"] from the start", {ch(']')}, 2},
      {"g 1:30 goes to the first event at or after 90 s",
       cat(cat({ch('g')}, typed("1:30")), {enter}), 7},
      {"g 21", cat(cat({ch('g')}, typed("21")), {enter}), 5},
      {"g -85 steps back from the current event",
       cat(cat({Key::special(Code::End), ch('g')}, typed("-85")), {enter}), 3},
      {"g +5 steps forward", cat(cat({ch('g')}, typed("+5")), {enter}), 3},
      {"g with a calendar time", cat(cat({ch('g')}, typed("2024-05-01T09:05:27Z")), {enter}), 4},
      {"Esc cancels the prompt without quitting", cat(cat({ch('g')}, typed("21")), {esc}), 0},
      {"Backspace edits", cat(cat({ch('g')}, typed("211")), {Key::special(Code::Backspace), enter}),
       5},
      {"q inside the prompt is text", cat(cat({ch('g')}, typed("q")), {esc, ch('n')}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = ReplayState::create(scans_at({0, 0.5, 1, 5, 20, 21, 40, 90}), std::nullopt);
    // While the prompt is open even q and Esc return Redraw, so they do not end the program there.
    for (const Key& k : c.keys) EXPECT_EQ(handle_key(state, k), KeyOutcome::Redraw);
    EXPECT_EQ(state.current_index, c.want_index);
    EXPECT_FALSE(state.prompt);
  }

  // A refused entry keeps the prompt open and says why in the key-help band.
  auto state = ReplayState::create(scans_at({0, 1}), std::nullopt);
  for (const Key& k : cat(cat({ch('g')}, typed("soon")), {enter})) handle_key(state, k);
  ASSERT_TRUE(state.prompt);
  const CellBuffer b = draw(state);
  EXPECT_EQ(rtrim(b.row_text(22)),
            "     Go to (90, 1:30, +5, -5, or a time): soon█  Enter: Jump | Esc: Cancel");
  EXPECT_EQ(rtrim(b.row_text(23)), "                                Not a time: soon");
}

TEST(ReplayPlayback, FollowsTheWallTimeAtTheSpeedAndCrossesSilenceAtOnce) {
  // 0, 1, 2, then 8 s of silence, 10, 11.
  auto state = ReplayState::create(scans_at({0, 1, 2, 10, 11}), std::nullopt);
  EXPECT_FALSE(advance_playback(state, 1'000'000'000));  // paused: nothing moves
  state.playback_speed = 4.0f;
  handle_key(state, ch(' '));
  struct Step {
    std::int64_t elapsed_ms;
    std::size_t want_index;
    bool playing;
  };
  // At 4x, 100 ms is 0.4 s of mission; after 250 ms in all it is 1.0 s, index 1. The next 250 ms
  // reach 2.0 s, where the 8 s gap is jumped to index 3. Another 200 + 50 ms add 1.0 s and reach
  // 11 s, the last event, where playing stops.
  const Step steps[] = {{100, 0, true}, {150, 1, true}, {250, 3, true},
                        {200, 3, true}, {50, 4, false}, {1000, 4, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.elapsed_ms);
    advance_playback(state, step.elapsed_ms * 1'000'000);
    EXPECT_EQ(state.current_index, step.want_index);
    EXPECT_EQ(state.is_playing, step.playing);
    if (step.want_index == 3 && step.elapsed_ms == 250) {
      EXPECT_EQ(rtrim(draw(state).row_text(0)),
                "                    ▶ Playing  4x  Events: 5  (jumped 8.0 s)");
    }
  }
  // Space again at the end replays nothing; Home and Space start over from the first event.
  handle_key(state, Key::special(Key::Code::Home));
  handle_key(state, ch(' '));
  // 300 ms at 4x is 1.2 s, past the event at 1 s and short of the one at 2 s.
  advance_playback(state, 300'000'000);
  EXPECT_EQ(state.current_index, 1u);
}

TEST(ReplayScreen, DecodedValuesInTheDetailsAndTheFullHeightView) {
  MissionRecord m;
  core::ImuData imu;
  imu.robot_id = "robot2";
  imu.frame_id = "imu_link";
  imu.orientation = core::Quaternion{0, 0, 0.7071, 0.7071};
  imu.angular_velocity = {0.1, -0.2, 0.3};
  imu.linear_acceleration = {0, 0, 9.81};
  // Stamped 12 ms before it was received, so the stamp falls in the second before, 06.988, and the
  // difference reads 0.012 s.
  imu.header_stamp = UtcTime{k_t0 - 12'000'000};
  m.events.emplace_back(UtcTime{k_t0}, std::make_shared<const core::EventPayload>(imu));
  auto state = ReplayState::create(std::move(m), std::nullopt);
  // d switches to the full-height view, in which the Details box takes the whole width.
  handle_key(state, ch('d'));
  const CellBuffer b = draw(state, 100, 26);
  std::vector<std::string> details;
  // Of 26 rows the other bands take 9 and the borders 2, leaving 15 inner rows from 4 to 18.
  for (int y = 4; y < 19; ++y) details.push_back(cells_text(b, y, 1, 98));
  const std::vector<std::string> want = {
      "Event Details",
      "",
      "Type: imu_data",
      "Offset: +0.000 s",
      "Timestamp: 2024-05-01 09:05:07.000 UTC",
      "Robot: robot2",
      "Sensor: imu",
      "",
      "Frame: imu_link",
      "Orientation: 0.000, 0.000, 0.707, 0.707",
      "Angular velocity: 0.100, -0.200, 0.300 rad/s",
      "Acceleration: 0.000, 0.000, 9.810 m/s²",
      "Header stamp: 2024-05-01 09:05:06.988 UTC",
      "Receive − stamp: 0.012 s",
      "",
  };
  EXPECT_EQ(details, want);
  EXPECT_EQ(b.row_text(3).substr(0, std::string("┌Details").size()), "┌Details");
  // Down scrolls the view (the speed stays); d again gives the timeline back.
  handle_key(state, Key::special(Key::Code::Down));
  EXPECT_EQ(state.playback_speed, 1.0f);
  // Nineteen rows leave eight inside the box for fourteen lines, so there is something to scroll;
  // moved by one, the blank second line is at the top.
  EXPECT_EQ(cells_text(draw(state, 100, 19), 4, 1, 98), "");  // line 2 of the list is empty
  handle_key(state, ch('d'));
  EXPECT_EQ(cells_text(draw(state, 100, 24), 4, 1, 58),
            "→ +0.000 s 09:05:07.000 [imu_data] robot2");
}

// A terminal that replays a script of input (nothing = a time-out) and keeps every frame.
class ScriptedTerminal : public tui::Terminal {
 public:
  explicit ScriptedTerminal(std::deque<std::optional<Key>> input) : input_(std::move(input)) {}
  tui::Size size() override { return {80, 24}; }
  core::Status present(const CellBuffer& frame) override {
    if (fail_present_) return core::Error{"Broken pipe (os error 32)"};
    headers.push_back(rtrim(frame.row_text(0)));
    return core::ok();
  }
  core::Result<std::optional<Key>> read_key() override {
    // A script that runs out is an error, not a time-out, so a loop that never quits ends instead
    // of spinning.
    if (input_.empty()) return core::Error{"script ran out"};
    auto k = input_.front();
    input_.pop_front();
    return k;
  }
  std::vector<std::string> headers;
  bool fail_present_ = false;

 private:
  std::deque<std::optional<Key>> input_;
};

TEST(ReplayLoop, DrawsEveryPassAndQuitsOnQ) {
  auto state = ReplayState::create(four_events(), std::nullopt);
  ScriptedTerminal terminal({ch(' '), std::nullopt, std::nullopt, ch('Q'), ch('n'), ch('q')});
  const auto status = run_replay(state, terminal);
  ASSERT_TRUE(status) << status.error().message();
  // Each pass draws before it reads, so six inputs give six frames and nothing is drawn after q.
  // Capital Q does not quit, or n would never be read.
  EXPECT_EQ(terminal.headers.size(), 6u);
  EXPECT_EQ(terminal.headers[0], "                            ⏸ Paused  1x  Events: 4");
  EXPECT_EQ(terminal.headers[1], "                            ▶ Playing  1x  Events: 4");
  // Playing follows the wall time: the scripted keys come within microseconds, far less than the
  // 0.46 s to the second event, so only "n" moved.
  EXPECT_EQ(state.current_index, 1u);
}

TEST(ReplayLoop, TerminalErrorsEndTheLoop) {
  auto state = ReplayState::create(four_events(), std::nullopt);
  ScriptedTerminal broken({ch('n')});
  broken.fail_present_ = true;
  auto status = run_replay(state, broken);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Broken pipe (os error 32)");

  ScriptedTerminal short_script({std::nullopt});
  status = run_replay(state, short_script);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "script ran out");

  // The third argument limits the passes: three are drawn and the loop ends without an error,
  // before a fourth read could find the script empty.
  ScriptedTerminal idle({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(run_replay(state, idle, 3));
  EXPECT_EQ(idle.headers.size(), 3u);
}

namespace timeline_rows {

// A recording whose /rosout starts a second before its lidar, with a cmd_vel stream: the lidar
// is an event of the mission, every message a row.
ReplayState three_topics() {
  MissionRecord m;
  // Offsets are counted from the first message, so the lidar event, the mission's only one, reads
  // +1.000 s instead of +0.000 s.
  m.first_message_time = UtcTime{k_t0};
  m.last_message_time = UtcTime{k_t0 + 93'604'000'000};
  m.events = {sensor_event(EventKind::LidarScan, 1'000'000'000)};
  m.topics = {"/rosout", "/robot1/scan", "/robot1/cmd_vel"};
  m.event_topics = {1};
  core::MessageIndex index;
  index.topics = {
      {.name = "/rosout", .type = "rcl_interfaces/msg/Log", .robot = "robot_1"},
      {.name = "/robot1/scan",
       .type = "sensor_msgs/msg/LaserScan",
       .kind = EventKind::LidarScan,
       .robot = "robot_1"},
      {.name = "/robot1/cmd_vel", .type = "geometry_msgs/msg/Twist", .robot = "robot1"}};
  // The third number is the row's place in index.topics: one message for /rosout, one for the scan
  // and two for cmd_vel. Rows are in time order.
  index.messages = {{k_t0, 0, 0, 0},
                    {k_t0 + 1'000'000'000, 1, 1, 0},
                    {k_t0 + 1'500'000'000, 2, 2, 0},
                    {k_t0 + 93'604'000'000, 3, 2, 0}};
  for (const auto& row : index.messages) ++index.topics[row.topic].message_count;
  // Given an index instead of a filter, create shows the index's messages as rows, and the header
  // counts those four rather than the single event.
  return ReplayState::create(std::move(m), std::move(index));
}

TEST(ReplayTimeline, EveryTopicIsARowWithItsTypeOffsetAndTime) {
  auto state = three_topics();
  CellBuffer b = draw(state, 120, 24);  // 70 inner timeline columns
  EXPECT_EQ(rtrim(b.row_text(0)).find("Events: 4") != std::string::npos, true);
  EXPECT_EQ(cells_text(b, 4, 1, 70), "→ +0.000 s 09:05:07.000 [Log] robot_1 /rosout");
  // A topic with a kind shows the event kind's name, lidar_scan; the others show the last part of
  // their message type, Log or Twist.
  EXPECT_EQ(cells_text(b, 5, 1, 70), "  +1.000 s 09:05:08.000 [lidar_scan] robot_1 /robot1/scan");
  EXPECT_EQ(cells_text(b, 6, 1, 70), "  +1.500 s 09:05:08.500 [Twist] robot1 /robot1/cmd_vel");
  EXPECT_EQ(cells_text(b, 7, 1, 70), "  +93.604 s 09:06:40.604 [Twist] robot1 /robot1/cmd_vel");
  EXPECT_EQ(state.selected_sensors, std::vector<std::string>{"lidar"});
  // "t" puts the clock first.
  handle_key(state, ch('t'));
  b = draw(state, 120, 24);
  EXPECT_EQ(cells_text(b, 7, 1, 70), "  09:06:40.604 +93.604 s [Twist] robot1 /robot1/cmd_vel");
}

TEST(ReplayTimeline, BothTimesShowInRowsAndDetailsAtEveryWidthFromSixty) {
  auto state = three_topics();
  state.current_index = 3;
  for (int width = k_min_screen_width; width <= 160; width += 7) {
    SCOPED_TRACE(width);
    for (bool utc_first : {false, true}) {
      state.utc_first = utc_first;
      const CellBuffer b = draw(state, width, 24);
      std::string all;
      for (int y = 0; y < b.height(); ++y) all += b.row_text(y) + "\n";
      // The first arrow in the frame is the row marker, since the arrows of the key help come
      // further down.
      const std::size_t row = all.find("→");
      ASSERT_NE(row, std::string::npos);
      const std::string marked = all.substr(row, all.find('\n', row) - row);
      EXPECT_NE(marked.find("+93.604 s"), std::string::npos) << marked;
      EXPECT_NE(marked.find("09:06:40.604"), std::string::npos) << marked;
      EXPECT_LT(marked.find(utc_first ? "09:06:40.604" : "+93.604 s"),
                marked.find(utc_first ? "+93.604 s" : "09:06:40.604"));
      EXPECT_NE(all.find("Offset: +93.604 s"), std::string::npos);
      // Wide Details boxes print the full timestamp on one line, narrow ones split it into UTC and
      // Date; either is accepted, so the test need not know the width where it changes.
      EXPECT_TRUE(all.find("09:06:40.604 UTC") != std::string::npos ||
                  (all.find("UTC: 09:06:40.604") != std::string::npos &&
                   all.find("Date: 2024-05-01") != std::string::npos))
          << all;
    }
  }
}

TEST(ReplayTimeline, LongTopicsKeepTheirNamespaceAndNeverReadTheSame) {
  // shorten_topic gets all topics because the segment it must keep is the one that tells a topic
  // from its neighbours, here front from rear and ambient from motor.
  const std::vector<core::IndexedTopic> topics = {
      {.name = "/robot1/camera/front/image_raw/compressed"},
      {.name = "/robot1/camera/rear/image_raw/compressed"},
      {.name = "/robot_7/lidar/points"},
      {.name = "/cmd_vel"},
      {.name = "/robot2/ambient/temperature"},
      {.name = "/robot2/motor/temperature"}};
  struct Case {
    std::string_view topic;
    int width;
    std::string want;
  };
  // At 34 the namespace (8), an ellipsis and the last 25 characters still differ between front and
  // rear. At 28 the last 19 would be mage_raw/compressed for both, so the segment is kept by name:
  // 8 + 1 + 7 + 1 + 11 = 28. At 13, five letters of the telling segment and the last six
  // characters stand with two ellipses.
  const Case cases[] = {
      {"/cmd_vel", 8, "/cmd_vel"},
      {"/cmd_vel", 5, "…_vel"},
      {"/robot_7/lidar/points", 21, "/robot_7/lidar/points"},
      {"/robot_7/lidar/points", 18, "/robot_7/…r/points"},
      {"/robot1/camera/front/image_raw/compressed", 34, "/robot1/…ront/image_raw/compressed"},
      {"/robot1/camera/rear/image_raw/compressed", 34, "/robot1/…rear/image_raw/compressed"},
      // Too narrow for the telling segment by the plain cut: it is kept by name.
      {"/robot1/camera/front/image_raw/compressed", 28, "/robot1/…/front/…/compressed"},
      {"/robot1/camera/rear/image_raw/compressed", 28, "/robot1/…/rear/…/compressed"},
      // Narrower still, the namespace gives way to the telling segment.
      {"/robot2/ambient/temperature", 13, "…ambie…rature"},
      {"/robot2/motor/temperature", 13, "…motor…rature"},
      {"/robot2/ambient/temperature", 22, "/robot2/…t/temperature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " in " + std::to_string(c.width));
    const std::string got = shorten_topic(c.topic, c.width, topics);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(text_width(got), c.width);
  }
}

TEST(ReplayTimeline, AnEmptyTimelineSaysWhy) {
  auto state = ReplayState::create(MissionRecord{}, core::MessageIndex{});
  state.empty_reason = "The recording holds no messages";
  const CellBuffer b = draw(state);
  EXPECT_EQ(cells_text(b, 4, 1, 46), "The recording holds no messages");
  EXPECT_EQ(cells_text(draw(ReplayState::create(MissionRecord{}, std::nullopt)), 4, 1, 46),
            "The mission has no events");
}

TEST(ReplayTimeline, FindingsAreMarkedAndVisitedInTimeOrder) {
  auto state = three_topics();
  // The marks are out of time order, so the test fails if place_findings keeps the order it is
  // given.
  std::vector<FindingMark> marks = {
      {.time_ns = k_t0 + 93'000'000'000, .title = "Control Loop Stall", .severity = "HIGH",
       .description = "Commands stopped for 12.5 s while the robot was moving", .topic = 2},
      {.time_ns = k_t0 + 200'000'000, .title = "Timestamp Reversal", .severity = "MEDIUM",
       .description = "Stamps went back", .topic = 1},
      {.time_ns = k_t0 + 1'200'000'000, .title = "Wheel Slip", .severity = "LOW",
       .description = "Slip", .topic = std::nullopt}};
  state.place_findings(marks);
  // In time order; each on its topic's first row at or after its time (the last one before
  // when none is after), or without a topic on the first row at or after it.
  ASSERT_EQ(state.findings.size(), 3u);
  EXPECT_EQ(state.findings[0].title, "Timestamp Reversal");
  // At 0.2 s on topic 1 it goes to the scan at 1.0 s. Wheel Slip, at 1.2 s and without a topic,
  // takes row 2 at 1.5 s, and the stall at 93.0 s takes the cmd_vel row at 93.604 s.
  EXPECT_EQ(state.findings[0].row, 1u);
  EXPECT_EQ(state.findings[1].row, 2u);
  EXPECT_EQ(state.findings[2].row, 3u);

  std::vector<std::string> visited;
  // Each f moves to the next marked row after the current one: 1, 2, 3, and the fourth press stays
  // on 3 because there is none further. shown_finding must hold a value after each press, since it
  // is dereferenced directly.
  for (int i = 0; i < 4; ++i) {
    handle_key(state, ch('f'));
    visited.push_back(state.findings[*state.shown_finding()].title);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"Timestamp Reversal", "Wheel Slip",
                                               "Control Loop Stall", "Control Loop Stall"}));
  handle_key(state, ch('F'));
  EXPECT_EQ(state.current_index, 2u);

  CellBuffer b = draw(state, 120, 24);
  // The first cell is for the position, the second for a finding, so the current row with a
  // finding shows both.
  EXPECT_EQ(cells_text(b, 5, 1, 2), " !");
  EXPECT_EQ(cells_text(b, 6, 1, 2), "→!");
  EXPECT_EQ(cells_text(b, 4, 1, 2), "");
  // The details show the finding above the message.
  EXPECT_EQ(cells_text(b, 6, 73, 46), "⚠ LOW: Wheel Slip");
  EXPECT_EQ(cells_text(b, 7, 73, 46), "Slip");
  EXPECT_EQ(cells_text(b, 9, 73, 46), "Type: geometry_msgs/msg/Twist");
  // Three marks on the gauge's top row.
  int marks_on_gauge = 0;
  // The count is 3 only when each mark has a column of its own; two in the same cell would read as
  // one.
  for (int x = 1; x < 119; ++x) marks_on_gauge += b.at(x, 19).ch == U'▼' ? 1 : 0;
  EXPECT_EQ(marks_on_gauge, 3);
}

TEST(ReplayTimeline, SimulationStampsReadAsSimulationSeconds) {
  MissionRecord m;
  core::ImuData imu;
  imu.robot_id = "robot_1";
  // 123.456 s after the epoch cannot be a wall-clock time of this recording. The screen shows it
  // as simulation seconds and leaves out the difference to the receive time, which would compare
  // two unrelated clocks.
  imu.header_stamp = UtcTime{123'456'000'000};
  m.events.emplace_back(UtcTime{k_t0}, std::make_shared<const core::EventPayload>(imu));
  auto state = ReplayState::create(std::move(m), std::nullopt);
  handle_key(state, ch('d'));
  const CellBuffer b = draw(state, 100, 30);
  std::string all;
  for (int y = 0; y < b.height(); ++y) all += b.row_text(y) + "\n";
  EXPECT_NE(all.find("Header stamp: sim 123.456 s"), std::string::npos) << all;
  EXPECT_EQ(all.find("Receive − stamp"), std::string::npos) << all;
  EXPECT_EQ(all.find("1970"), std::string::npos) << all;
}

TEST(ReplayTimeline, DetailLinesOfABagRowAreAskedOnceAndNotWhilePlaying) {
  auto state = three_topics();
  int asked = 0;
  state.message_lines = [&](const core::IndexedMessage& m) {
    ++asked;
    return std::vector<std::string>{"Fields:", "  topic " + std::to_string(m.topic)};
  };
  handle_key(state, ch('d'));
  CellBuffer b = draw(state, 100, 30);
  // The second frame of the same row must reuse the lines it got for the first.
  draw(state, 100, 30);
  EXPECT_EQ(asked, 1);
  std::string all;
  for (int y = 0; y < b.height(); ++y) all += b.row_text(y) + "\n";
  EXPECT_NE(all.find("  topic 0"), std::string::npos) << all;
  // n moves to row 1, whose lines have not been fetched; while playing, the draw must not ask for
  // them.
  state.is_playing = true;
  handle_key(state, ch('n'));
  draw(state, 100, 30);
  EXPECT_EQ(asked, 1);
}

}  // namespace timeline_rows

TEST(ReplayLoop, PlaybackFollowsTheInjectedClockAcrossAMinuteOfMission) {
  // Two scans a second over 60 s with ten silent seconds: at 4x, 15 s of (fake) wall time cross
  // the whole minute, and the silence is jumped at once.
  MissionRecord m;
  for (int i = 0; i <= 120; ++i) {
    // Leaves out 51 to 69, so 102 events remain with last index 101, and the silence runs from 25
    // s to 35 s.
    if (i > 50 && i < 70) continue;
    m.events.push_back(sensor_event(EventKind::LidarScan, i * 500'000'000LL));
  }
  auto state = ReplayState::create(std::move(m), std::nullopt);
  state.playback_speed = 4.0f;
  std::deque<std::optional<Key>> script = {ch(' ')};
  // At 100 ms and 4x a frame covers 0.4 s; the 50 s outside the silence need about 125 frames, so
  // 200 time-outs are enough to reach the end before q.
  for (int i = 0; i < 200; ++i) script.push_back(std::nullopt);
  script.push_back(ch('q'));
  ScriptedTerminal terminal(std::move(script));
  std::int64_t now = 0;
  std::vector<std::size_t> positions;
  const auto status = run_replay(state, terminal, std::nullopt, [&] {
    positions.push_back(state.current_index);
    return now += 100'000'000;  // 100 ms a frame
  });
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(state.current_index, 101u);
  EXPECT_FALSE(state.is_playing);
  // Never backwards; the end is reached within 150 frames (15 s) and not before 50 (5 s).
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  const auto reached = std::find(positions.begin(), positions.end(), 101u) - positions.begin();
  EXPECT_LE(reached, 150);
  EXPECT_GE(reached, 50);
}

}  // namespace
}  // namespace vantrel::tui
