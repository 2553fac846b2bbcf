#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "ros_messages.hpp"

namespace vantrel::testing {

// Receive times of a test recording: a fixed start plus seconds.
inline constexpr std::int64_t k_recording_start_ns = 1'700'000'000LL * 1'000'000'000LL;
inline std::int64_t at(double seconds) {
  return k_recording_start_ns + static_cast<std::int64_t>(std::llround(seconds * 1e9));
}
// A header stamp on the receive clock.
inline tools::ros_messages::Stamp stamp(double seconds, std::string frame = "") {
  const std::int64_t ns = at(seconds);
  return tools::ros_messages::Stamp{static_cast<std::int32_t>(ns / 1'000'000'000),
                                    static_cast<std::uint32_t>(ns % 1'000'000'000),
                                    std::move(frame)};
}

}  // namespace vantrel::testing
