// libFuzzer target: the input bytes become a .db3 file that the bag reader loads. Any crash,
// leak or sanitizer report is a bug; a clean error is fine.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "bag/bag_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char dir[] = "/tmp/vantrel-fuzz-XXXXXX";
    return std::string(::mkdtemp(dir)) + "/input.db3";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Leftover journals from an earlier input would change what SQLite does with this one.
  ::unlink((path + "-journal").c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  using vantrel::bag::load_mission;
  // Damage warnings are expected for most inputs; kept off the fuzzer's log.
  static std::ostringstream warnings;
  warnings.str("");
  (void)load_mission(path, {.warnings = &warnings});
  // The decoding pass reads every payload: the same bytes again, through the CDR decoder.
  warnings.str("");
  (void)load_mission(path, {.decode = true, .warnings = &warnings});
  return 0;
}
