#include "bag/compression.hpp"

#include <bzlib.h>
#include <fmt/format.h>
#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vantrel::bag::compression {
namespace {

using core::Error;
using core::Status;

// The output buffer starts at most this big (or at the expected size when smaller) and doubles
// as the data fills it.
constexpr std::size_t k_first_output_bytes = 1 << 20;

constexpr const char* k_too_much = "it decompresses to more data than expected";
constexpr const char* k_cut_short = "the compressed data ends early";

// The room left for output: the buffer's end or the limit, whichever comes first.
std::size_t room(const std::string& out, std::uint64_t max_bytes) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), max_bytes));
}

// Both decoders are fed one block at a time (the size each asks for next), with room for a whole
// block of output before every call: a damaged block then fails alone, and what the blocks before
// it produced is already counted in `produced` and kept.
constexpr std::size_t k_block_output_bytes = 128 << 10;  // zstd's largest block; lz4's is 4 MiB

// Makes room for a whole block of output after `produced` (or up to the limit): the buffer
// doubles, starting at k_first_output_bytes. It keeps what an earlier call left in it (callers
// reuse one buffer for every chunk), so only the part that is new gets zero-filled by `resize`.
void make_room(std::string& out, std::size_t produced, std::uint64_t max_bytes) {
  const std::uint64_t want = std::min<std::uint64_t>(produced + k_block_output_bytes, max_bytes);
  if (out.size() >= want) return;
  const std::uint64_t doubled = std::max<std::uint64_t>(
      {want, std::uint64_t{out.size()} * 2, std::uint64_t{k_first_output_bytes}});
  out.resize(static_cast<std::size_t>(std::min(doubled, max_bytes)));
}

// On failure `out` keeps the output of the blocks decoded before it.
Status fail(std::string& out, std::size_t produced, Error error) {
  out.resize(produced);
  return error;
}

Status zstd_impl(std::string_view in, std::string& out, std::uint64_t max_bytes) {
  // One context per thread, reset for each stream: a fresh context allocates its window again for
  // every chunk.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(),
                                                                        ZSTD_freeDCtx);
  if (!ctx) return Error{"out of memory"};
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
  std::size_t in_pos = 0, produced = 0, hint = 0;
  for (;;) {
    if (in_pos == in.size() && hint == 0) break;
    make_room(out, produced, max_bytes);
    // The decoder's hint is the rest of the unit it is reading plus the next block's header; a
    // finished frame (hint 0) is followed by the next one's first byte.
    const std::size_t feed = std::min(in.size() - in_pos, std::max<std::size_t>(hint, 1));
    ZSTD_inBuffer input{in.data() + in_pos, feed, 0};
    ZSTD_outBuffer output{out.data(), room(out, max_bytes), produced};
    hint = ZSTD_decompressStream(ctx.get(), &output, &input);
    if (ZSTD_isError(hint)) return fail(out, produced, Error{ZSTD_getErrorName(hint)});
    const bool progressed = input.pos != 0 || output.pos != produced;
    in_pos += input.pos;
    produced = output.pos;
    if (!progressed) {
      return fail(out, produced, Error{produced == max_bytes ? k_too_much : k_cut_short});
    }
  }
  out.resize(produced);
  return core::ok();
}

Status lz4_impl(std::string_view in, std::string& out, std::uint64_t max_bytes) {
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) {
    return Error{"out of memory"};
  }
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(
      raw, LZ4F_freeDecompressionContext);
  std::size_t in_pos = 0, produced = 0, hint = 1;
  while (hint != 0) {
    make_room(out, produced, max_bytes);
    std::size_t dst = room(out, max_bytes) - produced;
    std::size_t src = std::min(in.size() - in_pos, hint);
    hint =
        LZ4F_decompress(ctx.get(), out.data() + produced, &dst, in.data() + in_pos, &src, nullptr);
    if (LZ4F_isError(hint)) return fail(out, produced, Error{LZ4F_getErrorName(hint)});
    in_pos += src;
    produced += dst;
    if (hint != 0 && src == 0 && dst == 0) {
      return fail(out, produced, Error{produced == max_bytes ? k_too_much : k_cut_short});
    }
  }
  if (in_pos != in.size()) return Error{"data follows the end of the compressed frame"};
  out.resize(produced);
  return core::ok();
}

Status bz2_impl(std::string_view in, std::string& out, std::uint64_t max_bytes) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return Error{"out of memory"};
  std::unique_ptr<bz_stream, decltype(&BZ2_bzDecompressEnd)> guard(&stream, BZ2_bzDecompressEnd);
  // bzlib counts in unsigned int; feed it at most this much at a time.
  constexpr std::size_t k_step = 1u << 30;
  std::size_t in_pos = 0, produced = 0;
  for (;;) {
    if (produced == max_bytes) return Error{k_too_much};
    make_room(out, produced, max_bytes);
    const std::size_t src = std::min(in.size() - in_pos, k_step);
    const std::size_t dst = std::min(room(out, max_bytes) - produced, k_step);
    stream.next_in = const_cast<char*>(in.data() + in_pos);
    stream.avail_in = static_cast<unsigned>(src);
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<unsigned>(dst);
    const int rc = BZ2_bzDecompress(&stream);
    in_pos += src - stream.avail_in;
    produced += dst - stream.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) return Error{fmt::format("bz2 data error {}", rc)};
    if (stream.avail_in == src && stream.avail_out == dst) {
      return Error{produced == max_bytes ? k_too_much : k_cut_short};
    }
  }
  if (in_pos != in.size()) return Error{"data follows the end of the compressed stream"};
  out.resize(produced);
  return core::ok();
}

// Runs a decompressor, turning allocation failures into errors.
template <typename F>
Status guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return Error{"it is too large to decompress in memory"};
  } catch (const std::length_error&) {
    return Error{"it is too large to decompress in memory"};
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Status zstd_decompress(std::string_view in, std::string& out, std::uint64_t max_bytes) {
  return guarded([&] { return zstd_impl(in, out, max_bytes); });
}

Status lz4_decompress(std::string_view in, std::string& out, std::uint64_t max_bytes) {
  return guarded([&] { return lz4_impl(in, out, max_bytes); });
}

Status bz2_decompress(std::string_view in, std::string& out, std::uint64_t max_bytes) {
  return guarded([&] { return bz2_impl(in, out, max_bytes); });
}

Status zstd_decompress_file(const std::string& from, const std::string& to) {
  File in(std::fopen(from.c_str(), "rb"));
  if (!in) return Error{fmt::format("cannot open {}: {}", from, std::strerror(errno))};
  File out(std::fopen(to.c_str(), "wb"));
  if (!out) return Error{fmt::format("cannot create {}: {}", to, std::strerror(errno))};
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return Error{"out of memory"};

  std::vector<char> in_buf(ZSTD_DStreamInSize()), out_buf(ZSTD_DStreamOutSize());
  std::size_t hint = 0;
  bool any_input = false;
  for (;;) {
    const std::size_t got = std::fread(in_buf.data(), 1, in_buf.size(), in.get());
    if (got == 0) {
      if (std::ferror(in.get())) return Error{fmt::format("cannot read {}", from)};
      break;
    }
    any_input = true;
    ZSTD_inBuffer input{in_buf.data(), got, 0};
    while (input.pos < input.size) {
      ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
      hint = ZSTD_decompressStream(ctx.get(), &output, &input);
      if (ZSTD_isError(hint)) {
        return Error{fmt::format("{} does not decompress: {}", from, ZSTD_getErrorName(hint))};
      }
      if (std::fwrite(out_buf.data(), 1, output.pos, out.get()) != output.pos) {
        return Error{fmt::format("cannot write {}: {}", to, std::strerror(errno))};
      }
    }
  }
  // Flush what the decoder still holds once the input is used up.
  while (hint != 0) {
    ZSTD_inBuffer input{nullptr, 0, 0};
    ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
    hint = ZSTD_decompressStream(ctx.get(), &output, &input);
    if (ZSTD_isError(hint)) {
      return Error{fmt::format("{} does not decompress: {}", from, ZSTD_getErrorName(hint))};
    }
    if (output.pos == 0) return Error{fmt::format("{} does not decompress: {}", from, k_cut_short)};
    if (std::fwrite(out_buf.data(), 1, output.pos, out.get()) != output.pos) {
      return Error{fmt::format("cannot write {}: {}", to, std::strerror(errno))};
    }
  }
  if (!any_input) return Error{fmt::format("{} is empty", from)};
  if (std::fflush(out.get()) != 0) {
    return Error{fmt::format("cannot write {}: {}", to, std::strerror(errno))};
  }
  return core::ok();
}

}  // namespace vantrel::bag::compression
