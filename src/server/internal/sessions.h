// The browsers logged in from other computers. A session is 256 random bits, sent as the
// cookie's value in hex; it stays valid while it is used at least every 12 hours, ends at
// logout, and lives only in memory, so a restart ends them all. At most kMaxSessions live at
// once; a new one beyond that replaces the one unused longest.
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "common/thread_annotations.h"

namespace orvitane::server {

class Sessions {
 public:
  static constexpr std::chrono::hours kIdleLifetime{12};
  static constexpr size_t kMaxSessions = 256;
  static constexpr size_t kIdBytes = 32;

  // `now` is the clock seam for tests; unset: the monotonic clock.
  explicit Sessions(std::function<MonoTime()> now = {});

  // A new session; its id for the cookie. Fails only when the system has no random bytes.
  Result<std::string> Open() EXCLUDES(mu_);
  // Whether `id` names a live session; a live one counts as used now.
  bool Use(std::string_view id) EXCLUDES(mu_);
  // Ends one session (logout); an unknown id is ignored.
  void Close(std::string_view id) EXCLUDES(mu_);
  // Ends every session (the password removed).
  void CloseAll() EXCLUDES(mu_);
  // Ends every session but `keep` (the password changed from that session).
  void CloseAllBut(std::string_view keep) EXCLUDES(mu_);

 private:
  MonoTime now() const { return now_ ? now_() : MonoClock::now(); }
  void dropExpiredLocked(MonoTime now) REQUIRES(mu_);

  const std::function<MonoTime()> now_;
  Mutex mu_;
  std::map<std::string, MonoTime, std::less<>> lastUse_ GUARDED_BY(mu_);
};

}  // namespace orvitane::server
