// Error values: a German message for the user, an optional cause kept for "context: cause"
// wrapping, an optional kind for sentinel tests, and the system error code where there is one.
// Values are immutable and cheap to copy (shared representation); safe to share across threads.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace orvitane {

// A sentinel error kind, defined once as a constant, e.g.
//   inline constexpr ErrorKind kErrTooLarge{"heartbeat packet too large"};
// Errors made from a kind carry its text; Is() tests for it anywhere in the cause chain.
struct ErrorKind {
  const char* text;
};

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // An error with a message and, when it comes from the system, its code.
  explicit Error(std::string message, std::error_code code = {});
  // An error of a sentinel kind.
  Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor)

  // "context: cause", keeping the cause (an ok cause gives an ok result).
  static Error Wrap(std::string_view context, const Error& cause);
  // The system error `err` (an errno value) with its text, e.g. "Address already in use".
  static Error FromErrno(int err);

  bool ok() const noexcept { return rep_ == nullptr; }
  // True when this is an error, so that `if (err)` reads as in other languages.
  explicit operator bool() const noexcept { return rep_ != nullptr; }

  // The full message; empty when ok.
  const std::string& message() const noexcept;
  // The system error code of this error or the nearest cause that has one.
  std::error_code code() const noexcept;
  // The wrapped cause, or nullptr.
  const Error* cause() const noexcept;
  // True when this error or any of its causes was made from `kind`.
  bool Is(const ErrorKind& kind) const noexcept;

 private:
  struct Rep {
    std::string message;
    std::error_code code;
    const ErrorKind* kind = nullptr;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Rep> rep_;
};

// Either a value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  Result(const ErrorKind& kind) : v_(Error(kind)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return std::holds_alternative<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The error; an ok Error when a value is held.
  Error error() const { return ok() ? Error() : std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace orvitane

// {} prints the message of an error (the %v and %w of the message texts).
template <>
struct fmt::formatter<orvitane::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const orvitane::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
