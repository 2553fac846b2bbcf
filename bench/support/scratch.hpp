#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::bench {

// A bag file or folder under the temp folder that a benchmark writes on first use and that is
// removed again when the benchmark ends (so one that never ran writes nothing).
class ScratchPath {
 public:
  explicit ScratchPath(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / name).string()) {}
  ~ScratchPath() {
    if (!made_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;

  // The path, after `make(path)` has run once.
  template <class Make>
  const std::string& made_by(Make&& make) {
    if (!made_) {
      make(path_);
      made_ = true;
    }
    return path_;
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace vantrel::bench
