#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bag/decode.hpp"

// Readers of decoded message contents by field path, for the series code. Each gives nothing (null,
// nullopt or NaN) when a field on the path is missing or has another shape.
namespace vantrel::series {

inline constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// The value at `path`, {"header", "stamp", "sec"}: each name but the last picks a nested message.
const bag::decode::Value* at(const bag::decode::MessageValue& msg,
                                  std::initializer_list<std::string_view> path);
// The number, text, number list or value list at `path`.
std::optional<double> number_at(const bag::decode::MessageValue& msg,
                                std::initializer_list<std::string_view> path);
const std::string* text_at(const bag::decode::MessageValue& msg,
                           std::initializer_list<std::string_view> path);
const std::vector<double>* numbers_at(const bag::decode::MessageValue& msg,
                                      std::initializer_list<std::string_view> path);
const std::vector<bag::decode::Value>* list_at(const bag::decode::MessageValue& msg,
                                                    std::initializer_list<std::string_view> path);
// Element `i` of a number list, NaN past its end or without a list.
double element(const std::vector<double>* values, std::size_t i);

// The header stamp in Unix nanoseconds, when the message has one.
std::optional<std::int64_t> stamp_of(const bag::decode::MessageValue& msg);
// The header's frame id; empty without one.
std::string frame_id_of(const bag::decode::MessageValue& msg);

}  // namespace vantrel::series
