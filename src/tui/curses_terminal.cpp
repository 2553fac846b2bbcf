#include "tui/curses_terminal.hpp"

#include <fmt/format.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "core/os_error.hpp"

namespace vantrel::tui {
namespace {

constexpr char k_enter_alternate_screen[] = "\x1b[?1049h";
constexpr char k_leave_alternate_screen[] = "\x1b[?1049l";
constexpr char k_show_cursor[] = "\x1b[?25h";
// What a dying process writes: plain attributes, main screen, visible cursor.
constexpr char k_emergency_restore[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
constexpr int k_input_timeout_ms = 100;
// Long enough for an arrow key's bytes to arrive together, short enough that Esc quits at once.
constexpr int k_escape_delay_ms = 25;

constexpr int k_restoring_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                       SIGBUS,  SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t k_signal_count = std::size(k_restoring_signals);

// State the signal handler reads; set before the handler is installed.
volatile std::sig_atomic_t g_screen_up = 0;
termios g_saved_modes{};
struct sigaction g_previous_actions[k_signal_count];

using core::os_error;

// Only async-signal-safe calls: put the saved terminal modes back, leave the alternate screen,
// then die of the same signal (the handler was reset to the default on entry).
extern "C" void restore_terminal_and_die(int signal_number) {
  if (g_screen_up) {
    g_screen_up = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    [[maybe_unused]] auto written =
        ::write(STDOUT_FILENO, k_emergency_restore, sizeof k_emergency_restore - 1);
  }
  ::raise(signal_number);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = restore_terminal_and_die;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < k_signal_count; ++i) {
    ::sigaction(k_restoring_signals[i], &action, &g_previous_actions[i]);
  }
}

void remove_signal_handlers() {
  for (std::size_t i = 0; i < k_signal_count; ++i) {
    ::sigaction(k_restoring_signals[i], &g_previous_actions[i], nullptr);
  }
}

core::Status write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return core::ok();
}

template <std::size_t N>
core::Status write_sequence(const char (&sequence)[N]) {
  return write_all(sequence, N - 1);
}

// Box characters and arrows need a UTF-8 character type; a plain "C" locale falls back to C.UTF-8.
std::string use_utf8_ctype() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = current ? current : "C";
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  return saved;
}

// Curses codes for modified keys ("kLFT5" is Ctrl+Left) have no fixed numbers; their names do.
std::optional<Key::Code> modified_key(int code) {
  const char* name = keyname(code);
  if (name == nullptr) return std::nullopt;
  const std::string_view n(name);
  if (n.starts_with("kLFT")) return Key::Code::Left;
  if (n.starts_with("kRIT")) return Key::Code::Right;
  if (n.starts_with("kUP")) return Key::Code::Up;
  if (n.starts_with("kDN")) return Key::Code::Down;
  if (n.starts_with("kHOM")) return Key::Code::Home;
  if (n.starts_with("kEND")) return Key::Code::End;
  if (n.starts_with("kPRV")) return Key::Code::PageUp;
  if (n.starts_with("kNXT")) return Key::Code::PageDown;
  return std::nullopt;
}

std::optional<Key> decode_function_key(int code) {
  switch (code) {
    case KEY_LEFT:
    case KEY_SLEFT:
      return Key::special(Key::Code::Left);
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return Key::special(Key::Code::Right);
    case KEY_UP:
    case KEY_SR:
      return Key::special(Key::Code::Up);
    case KEY_DOWN:
    case KEY_SF:
      return Key::special(Key::Code::Down);
    case KEY_HOME:
    case KEY_SHOME:
      return Key::special(Key::Code::Home);
    case KEY_END:
    case KEY_SEND:
      return Key::special(Key::Code::End);
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
      return Key::special(Key::Code::PageUp);
    case KEY_NPAGE:
    case KEY_SNEXT:
      return Key::special(Key::Code::PageDown);
    case KEY_ENTER:
      return Key::special(Key::Code::Enter);
    case KEY_BACKSPACE:
      return Key::special(Key::Code::Backspace);
    case KEY_RESIZE:
      return std::nullopt;  // the next frame takes the new size
    default:
      break;
  }
  if (auto c = modified_key(code)) return Key::special(*c);
  return Key::special(Key::Code::Other);
}

// The encodings terminals send for these keys, whatever their terminfo entry says: a terminal
// described as xterm inside tmux sends "ESC [ 1 ~" for Home, xterm outside keypad mode
// "ESC [ H", rxvt "ESC [ 7 ~". Curses decodes only its entry's own, so the others are taught.
struct KeySequence {
  const char* sequence;
  int code;
};
constexpr KeySequence k_key_sequences[] = {
    {"\x1b[H", KEY_HOME},   {"\x1bOH", KEY_HOME},   {"\x1b[1~", KEY_HOME}, {"\x1b[7~", KEY_HOME},
    {"\x1b[F", KEY_END},    {"\x1bOF", KEY_END},    {"\x1b[4~", KEY_END},  {"\x1b[8~", KEY_END},
    {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE}, {"\x1b[A", KEY_UP},    {"\x1bOA", KEY_UP},
    {"\x1b[B", KEY_DOWN},   {"\x1bOB", KEY_DOWN},   {"\x1b[C", KEY_RIGHT}, {"\x1bOC", KEY_RIGHT},
    {"\x1b[D", KEY_LEFT},   {"\x1bOD", KEY_LEFT},   {"\x1bOM", KEY_ENTER},
};

// Raw mode delivers Ctrl+letter as the control byte; it is the letter with the Ctrl modifier.
Key decode_character(wint_t ch) {
  if (ch == 0) return Key{Key::Code::Char, U' ', true};
  if (ch == '\r' || ch == '\n') return Key::special(Key::Code::Enter);
  if (ch == 0x7F || ch == 0x08) return Key::special(Key::Code::Backspace);
  if (ch == '\t') return Key::special(Key::Code::Other);
  if (ch >= 0x01 && ch <= 0x1A) return Key{Key::Code::Char, U'a' + (ch - 0x01), true};
  if (ch >= 0x1C && ch <= 0x1F) return Key{Key::Code::Char, U'4' + (ch - 0x1C), true};
  return Key::character(static_cast<char32_t>(ch));
}

}  // namespace

core::Result<std::unique_ptr<CursesTerminal>> CursesTerminal::open() {
  // Log lines written so far belong on the main screen.
  std::cout.flush();
  std::fflush(stdout);
  if (::tcgetattr(STDIN_FILENO, &g_saved_modes) != 0) return os_error(errno);
  if (!::isatty(STDOUT_FILENO)) return os_error(ENOTTY);

  std::unique_ptr<CursesTerminal> t(new CursesTerminal());
  t->saved_ctype_ = use_utf8_ctype();
  install_signal_handlers();
  g_screen_up = 1;
  t->open_ = true;

  auto fail = [&](core::Error error) -> core::Result<std::unique_ptr<CursesTerminal>> {
    (void)t->close();
    return error;
  };
  if (auto s = write_sequence(k_enter_alternate_screen); !s) return fail(s.error());

  t->screen_ = newterm(nullptr, stdout, stdin);
  if (t->screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    return fail(
        core::Error{fmt::format("Unable to open the terminal (TERM={})", term ? term : "")});
  }
  set_term(t->screen_);
  errno = 0;
  if (raw() == ERR) return fail(os_error(errno != 0 ? errno : ENOTTY));
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  for (const auto& [sequence, code] : k_key_sequences) define_key(sequence, code);
  set_escdelay(k_escape_delay_ms);
  wtimeout(stdscr, k_input_timeout_ms);
  curs_set(0);
  if (has_colors() && start_color() == OK) {
    t->colours_ = COLORS;
    t->default_colours_ = use_default_colors() == OK;
  }
  return t;
}

CursesTerminal::~CursesTerminal() { (void)close(); }

core::Status CursesTerminal::close() {
  if (!open_) return core::ok();
  open_ = false;
  core::Status result = core::ok();
  const auto keep_first = [&](core::Status s) {
    if (!s && result) result = std::move(s);
  };
  if (screen_ != nullptr) {
    if (endwin() == ERR) keep_first(core::Error{"Unable to leave raw mode"});
  } else {
    // Curses never started, so the modes read at the start are still the user's own.
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes) != 0) keep_first(os_error(errno));
  }
  keep_first(write_sequence(k_leave_alternate_screen));
  keep_first(write_sequence(k_show_cursor));
  g_screen_up = 0;
  remove_signal_handlers();
  if (screen_ != nullptr) {
    delscreen(screen_);
    screen_ = nullptr;
  }
  std::setlocale(LC_CTYPE, saved_ctype_.c_str());
  return result;
}

Size CursesTerminal::size() {
  int height = 0, width = 0;
  getmaxyx(stdscr, height, width);
  return Size{width, height};
}

std::pair<short, unsigned> CursesTerminal::colour_of(Color fg, Color bg, bool bold) {
  unsigned attrs = bold ? A_BOLD : A_NORMAL;
  if (colours_ < 8) {
    // No colours: the gauge bar still needs to show.
    if (bg != Color::Default) attrs |= A_REVERSE;
    return {0, attrs};
  }
  int f = fg == Color::Default ? -1 : static_cast<int>(fg);
  int b = bg == Color::Default ? -1 : static_cast<int>(bg);
  if (colours_ < 16) {
    // Eight colours: the bright half is its dark twin drawn bold (dark grey is bold black).
    if (f >= 8) f -= 8, attrs |= A_BOLD;
    if (b >= 8) b -= 8;
  }
  if (!default_colours_) {
    if (f < 0) f = COLOR_WHITE;
    if (b < 0) b = COLOR_BLACK;
  }
  if (f == -1 && b == -1) return {0, attrs};
  const int key = (f + 1) * 256 + (b + 1);
  if (auto it = pairs_.find(key); it != pairs_.end()) return {it->second, attrs};
  const auto next = static_cast<short>(pairs_.size() + 1);
  if (next >= COLOR_PAIRS || init_pair(next, static_cast<short>(f), static_cast<short>(b)) == ERR) {
    return {0, attrs};
  }
  pairs_.emplace(key, next);
  return {next, attrs};
}

core::Status CursesTerminal::present(const CellBuffer& frame) {
  werase(stdscr);
  const Size screen = size();
  const int rows = std::min(frame.height(), screen.height);
  const int cols = std::min(frame.width(), screen.width);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const Cell& cell = frame.at(x, y);
      if (cell.continuation) continue;
      const auto [pair, attrs] = colour_of(cell.fg, cell.bg, cell.bold);
      const wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
      cchar_t cc;
      setcchar(&cc, text, attrs, pair, nullptr);
      // The bottom-right cell reports an error because the cursor cannot move past it; the cell
      // is drawn all the same.
      mvadd_wch(y, x, &cc);
    }
  }
  if (refresh() == ERR) return core::Error{"Unable to write to the terminal"};
  return core::ok();
}

core::Result<std::optional<Key>> CursesTerminal::read_key() {
  wint_t ch = 0;
  const int rc = wget_wch(stdscr, &ch);
  if (rc == ERR) return std::optional<Key>{};  // nothing within the time-out
  if (rc == KEY_CODE_YES) return decode_function_key(static_cast<int>(ch));
  if (ch != 0x1B) return std::optional<Key>{decode_character(ch)};

  // Esc, or Alt with a character when another character follows at once.
  wtimeout(stdscr, 0);
  wint_t next = 0;
  const int rc2 = wget_wch(stdscr, &next);
  wtimeout(stdscr, k_input_timeout_ms);
  if (rc2 == OK && next >= 0x20 && next != 0x7F) {
    Key key = Key::character(static_cast<char32_t>(next));
    key.alt = true;
    return std::optional<Key>{key};
  }
  if (rc2 == OK) unget_wch(static_cast<wchar_t>(next));
  if (rc2 == KEY_CODE_YES) ungetch(static_cast<int>(next));
  return std::optional<Key>{Key::special(Key::Code::Esc)};
}

}  // namespace vantrel::tui
