// libFuzzer target: any bytes given to the MCAP reader end in messages or in an error, never in a
// crash, a sanitizer report or an unbounded allocation. Build with -DVANTREL_FUZZ=ON and clang
// (see scripts/fuzz.sh); seed it with .mcap files. Every input is read twice: strictly, and
// salvaging what survives damage.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bag/mcap_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  std::size_t bytes = 0;
  for (const bool salvage : {false, true}) {
    auto reader = bag::mcap::Reader::from_bytes(
        std::string(reinterpret_cast<const char*>(data), size), salvage);
    if (!reader) continue;
    (void)reader.value().read_messages([](const bag::mcap::Channel&) { return core::ok(); },
                                       [&](const bag::mcap::MessageView& m) {
                                         bytes += m.data.size() + m.channel.topic.size();
                                         return core::ok();
                                       });
    if (const auto& damage = reader.value().damage()) bytes += damage->messages;
  }
  return bytes == SIZE_MAX ? 1 : 0;
}
