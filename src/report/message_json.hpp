#pragma once

#include <nlohmann/json.hpp>

#include "bag/decode.hpp"

namespace vantrel::report {

// A decoded message as a JSON object of its fields, in definition order: numbers as numbers (a
// value that is not finite as null), strings as strings, nested messages as objects, arrays as
// arrays. Byte arrays (uint8, int8, byte, char) are given as their length unless `with_bytes`,
// since images and point clouds would otherwise drown the line.
nlohmann::ordered_json decoded_message_json(const bag::decode::MessageValue& message,
                                            bool with_bytes);

}  // namespace vantrel::report
