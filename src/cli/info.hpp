#pragma once

#include <optional>
#include <ostream>

#include "bag/bag_reader.hpp"
#include "cli/args.hpp"
#include "core/result.hpp"

namespace vantrel::cli {

// `info`: summarizes the bag (no payload is read) and prints it as text, or with `--json` in the
// JSON envelope. Fails with the bag reader's error.
core::Status run_info_command(const args::Info& info);

// The text form: files with sizes, storage, compression, duration, start and end (RFC 3339 and
// Unix seconds), total messages, then a table of topics (name order) with type, message count,
// serialization format and mean rate.
void print_bag_info(const bag::BagSummary& bag, std::ostream& out);

// The JSON form, pretty-printed in the envelope {success, data, error, timestamp}.
core::Status print_bag_info_json(const bag::BagSummary& bag, std::ostream& out);

// A topic's mean message rate in Hz while it was publishing: (count - 1) intervals over the span
// from its first to its last message. Nothing for fewer than two messages or a zero span.
std::optional<double> mean_rate_hz(const bag::TopicSummary& topic);

}  // namespace vantrel::cli
