// Failures as values: an operation returns its value or an error text.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// The failure value of every operation: a text for people, which may begin
// with a lower-case code and ": " (see the bridge's error translation).
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the value of a failure (or the error of a success) is a broken
  // invariant and ends the process.
  T& value() & { check(true); return std::get<0>(v_); }
  const T& value() const& { check(true); return std::get<0>(v_); }
  T&& value() && { check(true); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& error() const { check(false); return std::get<1>(v_).text; }
  Error take_error() && { check(false); return std::get<1>(std::move(v_)); }

 private:
  void check(bool want_ok) const {
    if (ok() != want_ok) std::abort();
  }
  std::variant<T, Error> v_;
};

using Status = Result<std::monostate>;
inline Status ok() { return Status(std::monostate{}); }

}  // namespace platform
