/*
 * Decodes one serialized message by moving a single offset forward through a blob it does not own.
 * `open` settles the byte order, and each read checks the bytes left before it advances. After a
 * failure every later read returns nothing, so a caller may run several reads and check once.
 */
#include "bag/cdr.hpp"

#include <fmt/format.h>

namespace vantrel::bag::cdr {

core::Result<Reader> Reader::open(std::span<const std::uint8_t> blob) {
  if (blob.size() < k_header_bytes) {
    return core::Error{fmt::format("payload of {} bytes has no encapsulation header", blob.size())};
  }
  if (blob[0] != 0x00 || blob[1] > 0x01) {
    return core::Error{fmt::format(
        "unsupported encapsulation 0x{:02x}{:02x} (only plain CDR is read)", blob[0], blob[1])};
  }
  return Reader(blob, blob[1] == 0x01, k_header_bytes);
}

void Reader::fail(std::string why) {
  // The first reason stays, because later reads fail only as a consequence of it.
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(why);
}

bool Reader::fail_need(std::size_t bytes) {
  fail(fmt::format("needs {} bytes at offset {} of a {}-byte payload", bytes, pos_, blob_.size()));
  return false;
}

std::optional<bool> Reader::read_bool() {
  auto b = read_u8();
  if (!b) return std::nullopt;
  return *b != 0;
}

std::optional<std::uint8_t> Reader::read_u8() {
  if (!need(1)) return std::nullopt;
  return blob_[pos_++];
}

std::optional<std::int8_t> Reader::read_i8() {
  auto b = read_u8();
  if (!b) return std::nullopt;
  return static_cast<std::int8_t>(*b);
}

std::optional<std::span<const std::uint8_t>> Reader::read_bytes(std::size_t count) {
  if (!need(count)) return std::nullopt;
  auto view = blob_.subspan(pos_, count);
  pos_ += count;
  return view;
}

std::optional<std::uint32_t> Reader::read_sequence_length(std::size_t min_element_bytes) {
  auto n = read_u32();
  if (!n) return std::nullopt;
  // Dividing avoids the overflow that multiplying the count could cause. With 10 bytes left and
  // 4-byte elements, 10 / 4 gives 2, so a length of 3 fails. A minimum of 0 skips this check.
  if (min_element_bytes > 0 && *n > (blob_.size() - pos_) / min_element_bytes) {
    fail(fmt::format("sequence of {} elements runs past the end of a {}-byte payload", *n,
                     blob_.size()));
    return std::nullopt;
  }
  return n;
}

std::optional<std::string> Reader::read_string() {
  auto view = read_string_view();
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::string_view> Reader::read_string_view() {
  auto n = read_u32();
  if (!n) return std::nullopt;
  // Checked ahead of `read_bytes` so that the failure speaks of a string.
  if (*n > blob_.size() - pos_) {
    fail(
        fmt::format("string of {} bytes runs past the end of a {}-byte payload", *n, blob_.size()));
    return std::nullopt;
  }
  auto bytes = read_bytes(*n);
  if (!bytes) return std::nullopt;
  std::size_t len = bytes->size();
  // At most one NUL is dropped: length 3 holding "ab" and a NUL gives 2, while "ab" without one
  // stays whole.
  if (!ros1() && len > 0 && (*bytes)[len - 1] == 0) --len;
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), len);
}

}  // namespace vantrel::bag::cdr
