#pragma once

#include <string>

#include "bag/bag_reader.hpp"
#include "core/message_index.hpp"
#include "core/result.hpp"

namespace vantrel::bag {

// Indexes every message of the bag at `path` (a folder, or a .mcap, .db3 or .bag file) in one
// pass without payloads: each message's receive time, topic and place in its file, sorted as
// `load_mission` sorts events. Topics are joined by name across files and carry their sensor kind
// and robot as `load_mission` gives them. Damaged files are read as `load_mission` reads them,
// with `options.strict` and `options.warnings`. Fails like `load_mission`.
core::Result<core::MessageIndex> index_messages(const std::string& path,
                                                const LoadOptions& options = {});

// The payload of one message of `index_messages(path)`, read back from its file (decompressed).
// Costs a pass over the file up to the message. Fails with the reader's error text, or with
// "Message not found in {file}" when the file no longer holds it.
core::Result<std::string> read_indexed_payload(const std::string& path,
                                               const core::IndexedMessage& message);

}  // namespace vantrel::bag
