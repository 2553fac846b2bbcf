#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vantrel::fleet {

// Every mission under `roots`, as absolute, lexically normal paths, sorted and each once.
// A root that is a file is one mission, whatever its name. A folder holding metadata.yaml is one
// mission (a bag folder: its data files are not missions of their own); any other folder is
// searched, and in it every `.db3`, `.mcap` and `.bag` file and every bag folder is a mission.
// Hidden entries (a leading ".") and symbolic links to folders are not followed. A folder that
// cannot be read and a link named as a bag that leads nowhere are listed too: reading them fails
// with the reason, so every bag is accounted for. `exclude` (the fleet index, the JSON Lines being
// written) and their SQLite side files are never listed, nor is any other fleet index (a file
// holding the fleet schema, whatever its name).
// Fails with "no such file or folder: {root}" for a root that does not exist.
core::Result<std::vector<std::string>> discover_bags(const std::vector<std::string>& roots,
                                                     const std::vector<std::string>& exclude = {});

// `path` as the index names missions: absolute and lexically normal, without a trailing "/".
std::string mission_path(const std::string& path);

// "I/N" with 0 ≤ I < N: the I-th of N slices.
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;
};

// Reads "I/N"; fails with "invalid shard '{text}': expected I/N with 0 <= I < N".
core::Result<Shard> parse_shard(const std::string& text);

// The slice of N a mission belongs to: a hash of its path modulo N. It depends on nothing else,
// so bags arriving between the listing of one shard and the next never move a mission to
// another slice (a place in the list would).
std::size_t shard_of(const std::string& mission, std::size_t count);

// The missions of `missions` in `shard`, in their order: every mission is in exactly one slice.
std::vector<std::string> shard_slice(const std::vector<std::string>& missions, Shard shard);

}  // namespace vantrel::fleet
