// libFuzzer target: any text given as a --start-time/--end-time or typed at the replay screen's
// jump prompt parses to a time point or an error naming the text, never to a crash, an escaped
// exception or a sanitizer report (signed overflow included). A parsed calendar time written out
// again as RFC 3339 parses back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/time.hpp"
#include "core/time_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::core;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto point = parse_time_point(text);
  if (!point) {
    if (point.error().text.rfind("invalid time '", 0) != 0) std::abort();
    return 0;
  }
  // Mission starts at both ends of the range, where offsets must saturate rather than wrap.
  for (const std::int64_t start :
       {INT64_MIN, std::int64_t{0}, std::int64_t{1'714'554'307} * 1'000'000'000, INT64_MAX}) {
    (void)resolve_time_point(point.value(), UtcTime{start});
  }
  if (point.value().kind == TimePoint::Kind::Absolute) {
    const UtcTime t = point.value().absolute;
    auto again = parse_time_point(format_rfc3339(t));
    if (!again || again.value().kind != TimePoint::Kind::Absolute || again.value().absolute != t) {
      std::abort();
    }
  }
  return 0;
}
