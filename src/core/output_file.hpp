#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace vantrel::core {

// Writes `bytes` to `path` as the whole new content of the file. A regular file (or a new one) is
// written to a temporary file beside it and renamed into place once complete, so a failed write
// never leaves a half-written file that looks complete and never destroys an earlier file there.
// Anything else that already exists (a terminal, /dev/stdout, a FIFO) is written directly.
// A new file gets mode `mode` less the umask; a replaced file keeps its mode.
// Fails with "cannot write {path}: {the operating system's error text}".
Status write_output_file(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// An output file written piece by piece that still appears whole or not at all: the pieces go to
// a temporary file beside the target, renamed into place by `commit`; a file dropped without
// `commit` (an error part-way) is removed. Same rules as `write_output_file` for modes and for
// targets that are not regular files (written directly).
class OutputFile {
 public:
  static Result<OutputFile> open(const std::string& path, unsigned mode = 0666);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  Status write(std::string_view bytes);
  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  Status commit();

 private:
  OutputFile() = default;
  int fd_ = -1;
  std::string path_;
  std::string temp_path_;  // empty when writing directly
  unsigned final_mode_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace vantrel::core
