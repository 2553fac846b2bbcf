/*
 * Appends bytes to a string as base64 text, turning each three bytes into four characters and
 * padding a shorter last group with '='.
 */
#include "core/base64.hpp"

#include <cstdint>

namespace vantrel::core {
namespace {

constexpr std::string_view k_base64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char stop bytes above 0x7F from sign-extending over their neighbours'
    // bits.
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += k_base64[v >> 18];
    out += k_base64[(v >> 12) & 63];
    out += k_base64[(v >> 6) & 63];
    out += k_base64[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==", "Ma"
  // becomes "TWE=".
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += k_base64[v >> 18];
    out += k_base64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k_base64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace vantrel::core
