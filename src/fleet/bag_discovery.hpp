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
// Hidden entries (a leading ".") and symbolic links to folders are not followed.
// Fails with "no such file or folder: {root}" for a root that does not exist.
core::Result<std::vector<std::string>> discover_bags(const std::vector<std::string>& roots);

// "I/N" with 0 ≤ I < N: the I-th of N slices.
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;
};

// Reads "I/N"; fails with "invalid shard '{text}': expected I/N with 0 <= I < N".
core::Result<Shard> parse_shard(const std::string& text);

// The missions of one slice: the k-th mission of `missions` belongs to slice k mod N, so every
// mission is in exactly one slice and the slices differ in size by one at most.
std::vector<std::string> shard_slice(const std::vector<std::string>& missions, Shard shard);

}  // namespace vantrel::fleet
