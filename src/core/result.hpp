#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantrel::core {

// A failure as a value: the text the user sees is message(), which is the error's whole display
// form. Domain errors (the bag reader's, the report writer's) build their display text before they
// land here.
struct Error {
  std::string text;
  // The exit status when this error ends a command: 1, or 2 for a usage error found only once the
  // input is read (a time outside the mission).
  int exit_status = 1;
  const std::string& message() const { return text; }
};

// Either a value or an Error. Callers test it like a pointer and pass errors up with
// `if (!r) return r.error();`.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  explicit operator bool() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<std::monostate>;
inline Status ok() { return Status(std::monostate{}); }

}  // namespace vantrel::core
