/*
 * Turns a path into a BagLayout: which data files to read, in which order, with which storage and
 * compression. read_layout is the entry for both single files and folders and passes folders to
 * read_folder. There, metadata.yaml decides when it exists: parse_metadata reads its list, then
 * resolve_listed_files checks that list against the disk. Without it, the folder's own files are
 * listed. Failures come back as error results, while a recording with some files missing can still
 * succeed with a warning. folder_stem stands apart and derives a name from a folder path.
 */
#include "bag/bag_folder.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bag/errors.hpp"
#include "bag/ros1_bag.hpp"
#include "core/text.hpp"

namespace vantrel::bag {
namespace {

namespace fs = std::filesystem;
using core::Error;

// Changes ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
// pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The storage a file name says, looking through a ".zstd" suffix.
std::optional<Storage> storage_of_name(std::string_view name) {
  // Removing the suffix first lets "run.db3.zstd" count as SQLite; a name such as "run.zstd" still
  // has no known storage.
  if (name.ends_with(".zstd")) name.remove_suffix(5);
  if (name.ends_with(".db3")) return Storage::Sqlite3;
  if (name.ends_with(".mcap")) return Storage::Mcap;
  return std::nullopt;
}

// A relative path that stays inside its folder.
bool stays_inside(const fs::path& p) {
  // The root checks go beyond is_absolute because on Windows "C:x" and "\x" are not absolute, yet
  // would replace the folder when joined to it.
  if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p) {
    // The test looks at names alone and refuses a ".." part anywhere, even in "a/../b.db3", which
    // would end up inside. A name like "a..b" passes, since whole parts are compared.
    if (part == "..") return false;
  }
  return true;
}

// A missing key, or one holding a list or map, reads as an empty string, so optional keys need no
// separate check.
std::string scalar(const YAML::Node& node) {
  if (!node || !node.IsScalar()) return "";
  return node.as<std::string>();
}

// May throw YAML::Exception, from Load as well as from an as<> conversion of an unsuitable value,
// so it must be called through parse_metadata, which turns that into an Error.
core::Result<BagLayout> parse_metadata_impl(const std::string& yaml_text,
                                            const std::string& folder) {
  const YAML::Node root = YAML::Load(yaml_text);
  const YAML::Node info = root["rosbag2_bagfile_information"];
  if (!info || !info.IsMap()) {
    return Error{"metadata.yaml has no rosbag2_bagfile_information section"};
  }
  BagLayout layout;
  layout.path = folder;
  layout.is_folder = true;
  layout.metadata_version = info["version"] ? info["version"].as<int>() : 0;

  const std::string storage_identifier = scalar(info["storage_identifier"]);
  const std::string mode = lower(scalar(info["compression_mode"]));
  layout.compression_format = scalar(info["compression_format"]);
  // The mode was lowered, so "FILE" and "file" are equal; an empty mode means the same as "none".
  // The compression format below is compared as written and matters only when a mode is set.
  if (mode == "file") {
    layout.compression = Compression::File;
  } else if (mode == "message") {
    layout.compression = Compression::Message;
  } else if (!mode.empty() && mode != "none") {
    return Error{fmt::format("metadata.yaml names an unknown compression mode \"{}\"", mode)};
  }
  if (layout.compression != Compression::None && layout.compression_format != "zstd") {
    return Error{fmt::format("metadata.yaml names an unsupported compression format \"{}\"",
                             layout.compression_format)};
  }

  std::vector<std::string> listed;
  if (const YAML::Node paths = info["relative_file_paths"]; paths && paths.IsSequence()) {
    for (const auto& p : paths) listed.push_back(p.as<std::string>());
  }
  // The "files" section is only a fallback for an absent or empty relative_file_paths. An entry
  // there without a path becomes an empty string, which stays_inside refuses below.
  if (listed.empty()) {
    if (const YAML::Node files = info["files"]; files && files.IsSequence()) {
      for (const auto& f : files) listed.push_back(scalar(f["path"]));
    }
  }
  if (listed.empty()) return Error{"metadata.yaml lists no data files"};

  for (const std::string& entry : listed) {
    const fs::path rel(entry);
    if (!core::is_valid_utf8(entry) || !stays_inside(rel)) {
      return Error{fmt::format("metadata.yaml lists a file outside the bag folder: {}", entry)};
    }
    DataFile file;
    file.name = entry;
    file.path = (fs::path(folder) / rel).string();
    file.zstd_file = entry.ends_with(".zstd");
    // The file's extension wins over storage_identifier, which is consulted only when the name
    // says nothing. A listed "part0" with identifier "mcap" is therefore read as MCAP.
    if (auto storage = storage_of_name(entry)) {
      file.storage = *storage;
    } else if (storage_identifier == "sqlite3" || storage_identifier == "mcap") {
      file.storage = storage_identifier == "mcap" ? Storage::Mcap : Storage::Sqlite3;
    } else {
      return Error{
          fmt::format("cannot tell the storage of {} (storage \"{}\")", entry, storage_identifier)};
    }
    layout.files.push_back(std::move(file));
  }
  return layout;
}

// Older rosbag2 versions listed files with the bag folder's name in front; when the listed path
// does not exist, the file of that name in the folder itself is the one meant.
std::optional<std::string> existing_file(const DataFile& file, const std::string& folder) {
  // The error_code overload makes an unreadable or absent path count as not found instead of
  // throwing.
  std::error_code ec;
  if (fs::is_regular_file(file.path, ec)) return file.path;
  const std::string plain = (fs::path(folder) / fs::path(file.name).filename()).string();
  if (fs::is_regular_file(plain, ec)) return plain;
  return std::nullopt;
}

}  // namespace

std::string_view storage_name(Storage storage) {
  switch (storage) {
    case Storage::Mcap:
      return "mcap";
    case Storage::Ros1:
      return "ros1";
    default:
      return "sqlite3";
  }
}

core::Result<BagLayout> parse_metadata(const std::string& yaml_text, const std::string& folder) {
  try {
    return parse_metadata_impl(yaml_text, folder);
  } catch (const YAML::Exception& e) {
    return Error{fmt::format("metadata.yaml is not valid: {}", e.what())};
  }
}

namespace {

// Every .db3 and .mcap file (plain or ".zstd") directly in `folder`, in byte order of their names.
core::Result<std::vector<DataFile>> bag_files_in(const std::string& folder) {
  std::error_code ec;
  std::vector<DataFile> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto storage = storage_of_name(name);
    if (!storage || !it->is_regular_file(ec)) continue;
    DataFile file;
    file.path = it->path().string();
    file.name = name;
    file.storage = *storage;
    file.zstd_file = name.ends_with(".zstd");
    files.push_back(std::move(file));
  }
  // Checked after the loop because an error also ends it; without this, a listing that broke off
  // would pass for a complete one.
  if (ec) return parse_error(fmt::format("cannot list {}: {}", folder, ec.message()));
  // Directory order is unspecified, so sorting makes the result repeatable. Names compare as text,
  // which puts "bag_10.db3" before "bag_2.db3".
  std::sort(files.begin(), files.end(),
            [](const DataFile& a, const DataFile& b) { return a.name < b.name; });
  return files;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Resolves the files metadata.yaml lists against what the folder holds (see read_folder).
core::Result<BagLayout> resolve_listed_files(BagLayout layout, const std::string& folder) {
  std::vector<std::string> missing;
  std::optional<core::Error> first_missing;
  std::size_t present_prefix = 0;  // how many listed files are there before the first missing
  for (DataFile& file : layout.files) {
    auto found = existing_file(file, folder);
    if (found) {
      file.path = *found;
      // Counts only while nothing is missing yet, so a file found after a gap does not add to it.
      if (missing.empty()) ++present_prefix;
      continue;
    }
    if (!first_missing) first_missing = read_error("Bag file not found: " + file.path);
    missing.push_back(file.name);
  }
  if (missing.empty()) return layout;
  // True when the missing files are exactly the tail of the list. With a, b, c listed and c
  // missing, 2 + 1 equals 3; with b missing, 1 + 1 does not, and the folder's contents are used
  // instead. If none is present the prefix is 0 and that path is taken too.
  if (present_prefix > 0 && present_prefix + missing.size() == layout.files.size()) {
    // Only the last files are missing: the recording stopped before they were written.
    std::vector<std::string> read;
    for (std::size_t i = 0; i < present_prefix; ++i) read.push_back(layout.files[i].name);
    layout.files.resize(present_prefix);
    layout.warnings.push_back(fmt::format(
        "⚠️  metadata.yaml lists {}, which {} not in the folder: read {} without {}",
        joined(missing), missing.size() == 1 ? "is" : "are", joined(read),
        missing.size() == 1 ? "it" : "them"));
    // The layout still succeeds; the error for the first missing file travels with it, so a caller
    // can tell this result from a complete one.
    layout.strict_error = first_missing;
    return layout;
  }
  auto present = bag_files_in(folder);
  if (!present) return present.error();
  if (present.value().empty()) return *first_missing;
  std::vector<std::string> read;
  for (const DataFile& f : present.value()) read.push_back(f.name);
  // Replaces the whole list, including entries that were found, while the compression settings
  // stay those of metadata.yaml.
  layout.files = std::move(present.value());
  layout.warnings.push_back(
      fmt::format("⚠️  metadata.yaml lists {}, which {} not in the folder: reading {} instead",
                  joined(missing), missing.size() == 1 ? "is" : "are", joined(read)));
  layout.strict_error = first_missing;
  return layout;
}

}  // namespace

// An existing metadata.yaml is binding: if it cannot be read or parsed, that is the result, and
// the folder is not listed as a substitute.
core::Result<BagLayout> read_folder(const std::string& folder) {
  std::error_code ec;
  const fs::path metadata = fs::path(folder) / "metadata.yaml";
  if (fs::exists(metadata, ec)) {
    std::ifstream in(metadata, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Covers a failed open as well as a failed read. An empty file passes, since inserting nothing
    // marks the output stream as failed and not this one; parse_metadata then rejects it for
    // lacking its section.
    if (!in) return parse_error(fmt::format("cannot read {}", metadata.string()));
    auto layout = parse_metadata(text.str(), folder);
    if (!layout) return parse_error(layout.error().text);
    return resolve_listed_files(std::move(layout.value()), folder);
  }

  BagLayout layout;
  layout.path = folder;
  layout.is_folder = true;
  auto files = bag_files_in(folder);
  if (!files) return files.error();
  layout.files = std::move(files.value());
  if (layout.files.empty()) {
    return invalid_format("Expected a bag folder with metadata.yaml, .db3 or .mcap files");
  }
  // Without metadata the names are the only hint, and a single ".zstd" file is enough to mark the
  // layout as file-compressed; zstd_file still tells the files apart.
  if (std::any_of(layout.files.begin(), layout.files.end(),
                  [](const DataFile& f) { return f.zstd_file; })) {
    layout.compression = Compression::File;
    layout.compression_format = "zstd";
  }
  return layout;
}

core::Result<BagLayout> read_layout(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return read_folder(path);
  const auto storage = storage_of_name(path);
  // A lone ".zstd" file is refused even when its inner name is known; compressed files are
  // accepted only as part of a folder. For .db3 and .mcap the name alone decides, so a path that
  // does not exist still yields a layout.
  if (path.ends_with(".zstd") || (!storage && !path.ends_with(".bag"))) {
    return invalid_format(
        "Expected a .db3, .bag or .mcap file, or a bag folder with metadata.yaml");
  }
  BagLayout layout;
  layout.path = path;
  DataFile file;
  file.path = path;
  file.name = fs::path(path).filename().string();
  // The default applies to ".bag" names and stands unless the check of the contents below finds a
  // ROS 1 bag.
  file.storage = storage.value_or(Storage::Sqlite3);
  // A .bag file is a ROS 1 bag or a rosbag2 SQLite file by what it holds, not by its name.
  if (!storage) {
    const ros1::FileKind kind = ros1::kind_of_file(path);
    if (kind == ros1::FileKind::Bag) file.storage = Storage::Ros1;
    if (kind == ros1::FileKind::OldFormat) {
      return parse_error(fmt::format(
          "{} is a ROS 1 bag of the older format #ROSRECORD V1.2, which is not read (only "
          "rosbag format 2.0 is; `rosbag fix` converts it)",
          path));
    }
  }
  layout.files.push_back(std::move(file));
  return layout;
}

std::string folder_stem(const std::string& folder) {
  fs::path p = fs::path(folder).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();  // "bag/" names the folder "bag"
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    // Names such as "." say nothing, so the path is resolved on disk to get the real folder name.
    // A root like "/" has none even then and ends up with the fixed name below.
    name = fs::weakly_canonical(p.empty() ? fs::path(".") : p, ec).filename().string();
  }
  if (name.empty() || !core::is_valid_utf8(name)) return "ros2_mission";
  return name;
}

}  // namespace vantrel::bag
