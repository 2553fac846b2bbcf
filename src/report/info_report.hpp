#pragma once

#include <optional>
#include <ostream>

#include "bag/bag_reader.hpp"
#include "core/result.hpp"

namespace vantrel::report {

// The text form: files with sizes, storage, compression, duration, start and end (RFC 3339 and
// Unix seconds), total messages, then a table of topics (name order) with type, message count,
// serialization format and mean rate.
void print_bag_info(const bag::BagSummary& bag, std::ostream& out);

// The JSON form, pretty-printed in the envelope {success, data, error, timestamp}.
core::Status print_bag_info_json(const bag::BagSummary& bag, std::ostream& out);

// A topic's mean message rate in Hz while it was publishing: (count - 1) intervals over the span
// from its first to its last message. Nothing for fewer than two messages or a zero span.
std::optional<double> mean_rate_hz(const bag::TopicSummary& topic);

}  // namespace vantrel::report
