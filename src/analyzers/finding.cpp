/*
 * Maps severities and domains to fixed words. The returned views point at string literals, so they
 * stay valid for the whole run.
 */
#include "analyzers/finding.hpp"

namespace vantrel::analyzers {

std::string_view to_string(Severity s) {
  switch (s) {
    case Severity::Low:
      return "LOW";
    case Severity::Medium:
      return "MEDIUM";
    case Severity::High:
      return "HIGH";
    case Severity::Critical:
      return "CRITICAL";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "LOW";
}

std::string_view to_string(RealityDomain d) {
  switch (d) {
    case RealityDomain::Physical:
      return "Physical";
    case RealityDomain::Sensor:
      return "Sensor";
    case RealityDomain::Environmental:
      return "Environmental";
    case RealityDomain::System:
      return "System";
    case RealityDomain::Coordination:
      return "Coordination";
  }
  return "Physical";
}

}  // namespace vantrel::analyzers
