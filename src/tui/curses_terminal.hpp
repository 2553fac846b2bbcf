#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "tui/terminal.hpp"

struct screen;  // curses' SCREEN, kept out of this header

namespace vantrel::tui {

// The real terminal, through ncursesw. While it is open the terminal is in raw mode on the
// alternate screen with the cursor hidden; close() (or the destructor) gives it back. Until then,
// SIGTERM, SIGHUP, SIGINT, SIGQUIT and the crash signals restore the terminal before the process
// dies of the signal, so nobody is left in raw mode on the alternate screen.
class CursesTerminal final : public Terminal {
 public:
  // Takes over the terminal on standard input and output. Fails with the system's text (such as
  // "Inappropriate ioctl for device (os error 25)" when they are not a terminal); whatever was
  // switched on before the failure is switched off again.
  static core::Result<std::unique_ptr<CursesTerminal>> open();
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // Leaves raw mode, leaves the alternate screen and shows the cursor. Every step is tried even
  // when one fails; the first failure is returned. Does nothing the second time.
  core::Status close();

  Size size() override;
  // Copies every cell to curses' screen; curses' refresh then sends only the changed cells.
  core::Status present(const CellBuffer& frame) override;
  // Waits up to 100 ms; decodes arrows (plain, shifted or with other modifiers), Home, End,
  // PgUp and PgDn in their CSI and SS3 encodings whatever the terminfo entry says, Enter,
  // Backspace, Esc (after a 25 ms escape delay), Alt+character, control characters as
  // Ctrl+letter, and characters. A resize gives nothing (the next frame takes the new size).
  core::Result<std::optional<Key>> read_key() override;

 private:
  CursesTerminal() = default;
  // The colour pair and extra attributes for a cell's colours.
  std::pair<short, unsigned> colour_of(Color fg, Color bg, bool bold);

  ::screen* screen_ = nullptr;
  bool open_ = false;
  int colours_ = 0;
  bool default_colours_ = false;
  std::map<int, short> pairs_;
  std::string saved_ctype_;
};

}  // namespace vantrel::tui
