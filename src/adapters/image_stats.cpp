/*
 * Yields no image statistics: both functions leave their parameters unnamed, ignore whatever they
 * are given and return an empty optional.
 */
#include "adapters/image_stats.hpp"

namespace vantrel::adapters::image_stats {

std::optional<ImageStats> from_raw(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t,
                                   bool, std::span<const std::uint8_t>) {
  return std::nullopt;
}

std::optional<ImageStats> from_compressed(std::string_view, std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace vantrel::adapters::image_stats
