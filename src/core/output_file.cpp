/*
 * Writes output so that a regular file is replaced in one step. Opening creates a temporary file
 * beside the target, writes fill it, and commit sets its permissions, closes it and renames it
 * over the target. Without a successful commit, the destructor removes the temporary file. An
 * existing target that is neither a regular file nor a directory, such as a device or pipe, is
 * written directly.
 */
#include "core/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace vantrel::core {
namespace {

// Writes everything, retrying short writes and interruptions; returns 0 or an errno value.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Every failure names the file: "cannot write out/page.html: No such file or directory (os error
// 2)".
Error cannot_write(const std::string& path, int error_number) {
  return Error{fmt::format("cannot write {}: {}", path, os_error_text(error_number))};
}

mode_t current_umask() {
  // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
  // process, not to the calling thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Result<OutputFile> OutputFile::open(const std::string& path, unsigned mode) {
  if (path.empty()) return cannot_write(path, ENOENT);
  OutputFile out;
  out.path_ = path;
  struct stat st {};
  // A new file gets the requested mode less the umask: 0666 with 022 gives 0644.
  mode_t final_mode = static_cast<mode_t>(mode) & ~current_umask();
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return cannot_write(path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      out.fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
      if (out.fd_ < 0) return cannot_write(path, errno);
      return out;
    }
    // An existing file keeps its own permission bits, whatever mode was requested.
    final_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return cannot_write(path, errno);
  }
  const std::filesystem::path target(path);
  // The temporary file shares the target's directory because rename cannot cross file systems.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp fills in the X's in place, so tmpl then holds the real name.
  out.fd_ = ::mkstemp(tmpl.data());
  if (out.fd_ < 0) return cannot_write(path, errno);
  out.temp_path_ = std::move(tmpl);
  out.final_mode_ = final_mode;
  return out;
}

// The source is left with no descriptor and no temporary path, so its destructor neither closes
// nor deletes what now belongs here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      final_mode_(other.final_mode_),
      size_(other.size_) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return cannot_write(path_, EBADF);
  if (const int err = write_all(fd_, bytes); err != 0) return cannot_write(path_, err);
  size_ += bytes.size();
  return ok();
}

Status OutputFile::commit() {
  if (fd_ < 0) return cannot_write(path_, EBADF);
  int err = 0;
  if (!temp_path_.empty() && ::fchmod(fd_, static_cast<mode_t>(final_mode_)) != 0) err = errno;
  // The descriptor is cleared before the close, so the destructor cannot close it again and a
  // second commit fails with EBADF. Closing may report a delayed write error, so it precedes the
  // rename; the first error is the one kept.
  if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
  if (err == 0 && !temp_path_.empty() && ::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) return cannot_write(path_, err);  // the destructor removes the temporary file
  // The temporary name is gone after the rename, so the destructor must have nothing to unlink.
  temp_path_.clear();
  return ok();
}

Status write_output_file(const std::string& path, std::string_view bytes, unsigned mode) {
  auto file = OutputFile::open(path, mode);
  if (!file) return file.error();
  // An early return destroys the file object, which discards the partial temporary file.
  if (auto s = file.value().write(bytes); !s) return s;
  return file.value().commit();
}

}  // namespace vantrel::core
