#include "core/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

Status fail(int error_number) { return Error{os_error_text(error_number)}; }

Status write_directly(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno);
  int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err == 0 ? ok() : fail(err);
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

namespace {

Status write_file(const std::string& path, std::string_view bytes, unsigned mode) {
  if (path.empty()) return fail(ENOENT);
  struct stat st {};
  mode_t final_mode = static_cast<mode_t>(mode) & ~current_umask();
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (!S_ISREG(st.st_mode)) return write_directly(path, bytes);
    final_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(errno);
  int err = write_all(fd, bytes);
  if (err == 0 && ::fchmod(fd, final_mode) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return fail(err);
  }
  return ok();
}

}  // namespace

Status write_output_file(const std::string& path, std::string_view bytes, unsigned mode) {
  auto written = write_file(path, bytes, mode);
  if (!written) return Error{fmt::format("cannot write {}: {}", path, written.error().message())};
  return written;
}

}  // namespace vantrel::core
