#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::bag::cdr {

// Reads one serialized ROS 2 message in classic CDR (XCDR1): a 4-byte encapsulation header
// (0x00 0x00 big-endian, 0x00 0x01 little-endian, two option bytes) followed by the body, where
// every primitive is aligned to its own size (at most 8) counted from the end of the header.
//
// The reader never reads outside the blob it was given. Every read returns nothing once a read
// would run past the end; the reader then stays failed and `failure()` says why.
class Reader {
 public:
  // Checks the encapsulation header. Fails for blobs shorter than the header and for
  // representations other than plain CDR (parameter lists, XCDR2).
  static core::Result<Reader> open(std::span<const std::uint8_t> blob);
  // A reader of the ROS 1 serialization instead, which the same walk over a definition reads:
  // little-endian, no header, no alignment, strings without a terminating NUL, empty messages
  // taking no bytes.
  static Reader open_ros1(std::span<const std::uint8_t> blob) { return Reader(blob, true, 0); }

  bool ros1() const { return header_bytes_ == 0; }

  bool little_endian() const { return little_; }
  // Bytes of the body consumed so far (the header not counted).
  std::size_t position() const { return pos_ - header_bytes_; }
  std::size_t remaining() const { return failed_ ? 0 : blob_.size() - pos_; }
  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

  std::optional<bool> read_bool();
  std::optional<std::uint8_t> read_u8();
  std::optional<std::int8_t> read_i8();
  std::optional<std::uint16_t> read_u16() { return read_scalar<std::uint16_t>(); }
  std::optional<std::int16_t> read_i16() { return read_scalar<std::int16_t>(); }
  std::optional<std::uint32_t> read_u32() { return read_scalar<std::uint32_t>(); }
  std::optional<std::int32_t> read_i32() { return read_scalar<std::int32_t>(); }
  std::optional<std::uint64_t> read_u64() { return read_scalar<std::uint64_t>(); }
  std::optional<std::int64_t> read_i64() { return read_scalar<std::int64_t>(); }
  std::optional<float> read_f32() { return read_scalar<float>(); }
  std::optional<double> read_f64() { return read_scalar<double>(); }

  // A string: uint32 length counting the terminating NUL, the bytes, the NUL. The NUL is not
  // part of the result; a length of 0 reads as the empty string.
  std::optional<std::string> read_string();
  // The same string as a view into the blob.
  std::optional<std::string_view> read_string_view();
  // A sequence length (uint32), checked against what is left: a sequence of `count` elements of
  // at least `min_element_bytes` bytes each must fit in the rest of the blob.
  std::optional<std::uint32_t> read_sequence_length(std::size_t min_element_bytes);
  // `count` raw bytes (uint8/int8/char/byte arrays), a view into the blob.
  std::optional<std::span<const std::uint8_t>> read_bytes(std::size_t count);
  // Skips `count` primitives of `size` bytes (1, 2, 4 or 8) as reading them one by one would:
  // aligned once when there is any, failing when they run past the end.
  bool skip_primitives(std::size_t count, std::size_t size) {
    if (count == 0) return !failed_;
    if (!align(size) || count > (blob_.size() - pos_) / size) return need(count * size);
    pos_ += count * size;
    return true;
  }
  // Skips padding up to a multiple of `alignment` (1, 2, 4 or 8).
  bool align(std::size_t alignment) {
    if (failed_) return false;
    if (header_bytes_ == 0) return true;
    const std::size_t padding = (alignment - (pos_ - header_bytes_) % alignment) % alignment;
    if (padding == 0) return true;
    if (!need(padding)) return false;
    pos_ += padding;
    return true;
  }

  // Marks the reader failed with `why` (for callers that find the content itself wrong).
  void fail(std::string why);

 private:
  static constexpr std::size_t k_header_bytes = 4;
  Reader(std::span<const std::uint8_t> blob, bool little, std::size_t header_bytes)
      : blob_(blob), little_(little), header_bytes_(header_bytes), pos_(header_bytes) {}

  // Inline: every primitive read asks; only a failure leaves the header.
  bool need(std::size_t bytes) {
    if (failed_) return false;
    if (bytes > blob_.size() - pos_) return fail_need(bytes);
    return true;
  }
  bool fail_need(std::size_t bytes);

  template <typename T>
  std::optional<T> read_scalar() {
    if (!align(sizeof(T)) || !need(sizeof(T))) return std::nullopt;
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, blob_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    if (little_ != host_little()) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    }
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }
  static bool host_little() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
  }

  std::span<const std::uint8_t> blob_;
  bool little_;
  std::size_t header_bytes_;  // 0: the ROS 1 serialization
  std::size_t pos_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace vantrel::bag::cdr
