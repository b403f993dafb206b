// Access from other computers: the password and the token for machines, kept in the
// configuration only as salted slow hashes. The hashing runs outside the application's
// locks: it takes a tenth of a second on purpose.
#include <fmt/format.h>

#include "app/app.h"
#include "common/utf8.h"
#include "sys/password_hash.h"

namespace orvitane::app {

namespace {

constexpr std::chrono::milliseconds kPasswordHashTime{100};
// A token is 256 random bits; guessing it is hopeless without any stretching, so it is
// hashed only lightly and a scrape costs next to nothing.
constexpr uint32_t kTokenIterations = 1000;
constexpr size_t kTokenBytes = 32;

size_t characters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).second;
  return n;
}

}  // namespace

bool App::RemoteAccessEnabled() {
  MutexLock lock(mu_);
  return !cfg_.Access.PasswordHash.empty();
}

bool App::AccessTokenSet() {
  MutexLock lock(mu_);
  return !cfg_.Access.TokenHash.empty();
}

bool App::CheckAccessPassword(std::string_view password) {
  std::string stored;
  {
    MutexLock lock(mu_);
    stored = cfg_.Access.PasswordHash;
  }
  return !stored.empty() && sys::VerifySecret(stored, password);
}

bool App::CheckAccessToken(std::string_view token) {
  std::string stored;
  {
    MutexLock lock(mu_);
    stored = cfg_.Access.TokenHash;
  }
  return !stored.empty() && sys::VerifySecret(stored, token);
}

Error App::SetAccessPassword(std::string_view password) {
  if (characters(password) < kMinAccessPasswordChars) {
    return Error(fmt::format("Passwort muss mindestens {} Zeichen lang sein",
                             kMinAccessPasswordChars));
  }
  ASSIGN_OR_RETURN(std::string hash,
                   sys::HashSecret(password, sys::CalibratedIterations(kPasswordHashTime)));
  MutexLock op(opMu_);
  config::Config next;
  {
    MutexLock lock(mu_);
    next = cfg_;
  }
  const bool changed = !next.Access.PasswordHash.empty();
  next.Access.PasswordHash = std::move(hash);
  RETURN_IF_ERROR(publishLocked(next));
  Log(Level::Info, changed ? "Passwort für den Zugriff von anderen Rechnern geändert"
                           : "Zugriff von anderen Rechnern freigegeben");
  return Error();
}

Error App::ClearAccess() {
  MutexLock op(opMu_);
  config::Config next;
  {
    MutexLock lock(mu_);
    next = cfg_;
  }
  if (next.Access.Empty()) return Error();
  next.Access = config::AccessConfig{};
  RETURN_IF_ERROR(publishLocked(next));
  Log(Level::Warn, "Zugriff von anderen Rechnern gesperrt");
  return Error();
}

Result<std::string> App::NewAccessToken() {
  ASSIGN_OR_RETURN(std::string token, sys::RandomHex(kTokenBytes));
  ASSIGN_OR_RETURN(std::string hash, sys::HashSecret(token, kTokenIterations));
  MutexLock op(opMu_);
  config::Config next;
  {
    MutexLock lock(mu_);
    next = cfg_;
  }
  if (next.Access.PasswordHash.empty()) return Error(kErrRemoteAccessOff);
  next.Access.TokenHash = std::move(hash);
  RETURN_IF_ERROR(publishLocked(next));
  Log(Level::Info, "Neues Token für den Zugriff von anderen Rechnern erzeugt");
  return token;
}

}  // namespace orvitane::app
