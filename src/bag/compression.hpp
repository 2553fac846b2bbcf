#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::bag::compression {

// No limit on the decompressed size beyond what memory allows.
inline constexpr std::uint64_t k_no_limit = std::numeric_limits<std::uint64_t>::max();

// Decompresses a whole zstd stream (one or more frames) into `out`. Fails when the data is damaged
// or cut short, or when it would decompress to more than `max_bytes`. The output grows with what
// the data really produces, so a size claimed by the caller's container is never allocated up
// front. On failure `out` holds what the blocks before the damage or the cut decoded to (the
// decoder goes block by block), for a caller that salvages what it can.
core::Status zstd_decompress(std::string_view in, std::string& out,
                             std::uint64_t max_bytes = k_no_limit);

// The same for one LZ4 frame (the LZ4 frame format, not raw blocks); data after the frame fails
// (and leaves the whole frame's output in `out`).
core::Status lz4_decompress(std::string_view in, std::string& out,
                            std::uint64_t max_bytes = k_no_limit);

// The same for one bzip2 stream.
core::Status bz2_decompress(std::string_view in, std::string& out,
                            std::uint64_t max_bytes = k_no_limit);

// Decompresses the zstd file `from` into the file `to` (created or truncated), streaming.
core::Status zstd_decompress_file(const std::string& from, const std::string& to);

}  // namespace vantrel::bag::compression
