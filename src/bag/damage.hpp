#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::bag {

// What a damaged data file lost. A reader that salvages keeps every message it could read whole;
// it goes on past a damaged piece it can skip by its length, and stops at the first one it cannot
// get past, which loses the rest of the file.
struct Damage {
  std::uint64_t at = 0;          // byte where the first damage starts
  std::uint64_t messages = 0;    // messages read from the file, damage or not
  std::uint64_t lost_bytes = 0;  // bytes that could not be read
  bool rest_of_file = false;     // reading stopped at the damage
  std::string reason;            // what the first damage was, as the strict reading reports it
  bool position_known = true;    // false: the storage does not say where (SQLite)
};

// The warning for a salvaged file: "⚠️  recording damaged at byte N: read M messages; the rest
// of the file (K bytes) could not be read" ("...; K damaged bytes were skipped" if reading went on;
// "⚠️  recording damaged: read M messages; the rest of the file could not be read ({reason})"
// when the position is not known). `file`: the file of a bag folder it is about, or empty.
std::string damage_warning(const Damage& damage, std::string_view file = {});

}  // namespace vantrel::bag
