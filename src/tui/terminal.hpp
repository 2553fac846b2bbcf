#pragma once

#include <optional>

#include "core/result.hpp"
#include "tui/cell_buffer.hpp"

namespace vantrel::tui {

// A decoded key press. Modifiers are kept for completeness; the replay keys ignore them.
struct Key {
  enum class Code {
    Char,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Enter,
    Backspace,
    Esc,
    Other
  };
  Code code = Code::Other;
  char32_t ch = 0;  // for Code::Char: the character (Space is U' ')
  bool ctrl = false;
  bool alt = false;

  static Key character(char32_t c) { return Key{Code::Char, c}; }
  static Key special(Code c) { return Key{c, 0}; }
};

struct Size {
  int width = 0;
  int height = 0;
};

// What the replay loop needs of a terminal; the real one is CursesTerminal, tests use a fake.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // The current size in cells; it may change between frames.
  virtual Size size() = 0;
  // Shows `frame`; only cells that differ from what is on screen need to be sent.
  virtual core::Status present(const CellBuffer& frame) = 0;
  // Waits up to 100 ms for one input event. Nothing when none came or the event was not a key
  // (a resize, for one: the next frame is drawn at the new size anyway).
  virtual core::Result<std::optional<Key>> read_key() = 0;
};

}  // namespace vantrel::tui
