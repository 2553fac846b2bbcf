#pragma once

#include <string>
#include <string_view>

namespace vantrel::report {

// A finding's metric as a person reads it: its key in words ("longest_stall_sec" gives "Longest
// stall", "lidar_drift_ppm" gives "lidar: clock drift") and its value with its unit, in the unit
// that fits ("4.05 s", "12.5 ppm", "83.2 %", "3.2 min"), at most four significant digits. Keys
// not known are shown with their underscores as spaces and the bare number.
struct MetricText {
  std::string label;
  std::string value;
};
MetricText metric_text(std::string_view key, float value);

}  // namespace vantrel::report
