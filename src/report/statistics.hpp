#pragma once

#include <array>
#include <cstddef>
#include <ostream>

#include "core/event.hpp"

namespace vantrel::report {

// Number of events of each kind, indexed by EventKind: the fixed order in which every output
// lists event types and sensors.
core::KindCounts count_kinds(const core::MissionRecord& mission);

// The plain-text statistics of `analyze`.
void print_statistics(const core::MissionRecord& mission, std::ostream& out);

// The sensor list of `list`, text form.
void print_sensor_list(const core::MissionRecord& mission, std::ostream& out);
// The same from the events' counts per kind, for a load that only counted them.
void print_sensor_list(const core::KindCounts& counts, std::ostream& out);

}  // namespace vantrel::report
