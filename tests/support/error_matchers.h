// gmock matchers for Error and Result values, so that a test says what it expects of an
// outcome and a failure prints the message:
//   EXPECT_THAT(store.Save(cfg), IsOk());
//   EXPECT_THAT(engine.Start(), HasMessage("slave läuft bereits"));
//   EXPECT_THAT(socket.Receive(buf), ErrorIs(net::kErrClosed));
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "common/error.h"

namespace orvitane {

// Errors print as their message in test failures.
inline void PrintTo(const Error& err, std::ostream* os) {
  *os << (err.ok() ? std::string("ok") : "error: " + err.message());
}

namespace testsupport {

MATCHER(IsOk, negation ? "is an error" : "is ok") {
  const Error err = ::orvitane::internal::AsError(arg);
  if (!err.ok()) *result_listener << "error: " << err.message();
  return err.ok();
}

// Kinds are told apart by their address, so the matcher keeps a pointer to the constant.
MATCHER_P(ErrorIsKind, kind, std::string(negation ? "is not" : "is") + " an error of kind \"" +
                                 kind->text + "\"") {
  const Error err = ::orvitane::internal::AsError(arg);
  *result_listener << (err.ok() ? std::string("ok") : "error: " + err.message());
  return err.Is(*kind);
}
inline auto ErrorIs(const ErrorKind& kind) { return ErrorIsKind(&kind); }

MATCHER_P(HasMessage, text, std::string(negation ? "has not" : "has") + " the message \"" +
                                std::string(text) + "\"") {
  const Error err = ::orvitane::internal::AsError(arg);
  *result_listener << (err.ok() ? std::string("ok") : "error: " + err.message());
  return !err.ok() && err.message() == text;
}

}  // namespace testsupport
}  // namespace orvitane
