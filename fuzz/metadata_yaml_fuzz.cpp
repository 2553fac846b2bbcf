// libFuzzer target: any text given as a bag folder's metadata.yaml ends in a layout or an error,
// never in a crash, an escaped exception, a sanitizer report or a path outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bag/bag_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::bag;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto layout = parse_metadata(text, "/bag");
  if (!layout) return 0;
  for (const DataFile& file : layout.value().files) {
    // Every listed file stays inside the folder.
    if (file.path.rfind("/bag/", 0) != 0 || file.path.find("/../") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
