/*
 * Turns the record of what a damaged file lost into one line of warning text, choosing among three
 * wordings and putting the file name first when there is one.
 */
#include "bag/damage.hpp"

#include <fmt/format.h>

namespace vantrel::bag {

std::string damage_warning(const Damage& damage, std::string_view file) {
  const std::string prefix = file.empty() ? "" : fmt::format("{}: ", file);
  // Tested first, because the other two wordings print `at` and `lost_bytes`, which need a known
  // position; `reason` appears only here.
  if (!damage.position_known) {
    return fmt::format(
        "⚠️  {}recording damaged: read {} messages; the rest of the file could not be read "
        "({})",
        prefix, damage.messages, damage.reason);
  }
  if (damage.rest_of_file) {
    return fmt::format(
        "⚠️  {}recording damaged at byte {}: read {} messages; the rest of the file ({} bytes) "
        "could not be read",
        prefix, damage.at, damage.messages, damage.lost_bytes);
  }
  return fmt::format(
      "⚠️  {}recording damaged at byte {}: read {} messages; {} damaged bytes were "
      "skipped",
      prefix, damage.at, damage.messages, damage.lost_bytes);
}

}  // namespace vantrel::bag
