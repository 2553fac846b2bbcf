#include "fleet/bag_discovery.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace vantrel::fleet {
namespace fs = std::filesystem;
namespace {

bool is_bag_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "metadata.yaml", ec);
}

bool is_bag_file(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".db3" || ext == ".mcap" || ext == ".bag";
}

void search(const fs::path& folder, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // an unreadable folder holds no mission we could read either
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (fs::is_symlink(entry, ec)) {
      if (fs::is_regular_file(entry, ec) && is_bag_file(entry)) out.push_back(entry.string());
      continue;
    }
    if (fs::is_directory(entry, ec)) {
      if (is_bag_folder(entry)) {
        out.push_back(entry.string());
      } else {
        search(entry, out);
      }
    } else if (fs::is_regular_file(entry, ec) && is_bag_file(entry)) {
      out.push_back(entry.string());
    }
  }
}

}  // namespace

core::Result<std::vector<std::string>> discover_bags(const std::vector<std::string>& roots) {
  std::vector<std::string> found;
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path path = fs::absolute(fs::path(root), ec).lexically_normal();
    if (ec || !fs::exists(path, ec)) return core::Error{"no such file or folder: " + root};
    fs::path clean = path;
    if (!clean.has_filename()) clean = clean.parent_path();  // "dir/" → "dir"
    if (fs::is_directory(clean, ec) && !is_bag_folder(clean)) {
      search(clean, found);
    } else {
      found.push_back(clean.string());
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

core::Result<Shard> parse_shard(const std::string& text) {
  const core::Error error{"invalid shard '" + text + "': expected I/N with 0 <= I < N", 2};
  const auto slash = text.find('/');
  if (slash == std::string::npos) return error;
  Shard shard;
  const char* begin = text.data();
  const char* mid = begin + slash;
  const char* end = begin + text.size();
  auto a = std::from_chars(begin, mid, shard.index);
  auto b = std::from_chars(mid + 1, end, shard.count);
  if (a.ec != std::errc() || a.ptr != mid || b.ec != std::errc() || b.ptr != end || slash == 0 ||
      shard.count == 0 || shard.index >= shard.count) {
    return error;
  }
  return shard;
}

std::vector<std::string> shard_slice(const std::vector<std::string>& missions, Shard shard) {
  std::vector<std::string> slice;
  for (std::size_t k = shard.index; k < missions.size(); k += shard.count) {
    slice.push_back(missions[k]);
  }
  return slice;
}

}  // namespace vantrel::fleet
