/*
 * Checks the stats dashboard from shell quoting up to the complete replay step, without opening a
 * real terminal. PATH is replaced by a directory of fake programs that record their arguments, so
 * a test can see exactly what the launcher started. The window tests follow a generated script
 * from its creation in /tmp through its run to its removal, and recognise their own scripts by a
 * unique mission name. PATH, the logger and the captured output streams are process-wide, so the
 * guard objects here restore or redirect them when a test ends.
 */
#include "cli/stats_dashboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/logging.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::cli {
namespace {

using testing::TempDir;

// Binary mode and a whole-buffer copy keep NUL bytes intact. A file that cannot be opened reads as
// an empty string, which the polling loop in the dashboard step test relies on.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Programs are looked up on PATH; each test gets a PATH holding only the fakes it wrote.
class PrivatePath {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may not
  // survive a change to the environment. An unset PATH is later restored as an empty one.
  PrivatePath() {
    const char* old = std::getenv("PATH");
    saved_ = old != nullptr ? old : "";
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  ~PrivatePath() { ::setenv("PATH", saved_.c_str(), 1); }

  // A fake program: a shell script that writes its arguments, NUL-separated, to `<name>.args`
  // and then runs `tail`.
  void add(const std::string& name, const std::string& tail = "") const {
    // PATH holds nothing but fakes, so a tail that needs a real program must name it by absolute
    // path, as the xterm fake with /bin/cp does.
    const std::string path = dir_.file(name);
    // The temporary stream closes at the end of this statement. The script is then complete on
    // disk and no longer open for writing, which Linux requires before it will execute a file.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << args_file(name) << "'\n"
                        << tail << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string args_file(const std::string& name) const { return dir_.file(name + ".args"); }
  // The arguments the fake got, once it has ended.
  std::vector<std::string> args_of(const std::string& name, ProcessHandle handle) const {
    // Waiting for the child makes sure the argument file is complete before it is read. It also
    // reaps the process, so a handle can be waited for only once.
    int status = 0;
    ::waitpid(handle.pid, &status, 0);
    std::vector<std::string> out;
    std::istringstream in(slurp(args_file(name)));
    // Every argument ends with a NUL, so splitting there adds no empty entry at the end, while
    // arguments holding spaces or newlines stay whole. For example, "-e\0/tmp/s.sh\0" gives two
    // entries.
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }
  // The fake's first command creates this file, so its existence shows that the program was
  // started, not that it has finished.
  bool ran(const std::string& name) const { return std::filesystem::exists(args_file(name)); }

 private:
  TempDir dir_;
  std::string saved_;
};

// Captures the dashboard's log lines (debug included) without their time stamps.
class CapturedLog {
 public:
  // The level is lowered to debug because the lines about skipped terminals are logged there and
  // would otherwise be missing from the capture.
  CapturedLog() {
    core::logging::install_for_test(out_);
    logger().set_level(spdlog::level::debug);
  }
  // Restores the info level and points the logger at a static null stream, since the captured
  // stream dies with this object.
  ~CapturedLog() {
    logger().set_level(spdlog::level::info);
    static std::ostream discard(nullptr);
    core::logging::install_for_test(discard);
  }
  std::string lines() const {
    std::istringstream in(out_.str());
    std::string line, out;
    while (std::getline(in, line)) out += line.substr(line.find(' ') + 1) + "\n";
    return out;
  }

 private:
  static spdlog::logger& logger() { return core::logging::logger("vantrel::cli::stats_dashboard"); }
  std::ostringstream out_;
};

// The dashboard script shows the mission's name and event count, so the events are plain defaults
// and the id is fixed.
core::MissionRecord mission(std::string name, std::size_t events) {
  core::MissionRecord m;
  m.id = "5f0c6a52-3b7e-4c1d-9a2e-8f41d2c7b9e0";
  m.name = std::move(name);
  for (std::size_t i = 0; i < events; ++i) {
    m.events.push_back(core::MissionEvent::with_defaults(
        core::EventKind::LidarScan, core::UtcTime{static_cast<std::int64_t>(i)}));
  }
  return m;
}

// The dashboard scripts in /tmp whose text holds `marker`.
std::set<std::string> scripts_holding(const std::string& marker) {
  std::set<std::string> out;
  // With an error code, a directory that cannot be opened gives an empty result instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    // The name is tested first, so unrelated files in /tmp are never read. The marker then tells
    // this test's scripts from those of other runs on the same machine.
    if (name.rfind("vantrel_stats_", 0) == 0 &&
        slurp(e.path().string()).find(marker) != std::string::npos) {
      out.insert(e.path().string());
    }
  }
  return out;
}

// The fresh UUID keeps tests that run at the same time from finding each other's scripts.
std::string unique_marker() { return "test mission " + core::new_uuid_v4(); }

TEST(ShellSingleQuote, MakesOneLiteralWord) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  // Inside single quotes the shell expands nothing, so only the quote itself needs work: close the
  // word, add an escaped quote, open it again. An empty text must still give '' or the argument
  // would vanish from the command line.
  const Case cases[] = {
      {"empty", "", "''"},
      {"plain", "Vantrel Stats Dashboard", "'Vantrel Stats Dashboard'"},
      {"one quote", "O'Brien", R"('O'\''Brien')"},
      {"quotes at both ends and doubled", "'a''b'", R"(''\''a'\'''\''b'\''')"},
      {"newline stays inside the word", "a\nb", "'a\nb'"},
      {"expansions stay literal", "$(rm -rf ~) `id` $HOME \\ \"x\"",
       "'$(rm -rf ~) `id` $HOME \\ \"x\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell_single_quote(c.text), c.want);
  }
}

// The label and the name are separately quoted pieces with no space between them, which the shell
// joins into one word for echo. The rm line has to come before exec, because exec replaces the
// shell and nothing after it would run.
TEST(DashboardScript, IsNineLinesByteForByte) {
  EXPECT_EQ(dashboard_script_text("Vantrel Stats Dashboard", "O'Brien (1700000000)", 1234,
                                  {"/opt/v trel/vantrel", "stats", "/bags/it's.db3"}),
            "#!/bin/bash\n"
            "echo 'Starting Vantrel Stats Dashboard for: ''Vantrel Stats Dashboard'\n"
            "echo 'Mission: ''O'\\''Brien (1700000000)'\n"
            "echo 'Events: 1234'\n"
            "echo ''\n"
            "echo 'Press Ctrl+C to exit'\n"
            "echo ''\n"
            "rm -f -- \"$0\"\n"
            "exec '/opt/v trel/vantrel' 'stats' '/bags/it'\\''s.db3'\n");
}

TEST(DashboardScript, RunsTheStatsCommandOfThisProgramOnTheBag) {
  TempDir dir;
  // The result is absolute and has its ".." folded away by text alone, since "some dir" need not
  // exist. A terminal that starts in another directory can therefore still open the bag.
  const auto command = stats_command_line("some dir/../mission.db3");
  ASSERT_EQ(command.size(), 3u);
  // The program to run is taken from the running process, which here is the test binary itself.
  EXPECT_EQ(command[0], std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(command[1], "stats");
  EXPECT_EQ(command[2], (std::filesystem::current_path() / "mission.db3").string());
}

TEST(DashboardScript, RunsUnderBashWithTheNamesLiteral) {
  TempDir dir;
  // This file appears only if the shell runs one of the substitutions hidden in the title or the
  // mission name.
  const std::string trap = dir.file("pwned");
  const std::string title = "Dash 'board' $(touch " + trap + ")";
  const std::string name = "O'Brien `touch " + trap + "` $HOME\nsecond line";
  const std::string script = dir.file("dash.sh");
  std::ofstream(script) << dashboard_script_text(title, name, 42,
                                                 {"/bin/echo", "stats", "$HOME `x`"});

  // Eight lines are expected: one for the title, two for the mission name with its line break,
  // then the event count, a blank, the Ctrl+C hint, a blank and the output of the echo that stands
  // in for the stats command.
  const std::string out = testing::first_output_lines({"/bin/bash", script}, 8);
  EXPECT_EQ(out, "Starting Vantrel Stats Dashboard for: " + title + "\n" + "Mission: " + name +
                     "\n" + "Events: 42\n\nPress Ctrl+C to exit\n\nstats $HOME `x`\n");
  EXPECT_FALSE(std::filesystem::exists(trap));
  EXPECT_FALSE(std::filesystem::exists(script)) << "the script removes itself";
}

TEST(TerminalLauncher, LinuxSkipsMissingTerminalsAndUsesXterm) {
  PrivatePath path;
  path.add("xterm");
  CapturedLog log;
  auto handle = TerminalLauncher{Platform::Linux}.launch("My Title", "/tmp/some script.sh");
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ(path.args_of("xterm", handle.value()),
            (std::vector<std::string>{"-title", "My Title", "-e", "/tmp/some script.sh"}));
  // Terminals are tried in a fixed order and the search stops at the first one found.
  // xfce4-terminal does not appear as skipped, so it comes after xterm.
  EXPECT_EQ(
      log.lines(),
      "DEBUG vantrel::cli::stats_dashboard: terminator not available, trying next terminal\n"
      "DEBUG vantrel::cli::stats_dashboard: gnome-terminal not available, trying next terminal\n"
      " INFO vantrel::cli::stats_dashboard: Launched My Title on Linux using xterm\n");
}

TEST(TerminalLauncher, LinuxArgumentsOfEachTerminal) {
  struct Case {
    std::string program;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"terminator", {"-t", "T", "-e", "/tmp/s.sh"}},
      {"gnome-terminal", {"--title", "T", "--", "/bin/bash", "-c", "/tmp/s.sh"}},
      {"xfce4-terminal", {"--title", "T", "-e", "/tmp/s.sh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // A new guard in each round removes the previous fake, leaving the launcher exactly one
    // terminal to find.
    PrivatePath path;
    path.add(c.program);
    auto handle = TerminalLauncher{Platform::Linux}.launch("T", "/tmp/s.sh");
    ASSERT_TRUE(handle) << handle.error().message();
    EXPECT_EQ(path.args_of(c.program, handle.value()), c.want);
  }
}

TEST(TerminalLauncher, LinuxWithoutTerminalsAndOtherPlatformsFail) {
  PrivatePath path;
  auto none = TerminalLauncher{Platform::Linux}.launch("T", "/tmp/s.sh");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "No suitable terminal emulator found. Install terminator, gnome-terminal, or xterm.");
  // With xterm now available, the second failure can only come from the platform check, and the
  // fake must not have been started.
  path.add("xterm");
  auto other = TerminalLauncher{Platform::Other}.launch("T", "/tmp/s.sh");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Unsupported platform for terminal launch");
  EXPECT_FALSE(path.ran("xterm"));
}

// The indentation is part of the expected argument, which is compared byte for byte. The path must
// be passed in already escaped.
std::string applescript(const std::string& application, const std::string& escaped_path) {
  return "tell application \"" + application + "\"\n" +
         "                create window with default profile\n"
         "                tell current window\n"
         "                    tell current tab\n"
         "                        write text \"" +
         escaped_path + "\"\n" +
         "                    end tell\n"
         "                end tell\n"
         "            end tell";
}

TEST(TerminalLauncher, MacosAddressesItermOnlyWhenPgrepFindsIt) {
  // The exit line becomes the tail of the fake pgrep: status 0 means that iTerm is running. Any
  // other result, including a pgrep that cannot be started, falls back to Terminal.
  struct Case {
    const char* name;
    bool pgrep_present;
    const char* pgrep_exit;
    std::string application;
  };
  const Case cases[] = {
      {"iTerm running", true, "exit 0", "iTerm"},
      {"iTerm not running", true, "exit 1", "Terminal"},
      {"no pgrep", false, "", "Terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivatePath path;
    if (c.pgrep_present) path.add("pgrep", c.pgrep_exit);
    path.add("osascript");
    CapturedLog log;
    auto handle = TerminalLauncher{Platform::MacOs}.launch("My Title", "/tmp/vantrel_stats_x.sh");
    ASSERT_TRUE(handle) << handle.error().message();
    EXPECT_EQ(
        path.args_of("osascript", handle.value()),
        (std::vector<std::string>{"-e", applescript(c.application, "/tmp/vantrel_stats_x.sh")}));
    if (c.pgrep_present) {
      // The explicit length of 9 is needed because the string would otherwise end at the first
      // NUL: "-x" and "iTerm" with one NUL each make 3 + 6 bytes.
      EXPECT_EQ(slurp(path.args_file("pgrep")), std::string("-x\0iTerm\0", 9));
    }
    EXPECT_EQ(log.lines(),
              " INFO vantrel::cli::stats_dashboard: Launching My Title on macOS using " +
                  c.application + "\n");
  }
}

TEST(TerminalLauncher, MacosEscapesThePathForAppleScript) {
  PrivatePath path;
  path.add("osascript");
  // Quote, backslash, line breaks, C0 and C1 controls, DEL and a non-control non-ASCII letter.
  const std::string script_path =
      "/tmp/a\"b\\c\nd\re\tf\x01g\x7fh\xc2\x85i\xc2\x9fj\xc2\xa0k\xc3\xa9.sh";
  auto handle = TerminalLauncher{Platform::MacOs}.launch("T", script_path);
  ASSERT_TRUE(handle);
  // The quote and the backslash each gain a backslash, and the line feed and carriage return each
  // become a space. Tab, 0x01, DEL, U+0085 and U+009F are dropped, which joins "efghij", while
  // U+00A0 and é pass through unchanged.
  EXPECT_EQ(path.args_of("osascript", handle.value()).at(1),
            applescript("Terminal", "/tmp/a\\\"b\\\\c d efghij\xc2\xa0k\xc3\xa9.sh"));
}

TEST(TerminalLauncher, MacosFailsWhenOsascriptCannotStart) {
  PrivatePath path;
  // PATH is an empty directory here, so starting osascript fails and the system error itself
  // becomes the message.
  auto handle = TerminalLauncher{Platform::MacOs}.launch("T", "/tmp/s.sh");
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message(), "No such file or directory (os error 2)");
}

TEST(DashboardWindow, WritesAnExecutableScriptThatRunsOnceAndLeavesNothing) {
  // The fake xterm receives -title, the title, -e and the script, so $4 is the script path. It
  // copies the script first because the script deletes itself, and it sets a normal PATH because
  // the script calls rm by name.
  PrivatePath path;
  // The fake terminal keeps a copy of what it was asked to run, then runs it.
  path.add("xterm", "/bin/cp \"$4\" \"$4.seen\"; PATH=/usr/bin:/bin \"$4\" > /dev/null");
  const std::string marker = unique_marker();
  const auto m = mission(marker, 3);
  const std::vector<std::string> command = {"/bin/echo", "stats", "/bags/a.db3"};
  std::set<std::string> seen;
  // Launching the same mission twice must give two different script paths, which the set counts at
  // the end.
  for (int launch = 0; launch < 2; ++launch) {
    auto handle = launch_stats_dashboard_window(m, command, "Vantrel Stats Dashboard",
                                                TerminalLauncher{Platform::Linux});
    ASSERT_TRUE(handle) << handle.error().message();
    const auto args = path.args_of("xterm", handle.value());
    ASSERT_EQ(args.size(), 4u);
    const std::string script = args[3];
    seen.insert(script);
    EXPECT_TRUE(std::regex_match(
        script,
        std::regex(
            R"(/tmp/vantrel_stats_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.sh)")))
        << script;
    const std::string copy = script + ".seen";
    EXPECT_EQ(slurp(copy), dashboard_script_text("Vantrel Stats Dashboard", marker, 3, command));
    // cp creates the copy with the script's permission bits, less the umask, so the copy's mode
    // tells about the script that is already gone.
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The copy's name also starts with vantrel_stats_ and its text holds the marker, so leaving it
    // would make the final search for leftovers fail.
    std::filesystem::remove(copy);
    EXPECT_FALSE(std::filesystem::exists(script));
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(scripts_holding(marker).empty());
}

TEST(DashboardWindow, FailedLaunchLeavesNoScript) {
  PrivatePath path;
  const std::string marker = unique_marker();
  // No terminal exists on this PATH, so the launch fails, and the marker search below shows that
  // no script stays in /tmp.
  auto handle = launch_stats_dashboard_window(mission(marker, 0), {"true"}, "T",
                                              TerminalLauncher{Platform::Linux});
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message(),
            "No suitable terminal emulator found. Install terminator, gnome-terminal, or xterm.");
  EXPECT_TRUE(scripts_holding(marker).empty());
}

TEST(DashboardStep, PrintsSuccessLinesOrTheWarning) {
  // The step chooses the launcher for the current platform itself, unlike the tests above that
  // name one.
  if (current_platform() != Platform::Linux) GTEST_SKIP() << "drives the Linux launcher";
  const std::string marker = unique_marker();
  {
    PrivatePath path;
    // This fake has no tail, so it records the script path without running the script. That is why
    // one script is still there afterwards and has to be removed by hand.
    path.add("terminator");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_stats_dashboard_step(mission(marker, 5), "m.db3"), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "✅ Stats dashboard launched in a separate terminal\n"
              "📊 To close: press Ctrl+C in the dashboard window\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto scripts = scripts_holding(marker);
    ASSERT_EQ(scripts.size(), 1u);
    // Nobody waits for the terminal, so wait here for the fake to have written what it got.
    const std::string want = std::string("-t\0Vantrel Stats Dashboard\0-e\0", 30) +
                             *scripts.begin() + std::string(1, '\0');
    // Waits up to 6000 × 10 ms, one minute. It compares the full content because the shell creates
    // the file before printf has filled it.
    for (int i = 0; i < 6000 && slurp(path.args_file("terminator")) != want; ++i) ::usleep(10'000);
    EXPECT_EQ(slurp(path.args_file("terminator")), want);
    std::filesystem::remove(*scripts.begin());
  }
  {
    PrivatePath path;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // On failure the step returns the warning text instead of nullopt, and prints it to stderr
    // with a note that the replay goes on.
    EXPECT_EQ(run_stats_dashboard_step(mission(marker, 5), "m.db3"),
              "Failed to launch stats dashboard: No suitable terminal emulator found. Install "
              "terminator, gnome-terminal, or xterm.");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "⚠️  Failed to launch stats dashboard: No suitable terminal emulator found. Install "
        "terminator, gnome-terminal, or xterm.\n"
        "Continuing with main replay...\n");
  }
  for (const auto& s : scripts_holding(marker)) std::filesystem::remove(s);
}

}  // namespace
}  // namespace vantrel::cli
