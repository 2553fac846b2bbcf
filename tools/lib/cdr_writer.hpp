#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::tools {

// Writes one ROS 2 CDR (XCDR1) payload: the 4-byte encapsulation header, then values aligned to
// their size counted from the end of the header. For the demo generator, tests and benchmarks.
class CdrWriter {
 public:
  explicit CdrWriter(bool little_endian = true);

  CdrWriter& boolean(bool v) { return u8(v ? 1 : 0); }
  CdrWriter& u8(std::uint8_t v);
  CdrWriter& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
  CdrWriter& u16(std::uint16_t v) { return scalar(v); }
  CdrWriter& i16(std::int16_t v) { return scalar(v); }
  CdrWriter& u32(std::uint32_t v) { return scalar(v); }
  CdrWriter& i32(std::int32_t v) { return scalar(v); }
  CdrWriter& u64(std::uint64_t v) { return scalar(v); }
  CdrWriter& i64(std::int64_t v) { return scalar(v); }
  CdrWriter& f32(float v) { return scalar(v); }
  CdrWriter& f64(double v) { return scalar(v); }
  // Length (with the NUL), bytes, NUL.
  CdrWriter& string(std::string_view s);
  // A sequence's element count.
  CdrWriter& length(std::uint32_t n) { return u32(n); }
  CdrWriter& bytes(std::span<const std::uint8_t> data);
  CdrWriter& align(std::size_t alignment);

  // std_msgs/Header: stamp (sec, nanosec) and frame id.
  CdrWriter& header(std::int32_t sec, std::uint32_t nanosec, std::string_view frame_id);
  CdrWriter& vec3(double x, double y, double z) { return f64(x).f64(y).f64(z); }
  CdrWriter& quaternion(double x, double y, double z, double w) {
    return f64(x).f64(y).f64(z).f64(w);
  }
  CdrWriter& zeros_f64(std::size_t n);

  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  template <typename T>
  CdrWriter& scalar(T v) {
    align(sizeof(T));
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    if (swap_) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    }
    out_.insert(out_.end(), raw, raw + sizeof(T));
    return *this;
  }

  std::vector<std::uint8_t> out_;
  bool swap_;
};

}  // namespace vantrel::tools
