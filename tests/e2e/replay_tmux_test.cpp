// Runs the real binary on a real terminal: tmux gives it a pseudo-terminal, sends it keys and
// shows what is on the screen, so these tests see exactly what a user would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "bag_writer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_shell;
using testing::shell_quote;
using testing::TempDir;

// 2024-05-01 09:05:07 UTC.
constexpr std::int64_t k_t0 = 1'714'554'307'000'000'000;

// Six events: four scans, a camera frame and a pose; /tf makes no event.
std::string write_bag(const TempDir& dir) {
  const std::string path = dir.file("run_7.db3");
  tools::BagWriter bag(path);
  auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
  auto pose = bag.add_topic("/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped");
  auto tf = bag.add_topic("/tf", "tf2_msgs/msg/TFMessage");
  bag.add_message(scan, k_t0 + 40'000'000, 8);
  bag.add_message(pose, k_t0 + 60'000'000, 8);
  bag.add_message(tf, k_t0 + 70'000'000, 8);
  bag.add_message(cam, k_t0 + 100'000'000, 8);
  bag.add_message(scan, k_t0 + 140'000'000, 8);
  bag.add_message(scan, k_t0 + 240'000'000, 8);
  bag.add_message(scan, k_t0 + 340'000'000, 8);
  return path;
}

bool have_tmux() { return run_shell("tmux -V").status == 0; }

// One tmux server of our own with one 100 × 30 pane running a plain shell.
class TmuxPane {
 public:
  explicit TmuxPane(const TempDir& dir)
      : tmux_("tmux -L vantrel-e2e-" + std::to_string(::getpid()) + "-" +
              std::to_string(next_server_++) + " -f /dev/null") {
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + shell_quote(dir.path().string()) +
                              " LANG=C.UTF-8 TERM=tmux-256color PS1='PROMPT$ ' sh";
    started_ =
        run_shell(tmux_ + " new-session -d -s main -x 100 -y 30 " + shell_quote(shell)).status == 0;
  }
  ~TmuxPane() { (void)run_shell(tmux_ + " kill-server"); }

  bool started() const { return started_; }
  const std::string& tmux() const { return tmux_; }
  void type(const std::string& text) {
    (void)run_shell(tmux_ + " send-keys -t main -l " + shell_quote(text));
    keys("Enter");
  }
  void keys(const std::string& names) { (void)run_shell(tmux_ + " send-keys -t main " + names); }
  // The visible rows; with `styles`, each row carries tmux's SGR sequences for its colours.
  std::vector<std::string> screen(bool styles = false) {
    std::vector<std::string> rows;
    std::istringstream in(
        run_shell(tmux_ + " capture-pane -p -t main" + (styles ? " -e" : "")).out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  std::string format(const std::string& f) {
    std::string out = run_shell(tmux_ + " display-message -p -t main " + shell_quote(f)).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Waits up to 10 s for a screen on which `ok` holds; returns the last screen seen.
  std::vector<std::string> wait_for(
      const std::function<bool(const std::vector<std::string>&)>& ok) {
    std::vector<std::string> rows;
    for (int i = 0; i < 200; ++i) {
      rows = screen();
      if (ok(rows)) return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "screen never matched; last screen:\n" << joined(rows);
    return rows;
  }
  std::vector<std::string> wait_for_text(const std::string& text) {
    return wait_for([&](const auto& rows) { return contains(rows, text); });
  }

  static bool contains(const std::vector<std::string>& rows, const std::string& text) {
    for (const auto& r : rows) {
      if (r.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
  }

 private:
  static inline int next_server_ = 0;  // a server being shut down still holds its socket
  std::string tmux_;
  bool started_ = false;
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The terminal is handed back: main screen, cursor shown, line editing and echo on again.
void expect_terminal_restored(TmuxPane& pane) {
  EXPECT_EQ(pane.format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
  pane.type("stty -a | tr ' ' '\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ,");
  // The answer starts a line of its own ("-icanon," would mean raw mode was left on).
  pane.wait_for([](const auto& rows) {
    for (const auto& r : rows) {
      if (r.starts_with("icanon,echo,")) return true;
    }
    return false;
  });
}

// The replay has quit: the last log line written before the screen came up, then the prompt
// again just below it, and the terminal as it was.
void expect_replay_ended(TmuxPane& pane) {
  pane.wait_for([](const auto& r) {
    for (std::size_t y = 0; y + 1 < r.size(); ++y) {
      if (r[y].ends_with("Loaded mission with 6 events")) return r[y + 1] == "PROMPT$";
    }
    return false;
  });
  expect_terminal_restored(pane);
}

TEST(ReplayTerminal, KeysChangeTheScreenAndQuitGivesTheTerminalBack) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  pane.wait_for_text("PROMPT$");
  pane.type(std::string(VANTREL_BINARY) + " replay " + bag);

  auto rows = pane.wait_for_text("0.0% (0/6)");
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "0");
  ASSERT_EQ(rows.size(), 30u);
  const std::vector<std::string> top = {
      "                                      ⏸ Paused  1x  Events: 6",
      "",
      std::string(),  // the header line, checked below
      "┌Timeline──────────────────────────────────────────────────┐┌Details────────────────────────"
      "───────┐",
      "│→ 09:05:07.040 [lidar_scan] robot_1                       ││Event Details                  "
      "       │",
      "│  09:05:07.100 [camera_frame] robot_1                     ││                               "
      "       │",
      "│  09:05:07.140 [lidar_scan] robot_1                       ││Type: lidar_scan               "
      "       │",
      "│  09:05:07.240 [lidar_scan] robot_1                       ││Timestamp: 2024-05-01 "
      "09:05:07.040 UTC│",
      "│  09:05:07.340 [lidar_scan] robot_1                       ││Robot: robot_1                 "
      "       │",
      "│                                                          ││Sensor: lidar                  "
      "       │",
  };
  for (std::size_t y = 0; y < top.size(); ++y) {
    if (y != 2) {
      EXPECT_EQ(rtrim(rows[y]), top[y]) << "row " << y;
    }
  }
  EXPECT_EQ(rows[2].find("──────────"), 0u);
  EXPECT_EQ(rtrim(rows[26]),
            "│                                            0.0% (0/6)                               "
            "             │");
  EXPECT_EQ(rtrim(rows[28]),
            "                         Space: Play/Pause | ←→: Step | ↑↓: Speed | Q: Quit");

  // Right moves onto the pose, which the timeline does not list: no row is marked.
  pane.keys("Right");
  rows = pane.wait_for_text("16.7% (1/6)");
  EXPECT_EQ(rtrim(rows[4]),
            "│  09:05:07.040 [lidar_scan] robot_1                       ││Event Details            "
            "             │");
  EXPECT_FALSE(TmuxPane::contains(rows, "→ 09")) << TmuxPane::joined(rows);
  EXPECT_TRUE(TmuxPane::contains(rows, "│Type: robot_pose ")) << TmuxPane::joined(rows);

  pane.keys("Right");
  rows = pane.wait_for_text("33.3% (2/6)");
  EXPECT_EQ(rtrim(rows[5]),
            "│→ 09:05:07.100 [camera_frame] robot_1                     ││                         "
            "             │");

  pane.keys("Up Space");
  rows = pane.wait_for_text("▶ Playing  1.5x  Events: 6");
  pane.keys("End");
  rows = pane.wait_for_text("83.3% (5/6)");
  EXPECT_EQ(rtrim(rows[8]),
            "│→ 09:05:07.340 [lidar_scan] robot_1                       ││Robot: robot_1           "
            "             │");

  // A resize is picked up by the next frame.
  (void)run_shell(pane.tmux() + " resize-window -t main -x 80 -y 24");
  rows = pane.wait_for([](const auto& r) { return r.size() == 24; });
  rows = pane.wait_for_text(
      "┌Progress──────────────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(rtrim(rows[0]), "                           ▶ Playing  1.5x  Events: 6");
  EXPECT_EQ(rtrim(rows[8]),
            "│→ 09:05:07.340 [lidar_scan] robot_1           ││Robot: robot_1                │");

  // Upper-case Q and Ctrl+C leave the replay running; Home still works afterwards.
  pane.keys("Q C-c Home");
  rows = pane.wait_for_text("0.0% (0/6)");
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");

  pane.keys("q");
  expect_replay_ended(pane);
}

TEST(ReplayTerminal, EscQuitsAtOnceAndGivesTheTerminalBack) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  pane.wait_for_text("PROMPT$");
  pane.type(std::string(VANTREL_BINARY) + " replay " + bag);
  pane.wait_for_text("0.0% (0/6)");
  pane.keys("Escape");
  expect_replay_ended(pane);
}

TEST(ReplayTerminal, FatalSignalsRestoreTheTerminalBeforeTheProcessDies) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  const std::string pid_file = dir.file("pid");
  {
    std::ofstream script(dir.file("run.sh"));
    script << "ulimit -c 0\n"
           << "sh -c 'echo $$ > \"$1\"; exec \"$2\" replay \"$3\"' sh " << shell_quote(pid_file)
           << " " << shell_quote(VANTREL_BINARY) << " " << shell_quote(bag) << "\n"
           << "echo \"status=$?\"\n";
  }
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
    SCOPED_TRACE(signal_number);
    std::remove(pid_file.c_str());
    TmuxPane pane(dir);
    if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
    pane.wait_for_text("PROMPT$");
    pane.type("sh " + dir.file("run.sh"));
    pane.wait_for_text("0.0% (0/6)");
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal_number), 0);
    pane.wait_for_text("status=" + std::to_string(128 + signal_number));
    expect_terminal_restored(pane);
  }
}

TEST(ReplayTerminal, SixteenColoursOrEightWithBold) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  struct Case {
    const char* term;
    const char* timeline_border;  // white
    const char* key_help;         // dark grey
  };
  const Case cases[] = {
      {"tmux-256color", "\x1b[97m┌Timeline", "\x1b[90m                         Space: "},
      {"screen", "\x1b[37m┌Timeline", "\x1b[1m\x1b[30m                         Space: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxPane pane(dir);
    if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
    pane.wait_for_text("PROMPT$");
    pane.type(std::string("TERM=") + c.term + " " + VANTREL_BINARY + " replay " + bag);
    pane.wait_for_text("0.0% (0/6)");
    auto rows = pane.screen(true);
    ASSERT_EQ(rows.size(), 30u);
    // tmux repeats "default background" between runs of text; it says nothing here.
    for (auto& row : rows) {
      for (std::size_t at; (at = row.find("\x1b[49m")) != std::string::npos;) row.erase(at, 5);
    }
    EXPECT_NE(rows[3].find(c.timeline_border), std::string::npos) << rows[3];
    EXPECT_NE(rows[28].find(c.key_help), std::string::npos) << rows[28];
    EXPECT_NE(rows[28].find("\x1b[33mPlay/Pause"), std::string::npos) << rows[28];
    pane.keys("q");
    pane.wait_for([](const auto& r) { return !TmuxPane::contains(r, "┌Timeline"); });
  }
}

TEST(ReplayTerminal, AFailedSetUpLeavesTheTerminalAsItWas) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  pane.wait_for_text("PROMPT$");
  pane.type(std::string("TERM=no-such-terminal ") + VANTREL_BINARY + " replay " + bag +
            "; echo status=$?");
  const auto rows = pane.wait_for_text("status=1");
  EXPECT_TRUE(
      TmuxPane::contains(rows, "Error: Unable to open the terminal (TERM=no-such-terminal)"))
      << TmuxPane::joined(rows);
  expect_terminal_restored(pane);
}

TEST(ReplayTerminal, WithoutATerminalTheCommandFailsCleanly) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  const auto r = testing::run_vantrel({"replay", bag});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      testing::without_log_lines(r.err),
      "Error: the replay screen needs a terminal on standard input and output; use --json "
      "for the events as JSON, or --export-camera FILE for the camera frames as a web page\n");
  // The log line on standard error, nothing on standard output, no terminal control anywhere;
  // the bag is not loaded for a screen that cannot be shown.
  EXPECT_NE(r.err.find("INFO vantrel::cli: Replaying: " + bag + "\n"), std::string::npos);
  EXPECT_EQ(r.err.find("Loaded mission"), std::string::npos);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace vantrel
