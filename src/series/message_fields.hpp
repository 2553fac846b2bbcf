#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bag/decode.hpp"

// Helpers for reading decoded message contents in the series code.
namespace vantrel::series {

inline constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// The field readers of decoded messages live with the decoder; series code uses them unqualified.
using bag::decode::field_list;
using bag::decode::field_number;
using bag::decode::field_numbers;
using bag::decode::field_text;
using bag::decode::header_frame_id;
using bag::decode::header_stamp_ns;
using bag::decode::value_at;

// Element `i` of a number list, NaN past its end or without a list.
double element(const std::vector<double>* values, std::size_t i);

}  // namespace vantrel::series
