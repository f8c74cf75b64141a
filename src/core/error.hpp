#pragma once
// The program's error object: a display text, carried by value and safe to pass between threads.
#include <string>
#include <utility>
#include <variant>

namespace corvella {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  const std::string& display() const { return message; }
  // The debug form: the text in double quotes with quotes, backslashes and control characters
  // escaped, as printed on standard error by the error exit.
  std::string debug() const;
};

// A value or an error.
template <class T>
class Result {
 public:
  // An error until assigned (asio's futures need a default-constructible result).
  Result() : v_(std::in_place_index<1>, Error("no value")) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace corvella
