#include "report/statistics.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

#include "core/text.hpp"

namespace vantrel::report {

// Counts per event kind, in kind order: the text outputs list kinds in this fixed order so that
// two runs over the same bag print the same lines.
core::KindCounts count_kinds(const core::MissionRecord& mission) {
  core::KindCounts counts{};
  for (const auto& event : mission.events) ++counts[static_cast<std::size_t>(event.kind())];
  return counts;
}

void print_statistics(const core::MissionRecord& mission, std::ostream& out) {
  out << "\n📊 Mission Analysis: " << core::escape_for_terminal(mission.name) << "\n";
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += "━";
  out << rule << "\n";
  out << "Total events: " << mission.events.size() << "\n";
  if (auto d = mission.duration()) out << "Duration: " << d->whole_seconds() << "s\n";
  out << "\nEvent types:\n";
  const auto counts = count_kinds(mission);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    out << "  " << core::event_type_name(static_cast<core::EventKind>(k)) << ": " << counts[k]
        << "\n";
  }
}

void print_sensor_list(const core::MissionRecord& mission, std::ostream& out) {
  print_sensor_list(count_kinds(mission), out);
}

void print_sensor_list(const core::KindCounts& counts, std::ostream& out) {
  out << "\n📡 Available Sensors:\n";
  bool any = false;
  for (std::size_t k = 0; k < core::k_sensor_names.size(); ++k) {
    if (counts[k] == 0) continue;
    out << fmt::format("  {} ({} frames)\n", core::k_sensor_names[k], counts[k]);
    any = true;
  }
  // An empty list would read as a failure to look; say what was looked for.
  if (!any) {
    out << fmt::format("  No sensor messages ({}); info lists every topic\n",
                       fmt::join(core::k_sensor_names, ", "));
  }
}

}  // namespace vantrel::report
