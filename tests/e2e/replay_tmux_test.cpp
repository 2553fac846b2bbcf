// Runs the real binary on a real terminal: tmux gives it a pseudo-terminal, sends it keys and
// shows what is on the screen, so these tests see exactly what a user would.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bag_writer.hpp"
#include "support/demo_bags.hpp"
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
  // Offsets on the screen count from the first message, not from k_t0: the pose at 60 ms appears
  // as +0.020 s because the first scan lies at 40 ms. The expected screens count all seven
  // messages, while the log line awaited after quitting says 6 events.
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

// Tests that need a screen skip themselves when this is false, so a machine without tmux does not
// report failures.
bool have_tmux() { return run_shell("tmux -V").status == 0; }

// One tmux server of our own with one 100 × 30 pane running a plain shell.
class TmuxPane {
 public:
  // Process id and counter together give each pane its own server socket, such as
  // vantrel-e2e-4242-0, so parallel runs and successive panes stay apart. Reading /dev/null as
  // configuration keeps the user's tmux settings from changing keys or colours.
  explicit TmuxPane(const TempDir& dir)
      : tmux_("tmux -L vantrel-e2e-" + std::to_string(::getpid()) + "-" +
              std::to_string(next_server_++) + " -f /dev/null") {
    // The shell starts from an empty environment with a fixed prompt, UTF-8 locale and terminal
    // type, so the expected screens do not depend on the developer's own setup. PROMPT$ is the
    // text the tests wait for before typing.
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + shell_quote(dir.path().string()) +
                              " LANG=C.UTF-8 TERM=tmux-256color PS1='PROMPT$ ' sh";
    // A failed start is only recorded here. Callers must check started() before using the pane,
    // and they skip the test when it is false.
    started_ =
        run_shell(tmux_ + " new-session -d -s main -x 100 -y 30 " + shell_quote(shell)).status == 0;
  }
  // Killing the server also ends whatever still runs in the pane, which is how tests that return
  // early clean up. The result is ignored because the server may not have started at all.
  ~TmuxPane() { (void)run_shell(tmux_ + " kill-server"); }

  bool started() const { return started_; }
  const std::string& tmux() const { return tmux_; }
  // With -l tmux takes the text literally, so a word in it that is also a key name is not turned
  // into a key press. Enter therefore has to be sent by a separate call.
  void type(const std::string& text) {
    (void)run_shell(tmux_ + " send-keys -t main -l " + shell_quote(text));
    keys("Enter");
  }
  // The names are left unquoted on purpose of splitting: the shell turns "Up Up Up Up" into four
  // arguments and tmux sends four key presses.
  void keys(const std::string& names) { (void)run_shell(tmux_ + " send-keys -t main " + names); }
  // The visible rows; with `styles`, each row carries tmux's SGR sequences for its colours.
  std::vector<std::string> screen(bool styles = false) {
    // Each call is one snapshot, with the row index equal to the screen row counted from 0. A
    // program that is still drawing can be caught halfway, so tests go through wait_for before
    // they trust a row.
    std::vector<std::string> rows;
    std::istringstream in(
        run_shell(tmux_ + " capture-pane -p -t main" + (styles ? " -e" : "")).out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  // The argument is a tmux format such as #{alternate_on}, which tmux expands for this pane. The
  // trailing newline is dropped so that callers can compare with a bare "0" or "1".
  std::string format(const std::string& f) {
    std::string out = run_shell(tmux_ + " display-message -p -t main " + shell_quote(f)).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Sends raw bytes, as a terminal would for a key, whatever tmux's own key tables say.
  void bytes(const std::string& raw) {
    // Each byte becomes a hexadecimal argument: ESC [ F is sent as "1b 5b 46". Looping over
    // unsigned char keeps bytes from 0x80 upwards from turning negative before they are formatted.
    std::string hex;
    for (unsigned char c : raw) hex += fmt::format(" {:02x}", c);
    (void)run_shell(tmux_ + " send-keys -t main -H" + hex);
  }
  void resize(int width, int height) {
    (void)run_shell(tmux_ + " resize-window -t main -x " + std::to_string(width) + " -y " +
                    std::to_string(height));
  }
  // Waits up to `seconds` for a screen on which `ok` holds; returns the last screen seen.
  std::vector<std::string> wait_for(const std::function<bool(const std::vector<std::string>&)>& ok,
                                    int seconds = 60) {
    // The default of 60 means 1200 captures with 50 ms pauses between them; the time the captures
    // take comes on top. A timeout records a failure without ending the test, so the caller goes
    // on with the last screen and must not assume that its condition held.
    std::vector<std::string> rows;
    for (int i = 0; i < seconds * 20; ++i) {
      rows = screen();
      if (ok(rows)) return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "screen never matched; last screen:\n" << joined(rows);
    return rows;
  }
  std::vector<std::string> wait_for_text(const std::string& text) {
    // A text that is already on the screen matches on the first capture. To prove that a key had
    // an effect, wait for something that was absent before the key was sent.
    return wait_for([&](const auto& rows) { return contains(rows, text); });
  }

  // The text must lie within a single row; a match across a line break is not found.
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
  // Shared by all panes of this process, so a pane created right after another was destroyed still
  // gets a new socket name.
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
  // Both values are the opposite of what the replay test sees while the replay is on screen, so
  // they show that the program undid its own changes.
  EXPECT_EQ(pane.format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
  // The pipeline puts each stty word on its own line, keeps the exact words for line editing and
  // echo in either state, and joins them with commas. A restored terminal answers "icanon,echo,".
  // The typed command also contains these words, but its row begins with the prompt and so cannot
  // pass the starts_with check.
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
    // The bound y + 1 keeps the look at the following row inside the screen. Requiring the prompt
    // directly below the log line also shows that the replay left no rows of its own on the main
    // screen.
    for (std::size_t y = 0; y + 1 < r.size(); ++y) {
      if (r[y].ends_with("Loaded mission with 6 events")) return r[y + 1] == "PROMPT$";
    }
    return false;
  });
  expect_terminal_restored(pane);
}

// One replay is driven through stepping, speed, seeking, a resize and quitting. Each step starts
// from the position the previous one left, so inserting a key changes the numbers expected after
// it.
TEST(ReplayTerminal, KeysChangeTheScreenAndQuitGivesTheTerminalBack) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  pane.wait_for_text("PROMPT$");
  pane.type(std::string(VANTREL_BINARY) + " replay " + bag);

  // The frame is drawn top to bottom: waiting for its last line means a capture cannot land
  // halfway through it.
  auto rows = pane.wait_for([](const auto& r) {
    return TmuxPane::contains(r, "0.0% (0/7)") && TmuxPane::contains(r, "D: Details");
  });
  // The alternate screen is on and the cursor hidden while the replay runs; without this check,
  // the later test for a restored terminal could pass although nothing had been changed.
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "0");
  // Rows up to index 28 are read below, so a shorter capture has to end the test here.
  ASSERT_EQ(rows.size(), 30u);
  // The index in this list is the screen row. Adjacent literals without a comma between them form
  // one row, as in the border line. Events start at row 4, so event n of this short list is on row
  // 4 + n.
  const std::vector<std::string> top = {
      "                                      ⏸ Paused  1x  Events: 7",
      "",
      std::string(),  // the header line, checked below
      "┌Timeline──────────────────────────────────────────────────┐┌Details────────────────────────"
      "───────┐",
      "│→ +0.000 s 09:05:07.040 [lidar_scan] robot_1 /scan        ││Event Details                         │",
      "│  +0.020 s 09:05:07.060 [robot_pose] robot_1 /amcl_pose   ││                                      │",
      "│  +0.030 s 09:05:07.070 [TFMessage] robot_1 /tf           ││Type: lidar_scan                      │",
      "│  +0.060 s 09:05:07.100 [camera_frame] robot_1 …/image_raw││Offset: +0.000 s                      │",
      "│  +0.100 s 09:05:07.140 [lidar_scan] robot_1 /scan        ││Timestamp: 2024-05-01 09:05:07.040 UTC│",
      "│  +0.200 s 09:05:07.240 [lidar_scan] robot_1 /scan        ││Robot: robot_1                        │",
      "│  +0.300 s 09:05:07.340 [lidar_scan] robot_1 /scan        ││Sensor: lidar                         │",
  };
  for (std::size_t y = 0; y < top.size(); ++y) {
    // Row 2 is left out because only its start is compared, in the separate check after the loop.
    if (y != 2) {
      EXPECT_EQ(rtrim(rows[y]), top[y]) << "row " << y;
    }
  }
  EXPECT_EQ(rows[2].find("──────────"), 0u);
  EXPECT_EQ(rtrim(rows[26]),
            "│                                            0.0% (0/7)                               "
            "             │");
  EXPECT_EQ(
      rtrim(rows[28]),
      "  Space: Play/Pause | ←→: Step | ↑↓: Speed | Q: Quit | PgUp/PgDn [ ]: Seek | G: Go to | "
      "D: Details");

  // Right moves onto the pose, a row like the others.
  pane.keys("Right");
  // The gauge shows the zero-based position over the number of events: 1/7 gives 14.3%. The last
  // event is therefore 6/7 or 85.7%, and 100% does not appear at the end.
  rows = pane.wait_for_text("14.3% (1/7)");
  // The second event is on row 5. Checking that row, and not just any row, shows that the arrow
  // moved while the list stayed in place.
  EXPECT_NE(rows[5].find("│→ +0.020 s 09:05:07.060 [robot_pose] robot_1 /amcl_pose   "),
            std::string::npos)
      << TmuxPane::joined(rows);
  EXPECT_TRUE(TmuxPane::contains(rows, "│Type: robot_pose ")) << TmuxPane::joined(rows);

  // Then onto a topic that is no sensor: its type names it.
  pane.keys("Right");
  rows = pane.wait_for_text("28.6% (2/7)");
  EXPECT_NE(rows[6].find("│→ +0.030 s 09:05:07.070 [TFMessage] robot_1 /tf"), std::string::npos)
      << TmuxPane::joined(rows);
  EXPECT_TRUE(TmuxPane::contains(rows, "│Type: tf2_msgs/msg/TFMessage ")) << TmuxPane::joined(rows);

  pane.keys("Up");
  // The first step up from 1x leads to 1.5x; the playback stays paused, as speed and play state
  // are independent.
  rows = pane.wait_for_text("⏸ Paused  1.5x  Events: 7");
  pane.keys("End");
  rows = pane.wait_for_text("85.7% (6/7)");
  EXPECT_NE(rows[10].find("│→ +0.300 s 09:05:07.340 [lidar_scan] robot_1 /scan"), std::string::npos)
      << TmuxPane::joined(rows);

  // A resize is picked up by the next frame.
  (void)run_shell(pane.tmux() + " resize-window -t main -x 80 -y 24");
  // tmux reports 24 rows as soon as the window has shrunk, perhaps before the program has redrawn.
  // The second wait looks for a border exactly 80 columns wide, which belongs to the new frame.
  rows = pane.wait_for([](const auto& r) { return r.size() == 24; });
  rows = pane.wait_for_text(
      "┌Progress──────────────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(rtrim(rows[0]), "                           ⏸ Paused  1.5x  Events: 7");
  EXPECT_EQ(rtrim(rows[10]),
            "│→ +0.300 s 09:05:07.340 [lidar_scan] robot_1  ││Robot: robot_1                │");

  // Upper-case Q and Ctrl+C leave the replay running; Home still works afterwards.
  pane.keys("Q C-c Home");
  rows = pane.wait_for_text("0.0% (0/7)");
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");

  pane.keys("q");
  expect_replay_ended(pane);
}

// The ESC byte also begins the sequences that arrow keys send, so a lone one must be recognised as
// a key of its own and not be held back waiting for more.
TEST(ReplayTerminal, EscQuitsAtOnceAndGivesTheTerminalBack) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  pane.wait_for_text("PROMPT$");
  pane.type(std::string(VANTREL_BINARY) + " replay " + bag);
  pane.wait_for_text("0.0% (0/7)");
  pane.keys("Escape");
  expect_replay_ended(pane);
}

TEST(ReplayTerminal, FatalSignalsRestoreTheTerminalBeforeTheProcessDies) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  const std::string pid_file = dir.file("pid");
  {
    // The inner shell writes its own process id and then replaces itself with the replay through
    // exec, so the number in the file is the replay's. The outer shell survives to print the exit
    // status. Paths travel as positional arguments, which avoids a second level of quoting, and
    // the core limit of 0 keeps SIGSEGV from leaving a core file.
    std::ofstream script(dir.file("run.sh"));
    script << "ulimit -c 0\n"
           << "sh -c 'echo $$ > \"$1\"; exec \"$2\" replay \"$3\"' sh " << shell_quote(pid_file)
           << " " << shell_quote(VANTREL_BINARY) << " " << shell_quote(bag) << "\n"
           << "echo \"status=$?\"\n";
  }
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
    SCOPED_TRACE(signal_number);
    // Removing the file from the previous round makes sure that a stale process id cannot be read
    // and signalled.
    std::remove(pid_file.c_str());
    TmuxPane pane(dir);
    if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
    pane.wait_for_text("PROMPT$");
    pane.type("sh " + dir.file("run.sh"));
    // The id is written before exec, so once the gauge is on the screen the file is sure to be
    // complete.
    pane.wait_for_text("0.0% (0/7)");
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    // This guard must come before kill: an id of 0 would send the signal to the test's own process
    // group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal_number), 0);
    // A shell reports 128 plus the signal number for a child killed by a signal: 143 for SIGTERM,
    // 139 for SIGSEGV. Cleaning up and then exiting with 0 would not satisfy this.
    pane.wait_for_text("status=" + std::to_string(128 + signal_number));
    expect_terminal_restored(pane);
  }
}

TEST(ReplayTerminal, SixteenColoursOrEightWithBold) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  // With sixteen colours, white and dark grey are the bright codes 97 and 90. With eight there are
  // no bright codes, so white falls back to 37 and dark grey becomes bold plus black, 1 and 30.
  struct Case {
    const char* term;
    const char* timeline_border;  // white
    const char* key_help;         // dark grey
  };
  const Case cases[] = {
      {"tmux-256color", "\x1b[97m┌Timeline", "\x1b[90m  Space: "},
      {"screen", "\x1b[37m┌Timeline", "\x1b[1m\x1b[30m  Space: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxPane pane(dir);
    if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
    pane.wait_for_text("PROMPT$");
    // The assignment in front of the command changes TERM for the replay alone; the shell around
    // it keeps the pane's own value.
    pane.type(std::string("TERM=") + c.term + " " + VANTREL_BINARY + " replay " + bag);
    pane.wait_for_text("0.0% (0/7)");
    auto rows = pane.screen(true);
    ASSERT_EQ(rows.size(), 30u);
    // tmux repeats "default background" between runs of text; it says nothing here.
    for (auto& row : rows) {
      // The sequence is five bytes long: ESC, [, 4, 9 and m. The search starts over after each
      // removal until none is left, so that the colour codes below stand directly before their
      // text.
      for (std::size_t at; (at = row.find("\x1b[49m")) != std::string::npos;) row.erase(at, 5);
    }
    EXPECT_NE(rows[3].find(c.timeline_border), std::string::npos) << rows[3];
    EXPECT_NE(rows[28].find(c.key_help), std::string::npos) << rows[28];
    EXPECT_NE(rows[28].find("\x1b[33mPlay/Pause"), std::string::npos) << rows[28];
    pane.keys("q");
    pane.wait_for([](const auto& r) { return !TmuxPane::contains(r, "┌Timeline"); });
  }
}

// The terminal type is one that does not exist, so set-up fails before a replay screen appears,
// and the shell must still be usable afterwards.
TEST(ReplayTerminal, AFailedSetUpLeavesTheTerminalAsItWas) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_bag(dir);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  pane.wait_for_text("PROMPT$");
  pane.type(std::string("TERM=no-such-terminal ") + VANTREL_BINARY + " replay " + bag +
            "; echo status=$?");
  // The typed line itself shows "status=$?", which does not contain "status=1", so this wait is
  // met only by the printed result.
  const auto rows = pane.wait_for_text("status=1");
  EXPECT_TRUE(
      TmuxPane::contains(rows, "Error: Unable to open the terminal (TERM=no-such-terminal)"))
      << TmuxPane::joined(rows);
  expect_terminal_restored(pane);
}

// No tmux is needed here: the binary runs through run_vantrel, without a terminal, and must refuse
// with status 1 and point to the output forms that work without a screen.
TEST(ReplayTerminal, WithoutATerminalTheCommandFailsCleanly) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  const auto r = testing::run_vantrel({"replay", bag});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      testing::without_log_lines(r.err),
      "Error: the replay screen needs a terminal on standard input and output; use --json "
      "for the events as JSON, `vantrel cat` for every message as JSON Lines, or "
      "--export-camera FILE for the camera frames as a web page\n");
  // The log line on standard error, nothing on standard output, no terminal control anywhere;
  // the bag is not loaded for a screen that cannot be shown.
  EXPECT_NE(r.err.find("INFO vantrel::cli: Replaying: " + bag + "\n"), std::string::npos);
  EXPECT_EQ(r.err.find("Loaded mission"), std::string::npos);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// One scan a second for `seconds` seconds, from k_t0.
std::string write_scan_bag(const TempDir& dir, int seconds) {
  const std::string path = dir.file("scans.db3");
  tools::BagWriter bag(path);
  auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  // Event i lies exactly i seconds after the start, so position and offset can be read from each
  // other. With 30 seconds the last event is at +29 s, not +30 s.
  for (int i = 0; i < seconds; ++i) bag.add_message(scan, k_t0 + i * 1'000'000'000LL, 8);
  return path;
}

// Starts the replay of `bag` (with `options`) in a fresh pane under `term` and waits for its
// first screen, which shows `first_label` in the gauge.
void start_replay(TmuxPane& pane, const std::string& term, const std::string& bag,
                  const std::string& options, const std::string& first_label) {
  // The prompt must be there first, or the command could be typed before the shell is ready. The
  // options are appended directly to the path, so a non-empty string has to begin with a space.
  pane.wait_for_text("PROMPT$");
  pane.type("TERM=" + term + " " + VANTREL_BINARY + " replay " + bag + options);
  pane.wait_for_text(first_label);
}

// Two terminal types, so the tests also cover programs started with a TERM that differs from the
// pane's own.
const char* const k_terms[] = {"xterm-256color", "tmux-256color"};

// The table is one continuous session, so the order of its rows matters: each expected text builds
// on the position or speed left by the row before.
TEST(ReplayTerminal, EveryEncodingOfTheKeysMovesUnderEveryTerm) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_scan_bag(dir, 120);
  struct Case {
    const char* name;
    const char* bytes;
    // The opening bracket is part of the text on purpose of anchoring it: without it, "0/120)"
    // would also match "10/120)".
    const char* want;  // a text the screen shows afterwards
  };
  // End and Home alternate so that each sequence has to move the gauge, between 119 and 0. PgDn
  // then goes ten events on, and the arrows move between 10 and 12. Two steps up give 1.5x and
  // 2.25x, two down lead back to 1x. In the prompt, 1:30 goes to event 90, +5 counts from there to
  // 95, and Esc drops the typed -5 so the position stays at 95.
  const Case cases[] = {
      {"End CSI F", "\x1b[F", "% (119/120)"},
      {"Home CSI H", "\x1b[H", "% (0/120)"},
      {"End SS3 F", "\x1bOF", "% (119/120)"},
      {"Home SS3 H", "\x1bOH", "% (0/120)"},
      {"End CSI 4~", "\x1b[4~", "% (119/120)"},
      {"Home CSI 1~", "\x1b[1~", "% (0/120)"},
      {"End CSI 8~", "\x1b[8~", "% (119/120)"},
      {"Home CSI 7~", "\x1b[7~", "% (0/120)"},
      {"PgDn", "\x1b[6~", "% (10/120)"},
      {"Right CSI", "\x1b[C", "% (11/120)"},
      {"Right SS3", "\x1bOC", "% (12/120)"},
      {"Left CSI", "\x1b[D", "% (11/120)"},
      {"Left SS3", "\x1bOD", "% (10/120)"},
      {"PgUp", "\x1b[5~", "% (0/120)"},
      {"]", "]", "% (1/120)"},
      {"[", "[", "% (0/120)"},
      {"Up CSI", "\x1b[A", "  1.5x  Events"},
      {"Up SS3", "\x1bOA", "  2.25x  Events"},
      {"Down CSI", "\x1b[B", "  1.5x  Events"},
      {"Down SS3", "\x1bOB", "  1x  Events"},
      {"g 1:30 Enter", "g1:30\r", "% (90/120)"},
      {"g +5 Enter", "g+5\r", "% (95/120)"},
      {"g then Esc", "g-5\x1b", "% (95/120)"},
  };
  for (const char* term : k_terms) {
    SCOPED_TRACE(term);
    TmuxPane pane(dir);
    if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
    start_replay(pane, term, bag, "", "0.0% (0/120)");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Raw bytes are needed because tmux would translate a named key into the one encoding it
      // prefers for the pane, leaving the others untested.
      pane.bytes(c.bytes);
      pane.wait_for_text(c.want);
    }
    // The prompt is closed again: q quits.
    pane.wait_for([](const auto& r) { return !TmuxPane::contains(r, "Go to ("); });
    pane.keys("q");
    pane.wait_for([](const auto& r) { return !TmuxPane::contains(r, "┌Timeline"); });
  }
}

// How fast the playback goes in wall time is the loop's own test (an injected clock); here the
// real terminal shows it playing through the minute in mission order and jumping the silence.
TEST(ReplayTerminal, PlayingAtFourTimesCrossesAMinuteInOrderAndJumpsTheSilence) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  // Two scans a second over 60 s, with ten silent seconds in the middle.
  const std::string path = dir.file("minute.db3");
  {
    tools::BagWriter bag(path);
    auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    for (int i = 0; i <= 120; ++i) {
      // Of the 121 half-second slots, 51 to 69 are left out, 19 in all, which leaves the 102
      // events in the gauge. The gap runs from slot 50 at 25 s to slot 70 at 35 s.
      if (i > 50 && i < 70) continue;
      bag.add_message(scan, k_t0 + i * 500'000'000LL, 8);
    }
  }
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  start_replay(pane, "xterm-256color", path, "", "0.0% (0/102)");
  // Four steps by a factor of 1.5 would give about 5.06, yet the screen is expected to read 4x, so
  // the speed stops there.
  pane.keys("Up Up Up Up");
  pane.wait_for_text("⏸ Paused  4x");
  pane.keys("Space");
  std::vector<int> positions;  // the gauge's positions seen on the way, in the order seen
  bool jumped = false;
  // The condition also collects evidence: positions and the jump notice are visible only for a
  // while, so they are recorded on each capture and not looked for in the final screen.
  const auto rows = pane.wait_for(
      [&](const auto& r) {
        if (r.size() > 26) {
          const std::string label = rtrim(r[26]);
          const std::size_t open = label.find('(');
          // Conversion stops at the slash, so "(57/102)" gives 57.
          if (open != std::string::npos) positions.push_back(std::atoi(label.c_str() + open + 1));
        }
        // The length of the jump is matched loosely, from 7 to just under 10 seconds of the
        // ten-second gap, since the exact figure depends on when playback reaches it.
        for (const char* shown : {"(jumped 9.", "(jumped 8.", "(jumped 7."}) {
          jumped = jumped || TmuxPane::contains(r, shown);
        }
        // The last event together with the paused state shows that playback stops by itself at the
        // end; no key is sent for it.
        return TmuxPane::contains(r, "(101/102)") && TmuxPane::contains(r, "⏸ Paused  4x");
      },
      60);
  // The same position may be captured several times, so equal neighbours are allowed here and
  // removed before the distinct ones are counted.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  EXPECT_GE(positions.size(), 5u);  // it plays, it does not jump to the end
  EXPECT_TRUE(jumped);
  EXPECT_TRUE(TmuxPane::contains(rows, "│→ +60.000 s 09:06:07.000 [lidar_scan] robot_1"))
      << TmuxPane::joined(rows);
}

// A /rosout line, then from 30 s on 40 lidar scans 0.25 s apart, each followed by a command
// (and, with `joints`, a joint state).
std::string write_early_bag(const TempDir& dir, bool joints) {
  const std::string path = dir.file("early.db3");
  tools::BagWriter bag(path);
  auto log = bag.add_topic("/rosout", "rcl_interfaces/msg/Log");
  auto scan = bag.add_topic("/robot1/scan", "sensor_msgs/msg/LaserScan");
  auto cmd = bag.add_topic("/robot1/cmd_vel", "geometry_msgs/msg/Twist");
  // The joint topic is left out of the bag altogether when not wanted, rather than added without
  // messages, because a listed topic could already change the output.
  std::optional<std::int64_t> joint_topic;
  if (joints) joint_topic = bag.add_topic("/robot1/joint_states", "sensor_msgs/msg/JointState");
  bag.add_message(log, k_t0, 8);
  for (int i = 0; i < 40; ++i) {
    // For i = 20 the scan is at +35.000 s, the command at +35.050 s and the joint state at +35.100
    // s. The bag holds 1 + 40 + 40 = 81 messages, or 121 with joint states.
    const std::int64_t t = k_t0 + 30'000'000'000LL + i * 250'000'000LL;
    bag.add_message(scan, t, 8);
    bag.add_message(cmd, t + 50'000'000, 8);
    if (joint_topic) bag.add_message(*joint_topic, t + 100'000'000, 8);
  }
  return path;
}

// A /rosout line 30 s before the sensors, a lidar, commands and joint states: a finding's
// "Replay:" command (an offset and its subject topic) opens on that topic's row at that moment.
TEST(ReplayTerminal, AnOffsetAndATopicOpenOnThatTopicsRowUnderEveryTerm) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string path = write_early_bag(dir, /*joints=*/true);
  struct Case {
    std::string options;
    std::string first_row;  // the marked row's start
    std::string label;
  };
  // The start time keeps the first message at or after it: from +35.02 that is the command at
  // +35.050 s, number 20 of 0 to 39, so 20 remain. The scan at exactly +35 is included, again
  // leaving 20. The quotes around the pattern stop the shell from expanding it, and all 40 joint
  // states match.
  const Case cases[] = {
      {" --start-time +35.02 --topic /robot1/cmd_vel", "│→ +35.050 s 09:05:42.050 [Twist]",
       "(0/20)"},
      {" --start-time +35 --topic /robot1/scan", "│→ +35.000 s 09:05:42.000 [lidar_scan]",
       "(0/20)"},
      {" --topic '/robot1/joint*'", "│→ +30.100 s 09:05:37.100 [JointState]", "(0/40)"},
      {"", "│→ +0.000 s 09:05:07.000 [Log] robot_1 /rosout", "(0/121)"},
  };
  for (const char* term : k_terms) {
    SCOPED_TRACE(term);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.options);
      // A new pane for each case means that the screen of the case before cannot satisfy the
      // waits.
      TmuxPane pane(dir);
      if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
      start_replay(pane, term, path, c.options, c.label);
      const auto rows = pane.wait_for_text(c.first_row);
      // The total is cut out of the label: "(0/20)" without its first three characters and its
      // last gives "20".
      EXPECT_TRUE(TmuxPane::contains(rows, "Events: " + c.label.substr(3, c.label.size() - 4)))
          << TmuxPane::joined(rows);
      pane.keys("q");
    }
  }
}

TEST(ReplayTerminal, ResizesRedrawCleanlyAndTooSmallSaysSo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string bag = write_scan_bag(dir, 30);
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  start_replay(pane, "xterm-256color", bag, "", "0.0% (0/30)");
  // The last event is selected first, so each size has to scroll the marked row into view,
  // including the smallest one with only a few list rows.
  pane.keys("End");
  pane.wait_for_text("96.7% (29/30)");

  struct Case {
    int width, height;
    std::vector<std::pair<int, std::string>> rows;  // row index (from the end when < 0), text
  };
  // The first size is the smallest that is accepted, 60×15, as the message for 40×10 says. Texts
  // are compared from the start of a row only, so the rest of a long row is left open.
  const Case cases[] = {
      {60,
       15,
       {{0, "                  ⏸ Paused  1x  Events: 30"},
        {3, "┌Timeline──────────────────────────┐┌Details───────────────┐"},
        {5, "│→ +29.000 s 09:05:36.000 [lidar_sc││                      │"},
        {8, "└──────────────────────────────────┘└──────────────────────┘"},
        {11, "│                      96.7% (29/30)                       │"},
        {13, "     Space: Play/Pause | ←→: Step | ↑↓: Speed | Q: Quit"},
        {14, "        PgUp/PgDn [ ]: Seek | G: Go to | D: Details"}}},
      {200,
       50,
       {{3, "┌Timeline──────"},
        {33, "│→ +29.000 s 09:05:36.000 [lidar_scan] robot_1"},
        {43, "└"},
        {44, "┌Progress"}}},
      {40, 10, {{5, "    Terminal too small (needs 60×15)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    pane.resize(c.width, c.height);
    const auto rows = pane.wait_for([&](const auto& r) {
      // The height is checked first because the rows below are read by index, up to 44. After
      // shrinking, a capture of the old size passes this check and is then rejected by its
      // content.
      if (static_cast<int>(r.size()) < c.height) return false;
      for (const auto& [y, text] : c.rows) {
        if (rtrim(r[y]).rfind(text, 0) != 0) return false;
      }
      return true;
    });
    // Nothing of an earlier size is left over: every row is as wide as the screen at most, and
    // rows not checked above hold only what this size draws.
    for (const auto& r : rows) EXPECT_LE(r.size(), 4u * static_cast<std::size_t>(c.width));
    if (c.width == 40) {
      // When the screen is too small, the message on row 5 is all that may be drawn; remains of
      // the 200×50 frame would show up on the other rows.
      for (int y = 0; y < c.height; ++y) {
        if (y != 5) {
          EXPECT_EQ(rtrim(rows[y]), "") << y;
        }
      }
    }
  }
  pane.keys("q");
  pane.wait_for([](const auto& r) { return !TmuxPane::contains(r, "Terminal too small"); });
}

// The fleet the demo generator writes, loaded with --decode so that robot ids come from topic
// namespaces.
std::string write_demo_fleet(const TempDir& dir) {
  const std::string path = dir.file("fleet.db3");
  // EXPECT is used since the fatal ASSERT form works only in functions that return nothing. A
  // failed generator is reported, and the test carries on.
  EXPECT_EQ(testing::run_program({VANTREL_DEMO_GENERATOR, path}).status, 0);
  return path;
}

TEST(ReplayTerminal, FiltersLeaveOnlyTheirRowsToVisit) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  TempDir dir;
  const std::string fleet = write_demo_fleet(dir);
  const std::string scans = write_scan_bag(dir, 30);
  struct Case {
    const char* name;
    std::string bag;
    std::string options;
    std::string row_text;  // every timeline row holds it
    // A null pointer means that the time is not checked, as for the generated fleet; the scan bag
    // has known times.
    const char* first_time;
    const char* last_time;
  };
  // Both ends of the window count, so one scan a second from +10 to +20 gives 11 events.
  const Case cases[] = {
      {"camera only", fleet, " -s camera --decode", "[camera_frame]", nullptr, nullptr},
      {"robot2 only", fleet, " --robot robot2 --decode", "] robot2", nullptr, nullptr},
      {"a window", scans, " --start-time +10 --end-time +20", "[lidar_scan]",
       "│→ +10.000 s 09:05:17.000", "│→ +20.000 s 09:05:27.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxPane pane(dir);
    if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
    start_replay(pane, "xterm-256color", c.bag, c.options, "0.0% (0/");
    // The empty entry checks the opening screen before any key. The others then visit the middle
    // and the end, where rows outside the filter would appear once the list scrolls.
    for (const char* keys : {"", "Right Right Right", "PageDown", "End"}) {
      SCOPED_TRACE(keys);
      if (*keys != 0) pane.keys(keys);
      const auto rows = pane.wait_for([&](const auto& r) {
        // Settled: the marker is on screen.
        return TmuxPane::contains(r, "│→ ");
      });
      int listed = 0;
      for (int y = 4; y < 25; ++y) {
        // The row is cut where the two boxes meet, so that text in the details box cannot stand in
        // for the timeline. If the boundary is not found, the whole row is kept.
        const std::string row = rows[y].substr(0, rows[y].find("││"));
        // Each event row has its kind in brackets; borders and empty rows do not and are passed
        // over.
        if (row.find(" [") == std::string::npos) continue;
        ++listed;
        EXPECT_NE(row.find(c.row_text), std::string::npos) << row;
      }
      // Without a minimum count, an empty timeline would pass, as the check inside the loop would
      // not run.
      EXPECT_GT(listed, 0) << TmuxPane::joined(rows);
      if (c.first_time && *keys == 0) {
        EXPECT_TRUE(TmuxPane::contains(rows, std::string(c.first_time)));
        EXPECT_TRUE(TmuxPane::contains(rows, "Events: 11")) << TmuxPane::joined(rows);
      }
      // The conversion to a string compares the characters; comparing the two pointers would not
      // be reliable.
      if (c.last_time && std::string(keys) == "End") {
        EXPECT_TRUE(TmuxPane::contains(rows, std::string(c.last_time)));
      }
    }
    pane.keys("q");
    pane.wait_for([](const auto& r) { return !TmuxPane::contains(r, "┌Timeline"); });
  }
}

TEST(ReplayCommand, FiltersApplyToJsonAndRefuseWhatCannotMatch) {
  TempDir dir;
  const std::string scans = write_scan_bag(dir, 30);
  // The two ways of writing an offset are mixed here: +10 and 0:20 mean 10 and 20 seconds after
  // the start, and the window again holds 11 events.
  const auto window = testing::run_vantrel(
      {"replay", scans, "--json", "--start-time", "+10", "--end-time", "0:20"});
  ASSERT_EQ(window.status, 0) << window.err;
  EXPECT_NE(window.out.find("\"total_events\": 11"), std::string::npos) << window.out;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  // Status 2 stands for arguments that cannot be right, such as a bad time or an unknown sensor;
  // status 1 for valid filters that match no event. The end time +31 is 09:05:38, past the last
  // scan at +29, which is 09:05:36.
  const Case cases[] = {
      {{"--start-time", "garbage"}, 2, "invalid time 'garbage': expected an RFC 3339"},
      {{"--start-time", "+20", "--end-time", "+10"}, 2, "is before the start time"},
      {{"--end-time", "+31"},
       2,
       "the end time 2024-05-01 09:05:38 UTC is outside the mission (2024-05-01 09:05:07 UTC to "
       "2024-05-01 09:05:36 UTC)"},
      {{"--robot", "robot9"}, 1, "Error: No events match --robot robot9\n"},
      {{"-s", "camera"}, 1, "Error: No events match --sensor camera\n"},
      {{"-s", "sonar"}, 2, "unknown sensor 'sonar'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"replay", scans, "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Index 3 is the first option of the case, after the three fixed arguments, so each case must
    // have at least one.
    SCOPED_TRACE(args[3]);
    const auto r = testing::run_vantrel(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

// Every `Replay:` hint of the demo whose log starts 30 s before its sensors opens the screen on
// a row of the finding's subject topic within 0.1 s of the finding, under two terminal types.
TEST(ReplayTerminal, EveryReplayHintOpensOnItsFindingsSubject) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed; the terminal test needs it";
  if (!testing::on_path("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is not installed";
  TempDir dir;
  const std::string bag = testing::write_demo_with_early_rosout(dir);
  ASSERT_FALSE(bag.empty());
  const auto analysed = testing::run_vantrel({"analyze", bag, "--detect-gaps", "--format", "json"});
  ASSERT_EQ(analysed.status, 0) << analysed.err;
  const auto findings = nlohmann::json::parse(testing::without_log_lines(analysed.out))["findings"];
  // With no findings the loop below would not run and the test would pass without checking a
  // single hint.
  ASSERT_FALSE(findings.empty());
  TmuxPane pane(dir);
  if (!pane.started()) GTEST_SKIP() << "tmux could not start a session (no pseudo-terminals?)";
  // The wide pane leaves room for the topic at the end of a row; at 80 columns the first test
  // shows it cut off, and the pattern below needs it in full.
  pane.resize(160, 40);
  // The group captures only the options. The bag name in the hint is skipped and the full path put
  // in its place, since the shell does not run in the bag's folder.
  const std::regex hint(R"(^vantrel replay \S+ (--start-time \+[0-9.]+ --topic \S+)$)");
  // The first group is the offset in seconds and the second the topic. The arrow limits the match
  // to the selected row.
  const std::regex current_row(R"(→ \+([0-9.]+) s \S+ \[[^\]]*\] \S+ (\S+))");
  // A row must equal the bare prompt. A row with a typed command after the prompt does not count,
  // so this tells that the previous replay has ended.
  const auto prompt_alone = [](const auto& rows) {
    return std::ranges::find(rows, std::string("PROMPT$")) != rows.end();
  };
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const auto& f = findings[i];
    const std::string replay = f["replay"];
    SCOPED_TRACE(replay);
    std::smatch options;
    ASSERT_TRUE(std::regex_match(replay, options, hint));
    pane.wait_for(prompt_alone);
    // Clearing the screen removes rows that could be mistaken for the new replay. The terminal
    // types take turns: findings with an even index use the first, those with an odd index the
    // second.
    pane.type(std::string("clear; TERM=") + k_terms[i % 2] + " " + VANTREL_BINARY + " replay -q " +
              bag + " " + options[1].str());
    // The match result refers to the text it was found in and holds no copy. The vector returned
    // by wait_for owns that text, so rows must stay alive for as long as row is used.
    std::smatch row;
    const auto rows = pane.wait_for([&](const auto& screen) {
      for (const auto& r : screen) {
        if (std::regex_search(r, row, current_row)) return true;
      }
      return false;
    });
    const std::string topic = replay.substr(replay.rfind(' ') + 1);
    EXPECT_EQ(row[2].str(), topic) << TmuxPane::joined(rows);
    // The extra thousandth leaves room for the offset on the screen being printed with three
    // decimals.
    EXPECT_NEAR(std::stod(row[1].str()), f["time_s"].get<double>(), 0.101)
        << TmuxPane::joined(rows);
    pane.keys("q");
  }
  // The loop waits for the prompt only before typing, so the last replay needs this wait to show
  // that it quit too.
  pane.wait_for(prompt_alone);
}

TEST(ReplayCommand, JsonCountsTheSensorEventsAsBeforeAndTheTimelineBesideThem) {
  TempDir dir;
  const std::string path = write_early_bag(dir, /*joints=*/false);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> parts;  // texts the document holds
  };
  // Without filters the 40 scans are the sensor events and all 81 messages are counted. Commands
  // from +35 on are 20 messages but no sensor events. Adding the lidar filter widens the choice
  // instead of narrowing it: 20 scans and 20 commands. Up to +31 there are five scans, from 30.00
  // to 31.00, and four commands, from 30.05 to 30.80, which makes 9.
  const Case cases[] = {
      {{}, {"\"total_events\": 40", "\"message_count\": 81",
            "\"topic\": \"/rosout\"", "\"kind\": null", "\"type\": \"geometry_msgs/msg/Twist\""}},
      {{"--start-time", "+35", "--topic", "/robot1/cmd_vel"},
       {"\"total_events\": 0", "\"message_count\": 20", "\"first_offset_s\": 35.05"}},
      {{"--start-time", "+35", "--topic", "/robot1/cmd_vel", "--sensor", "lidar"},
       {"\"total_events\": 20", "\"message_count\": 40"}},
      {{"--topic", "/robot1/*", "--end-time", "+31"}, {"\"total_events\": 5", "\"message_count\": 9"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"replay", path, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.options, " ")));
    const auto r = testing::run_vantrel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // A pattern that matches no topic is an error with status 1, not an empty document.
  const auto none = testing::run_vantrel({"replay", path, "--json", "--topic", "/nothing*"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("No events match --topic /nothing*"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace vantrel
