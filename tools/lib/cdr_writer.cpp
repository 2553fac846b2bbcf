/*
 * Appends values to a byte buffer that starts with the 4-byte header; calls chain in field order.
 */
#include "cdr_writer.hpp"

#include <bit>

namespace vantrel::tools {

CdrWriter::CdrWriter(bool little_endian)
    : swap_(little_endian != (std::endian::native == std::endian::little)) {
  out_ = {0x00, static_cast<std::uint8_t>(little_endian ? 0x01 : 0x00), 0x00, 0x00};
}

CdrWriter& CdrWriter::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

// Offsets leave out the header: one byte after it, aligning to 4 adds three zeros.
CdrWriter& CdrWriter::align(std::size_t alignment) {
  while ((out_.size() - 4) % alignment != 0) out_.push_back(0);
  return *this;
}

CdrWriter& CdrWriter::string(std::string_view s) {
  // The count includes the NUL: "map" writes 4, an empty string 1.
  u32(static_cast<std::uint32_t>(s.size() + 1));
  out_.insert(out_.end(), s.begin(), s.end());
  out_.push_back(0);
  return *this;
}

CdrWriter& CdrWriter::bytes(std::span<const std::uint8_t> data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

CdrWriter& CdrWriter::header(std::int32_t sec, std::uint32_t nanosec, std::string_view frame_id) {
  return i32(sec).u32(nanosec).string(frame_id);
}

CdrWriter& CdrWriter::zeros_f64(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) f64(0.0);
  return *this;
}

}  // namespace vantrel::tools
