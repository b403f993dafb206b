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
  // The same with a kind's text as the context; Is(kind) holds for the result.
  static Error Wrap(const ErrorKind& kind, const Error& cause);
  // The system error `err` (an errno value) with its text, e.g. "Address already in use".
  static Error FromErrno(int err);

  // Success; there is no implicit truth value, so that a test reads as what it means.
  bool ok() const noexcept { return rep_ == nullptr; }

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

// For the macros below.
namespace internal {
inline const Error& AsError(const Error& e) { return e; }
template <typename T>
Error AsError(const Result<T>& r) {
  return r.error();
}
}  // namespace internal

}  // namespace orvitane

// Returns the error of `expr` (an Error or a Result) from the calling function when it is
// one:  RETURN_IF_ERROR(file.Write(text));
#define RETURN_IF_ERROR(expr)                                          \
  do {                                                                 \
    if (auto orvitane_status_ = ::orvitane::internal::AsError(expr);   \
        !orvitane_status_.ok()) {                                      \
      return orvitane_status_;                                         \
    }                                                                  \
  } while (false)

// Declares or assigns `lhs` from the value of the Result `rexpr`, or returns its error:
//   ASSIGN_OR_RETURN(std::string text, fs->ReadFile(path));
#define ASSIGN_OR_RETURN(lhs, rexpr) \
  ORVITANE_ASSIGN_OR_RETURN_(ORVITANE_CONCAT_(orvitane_result_, __LINE__), lhs, rexpr)
#define ORVITANE_CONCAT_INNER_(a, b) a##b
#define ORVITANE_CONCAT_(a, b) ORVITANE_CONCAT_INNER_(a, b)
#define ORVITANE_ASSIGN_OR_RETURN_(result, lhs, rexpr) \
  auto result = (rexpr);                               \
  if (!result.ok()) return result.error();             \
  lhs = std::move(result).value()

// {} prints the message of an error (the %v and %w of the message texts).
template <>
struct fmt::formatter<orvitane::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const orvitane::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
