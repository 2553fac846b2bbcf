/*
 * Lets parallel message arrays differ in length: a missing element becomes NaN.
 */
#include "series/message_fields.hpp"

namespace vantrel::series {

double element(const std::vector<double>* values, std::size_t i) {
  return values != nullptr && i < values->size() ? (*values)[i] : k_nan;
}

}  // namespace vantrel::series
