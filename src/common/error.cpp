/*
 * Builds immutable error values that share one representation and chain causes. Wrap puts the
 * context before the cause's message and keeps a shared copy of the cause; code() and Is() walk
 * that chain from the outermost error inward. A default Error has no representation and counts as
 * ok.
 */
#include "common/error.h"

#include <cstring>

namespace orvitane {

namespace {
// Returned by message() for an ok error, which has no representation to refer to.
const std::string kEmpty;
}

Error::Error(std::string message, std::error_code code)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), code, nullptr, nullptr})) {}

Error::Error(const ErrorKind& kind)
    : rep_(std::make_shared<const Rep>(Rep{kind.text, {}, &kind, nullptr})) {}

Error Error::Wrap(std::string_view context, const Error& cause) {
  // Wrapping an ok cause stays ok, so any result can be wrapped without a test first.
  if (cause.ok()) return Error();
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{fmt::format("{}: {}", context, cause.message()), {},
                                           nullptr, std::make_shared<const Error>(cause)});
  return e;
}

Error Error::Wrap(const ErrorKind& kind, const Error& cause) {
  Error e = Wrap(kind.text, cause);
  if (!e.ok()) {
    // Rebuilt because Rep is const: the same message and cause, now tagged with kind so that
    // Is(kind) finds it.
    e.rep_ = std::make_shared<const Rep>(Rep{e.rep_->message, {}, &kind, e.rep_->cause});
  }
  return e;
}

Error Error::FromErrno(int err) {
  // strerror_r has two signatures; std::error_code gives the text portably.
  std::error_code code(err, std::generic_category());
  return Error(code.message(), code);
}

const std::string& Error::message() const noexcept { return rep_ ? rep_->message : kEmpty; }

std::error_code Error::code() const noexcept {
  // The first nonzero code wins, searching from this error inward; if no error in the chain has
  // one, the result is a default code.
  for (const Error* e = this; e != nullptr && e->rep_; e = e->cause()) {
    if (e->rep_->code) return e->rep_->code;
  }
  return {};
}

const Error* Error::cause() const noexcept { return rep_ ? rep_->cause.get() : nullptr; }

bool Error::Is(const ErrorKind& kind) const noexcept {
  for (const Error* e = this; e != nullptr && e->rep_; e = e->cause()) {
    if (e->rep_->kind == &kind) return true;
  }
  return false;
}

}  // namespace orvitane
