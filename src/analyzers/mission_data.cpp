/*
 * Turns names into ids: a known name gives its stored id, while a new one takes the current size
 * of names_, read before the append so that it equals the name's position.
 */
#include "analyzers/mission_data.hpp"

namespace vantrel::analyzers {

NameId NameTable::id(std::string_view name) {
  if (const auto it = index_.find(name); it != index_.end()) return it->second;
  const auto id = static_cast<NameId>(names_.size());
  names_.emplace_back(name);
  index_.emplace(names_.back(), id);
  return id;
}

}  // namespace vantrel::analyzers
