#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

// Appends `bytes` to `out` in standard base64 with padding (RFC 4648), as data: URLs want it.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace vantrel::core
