/*
 * Turns a metric's key and float value into the two strings a reader sees. One fixed table drives
 * it: `metric_text` walks the rows from the top and the first match supplies both the label and
 * the unit, which `value_text` then uses to scale and print the number. Rows come in two sorts,
 * whole keys and endings that follow a subject. A key that matches no row still gets a readable
 * label made from its own text. Nothing is kept between calls.
 */
#include "report/metric_labels.hpp"

#include <cmath>

#include "core/format.hpp"

namespace vantrel::report {
namespace {

// How a value is shown.
enum class Unit { Plain, Count, Seconds, Milliseconds, Hours, Percent, Fraction, Suffix };

// The first character of `key` decides how a row matches: a leading '_' makes it an ending,
// anything else a whole key. It must not be empty, since the lookup reads `key.front()` unchecked.
// `suffix` is written without a leading space, because `value_text` puts one in.
struct KnownMetric {
  std::string_view key;  // the whole key, or its ending after a subject ("_drift_ppm")
  std::string_view label;
  Unit unit;
  std::string_view suffix = "";  // for Unit::Suffix
};

// Endings (starting with '_') follow a subject such as a sensor or camera name.
constexpr KnownMetric k_metrics[] = {
    {"stall_count", "Stalls", Unit::Count},
    {"longest_stall_sec", "Longest stall", Unit::Seconds},
    {"total_stall_sec", "Total stall time", Unit::Seconds},
    {"median_interval_sec", "Typical time between commands", Unit::Seconds},
    {"initial_response_time_ms", "Response time at first", Unit::Milliseconds},
    {"final_response_time_ms", "Response time at last", Unit::Milliseconds},
    {"trend_slope_ms_per_hour", "Response time trend", Unit::Suffix, "ms per hour"},
    {"degradation_factor", "Slow-down factor", Unit::Suffix, "×"},
    {"forward_avg_velocity", "Mean forward speed", Unit::Suffix, "m/s"},
    {"backward_avg_velocity", "Mean backward speed", Unit::Suffix, "m/s"},
    {"velocity_bias_factor", "Speed bias factor", Unit::Suffix, "×"},
    {"max_oscillation_amplitude_rad", "Largest oscillation", Unit::Suffix, "rad"},
    {"oscillation_detections", "Oscillations seen", Unit::Count},
    {"efficiency_decline_pct", "Efficiency decline", Unit::Percent},
    {"peak_temperature_c", "Peak temperature", Unit::Suffix, "°C"},
    {"initial_efficiency", "Efficiency at first", Unit::Fraction},
    {"final_efficiency", "Efficiency at last", Unit::Fraction},
    {"detection_confidence_decline_pct", "Detection confidence decline", Unit::Percent},
    {"confidence_decline_pct", "Confidence decline", Unit::Percent},
    {"initial_confidence", "Confidence at first", Unit::Fraction},
    {"final_confidence", "Confidence at last", Unit::Fraction},
    {"trend_slope_per_hour", "Confidence trend", Unit::Suffix, "per hour"},
    {"image_quality_correlation", "Correlation with image quality", Unit::Plain},
    {"false_positive_rate", "False positive rate", Unit::Percent},
    {"low_confidence_detections", "Low-confidence detections", Unit::Count},
    {"spatial_clustering_score", "Spatial clustering score", Unit::Plain},
    {"sharpness_decline_pct", "Sharpness decline", Unit::Percent},
    {"initial_sharpness", "Sharpness at first", Unit::Plain},
    {"final_sharpness", "Sharpness at last", Unit::Plain},
    {"trend_slope_pct_per_min", "Sharpness trend", Unit::Suffix, "% per min"},
    {"reversal_count", "Reversals", Unit::Count},
    {"_drift_ppm", "clock drift", Unit::Suffix, "ppm"},
    {"_expected_interval_ms", "expected interval", Unit::Milliseconds},
    {"_hours_to_1s_skew", "time to drift 1 s", Unit::Hours},
    {"_entropy_mean", "mean entropy", Unit::Suffix, "bits"},
    {"_entropy_stddev", "entropy spread (std. dev.)", Unit::Suffix, "bits"},
    {"_entropy_range", "entropy range", Unit::Suffix, "bits"},
    {"_drift_c_per_min", "temperature drift rate", Unit::Suffix, "°C per min"},
    {"_drift_c", "temperature drift", Unit::Suffix, "°C"},
};

// Scales the value to what the formatter expects: durations go in as seconds, so 250 ms is passed
// as 0.25 and 2 hours as 7200. Percent values are already in hundredths and only gain the sign,
// while a Fraction of 0.832 is multiplied by 100 first and reads as 83.2 %.
std::string value_text(float v, Unit unit, std::string_view suffix) {
  const double value = v;
  switch (unit) {
    case Unit::Count:
      // Whole counts print without decimals; NaN and infinity take the general formatter instead
      // of the fixed-point one.
      return std::isfinite(value) ? core::format_fixed(value, 0) : core::format_significant(value);
    case Unit::Seconds:
      return core::format_duration(value);
    case Unit::Milliseconds:
      return core::format_duration(value / 1000.0);
    case Unit::Hours:
      return core::format_duration(value * 3600.0);
    case Unit::Percent:
      return core::format_significant(value) + " %";
    case Unit::Fraction:
      return core::format_significant(value * 100.0) + " %";
    case Unit::Suffix:
      return core::format_significant(value) + " " + std::string(suffix);
    // Leaves the switch to share the final return, which prints the bare number.
    case Unit::Plain:
      break;
  }
  return core::format_significant(value);
}

}  // namespace

MetricText metric_text(std::string_view key, float value) {
  for (const auto& m : k_metrics) {
    if (m.key.front() != '_') {
      if (key == m.key) return {std::string(m.label), value_text(value, m.unit, m.suffix)};
      continue;
    }
    // The strict size test demands a subject before the ending. "lidar_drift_ppm" has 15
    // characters and the ending 10, which leaves the 5 of "lidar"; a bare "_drift_ppm" matches
    // nothing here and gets the fallback label.
    if (key.size() > m.key.size() && key.ends_with(m.key)) {
      const std::string_view subject = key.substr(0, key.size() - m.key.size());
      return {std::string(subject) + ": " + std::string(m.label),
              value_text(value, m.unit, m.suffix)};
    }
  }
  std::string label(key);
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  // Capitalises ASCII letters only, independent of the locale, so "foo_bar" becomes "Foo bar". The
  // empty test must come first because it guards `label[0]`.
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z')
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return {label, core::format_significant(value)};
}

}  // namespace vantrel::report
