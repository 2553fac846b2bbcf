#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantrel::bag {

// Sqlite3 and Mcap are rosbag2's storages; Ros1 a ROS 1 bag (rosbag format 2.0), which only a
// single .bag file can be.
enum class Storage { Sqlite3, Mcap, Ros1 };

// "sqlite3" or "mcap", as rosbag2 names its storage plugins; "ros1" for a ROS 1 bag.
std::string_view storage_name(Storage storage);

// One data file of a bag.
struct DataFile {
  std::string path;  // the path to open
  std::string name;  // as the bag lists it: relative to the folder, or the file's own name
  Storage storage = Storage::Sqlite3;
  bool zstd_file = false;  // compressed as a whole (".zstd"): decompress before opening
};

// How a bag's payloads are compressed.
enum class Compression { None, File, Message };

// What a bag path stands for: one data file, or a folder of them.
struct BagLayout {
  std::string path;  // as given
  bool is_folder = false;
  std::optional<int> metadata_version;  // nothing: no metadata.yaml was read
  Compression compression = Compression::None;
  std::string compression_format;  // "zstd" when compressed
  std::vector<DataFile> files;     // in reading order
  // What the folder lacks, when it was read from other files than its metadata.yaml lists: one
  // warning line each, and the error reading it strictly gives.
  std::vector<std::string> warnings;
  std::optional<core::Error> strict_error;
};

// The data files rosbag2's metadata.yaml (versions 1 to 9) lists, relative to `folder`. Reads
// the version, the storage, the compression and the file list (`relative_file_paths`, or the
// `files` entries); the topic list and counts it carries are not used, because the data files are
// the truth (metadata of split bags often describes only the last file). Fails on YAML errors, on
// a list that is empty, or on an entry that leaves the folder (absolute, or with "..").
core::Result<BagLayout> parse_metadata(const std::string& yaml_text, const std::string& folder);

// The layout of a bag folder: from its metadata.yaml when it has one, otherwise every .db3 and
// .mcap file (plain or ".zstd") directly in the folder, in byte order of their names. Fails with
// invalid_format when the folder holds no bag, and parse_error for a damaged metadata.yaml (see
// errors.hpp).
//
// Files metadata.yaml lists may be missing: when only the last ones are (a recording cut short
// before its last split file was written), the files before them are read; otherwise (files
// renamed by hand), the bag files the folder does hold are read, in name order. Either way the
// layout carries a warning naming what is missing and what is read, and as `strict_error` the
// read_error "Bag file not found: {path}" of the first missing file. With no bag file at all in
// the folder, that error is returned.
core::Result<BagLayout> read_folder(const std::string& folder);

// The layout of a bag path of any kind: a folder, or a single .mcap, .db3 or .bag file (a ROS 1
// bag when its first bytes say so, else SQLite; parse_error for the older ROS 1 format). Fails
// with invalid_format "Expected a .db3, .bag or .mcap file, or a bag folder with metadata.yaml" for
// any other file name.
core::Result<BagLayout> read_layout(const std::string& path);

// The mission name stem of a folder: its own name (what `ros2 bag record -o` named it).
std::string folder_stem(const std::string& folder);

}  // namespace vantrel::bag
