#include "series/message_fields.hpp"

namespace vantrel::series {

using bag::decode::MessageValue;
using bag::decode::Value;

const Value* at(const MessageValue& msg, std::initializer_list<std::string_view> path) {
  const MessageValue* current = &msg;
  const Value* v = nullptr;
  for (std::string_view name : path) {
    if (current == nullptr) return nullptr;
    v = current->field(name);
    if (v == nullptr) return nullptr;
    current = v->message();
  }
  return v;
}
std::optional<double> number_at(const MessageValue& msg,
                                std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? v->number() : std::nullopt;
}
const std::string* text_at(const MessageValue& msg, std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? v->text() : nullptr;
}
const std::vector<double>* numbers_at(const MessageValue& msg,
                                      std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? std::get_if<std::vector<double>>(&v->data) : nullptr;
}
const std::vector<Value>* list_at(const MessageValue& msg,
                                  std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? std::get_if<std::vector<Value>>(&v->data) : nullptr;
}
double element(const std::vector<double>* values, std::size_t i) {
  return values != nullptr && i < values->size() ? (*values)[i] : k_nan;
}

std::optional<std::int64_t> stamp_of(const MessageValue& msg) {
  const auto sec = number_at(msg, {"header", "stamp", "sec"});
  const auto nanosec = number_at(msg, {"header", "stamp", "nanosec"});
  if (!sec || !nanosec) return std::nullopt;
  return static_cast<std::int64_t>(*sec) * 1'000'000'000LL + static_cast<std::int64_t>(*nanosec);
}
std::string frame_id_of(const MessageValue& msg) {
  const std::string* id = text_at(msg, {"header", "frame_id"});
  return id != nullptr ? *id : std::string();
}

}  // namespace vantrel::series
