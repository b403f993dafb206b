/*
 * Limits failed logins per peer address. Each address keeps the timestamps of its failures, and
 * those older than kWindow are pruned whenever the address is looked at. A peer with kMaxFailures
 * recent failures is refused. The clock is read before the mutex is taken.
 */
#include "server/internal/login_limiter.h"

#include <algorithm>
#include <utility>

namespace orvitane::server {

LoginLimiter::LoginLimiter(std::function<MonoTime()> now) : now_(std::move(now)) {}

bool LoginLimiter::Allowed(std::string_view peer) {
  const MonoTime t = now();
  MutexLock lock(mu_);
  auto it = failures_.find(peer);
  if (it == failures_.end()) return true;
  if (forgetOldLocked(it, t)) return true;
  return it->second.size() < static_cast<size_t>(kMaxFailures);
}

void LoginLimiter::Failed(std::string_view peer) {
  const MonoTime t = now();
  MutexLock lock(mu_);
  auto it = failures_.find(peer);
  if (it != failures_.end() && forgetOldLocked(it, t)) it = failures_.end();
  if (it == failures_.end()) {
    if (failures_.size() >= kMaxAddresses) {
      // The address whose last failure is oldest goes.
      auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        // back() is the newest failure. No entry stays empty, because one is created just before
        // its first push and is removed as soon as pruning leaves it bare.
        return a.second.back() < b.second.back();
      });
      failures_.erase(oldest);
    }
    it = failures_.emplace(std::string(peer), std::vector<MonoTime>{}).first;
  }
  it->second.push_back(t);
}

bool LoginLimiter::forgetOldLocked(Failures::iterator it, MonoTime now) {
  std::erase_if(it->second, [now](MonoTime f) { return now - f >= kWindow; });
  if (!it->second.empty()) return false;
  failures_.erase(it);
  return true;
}

}  // namespace orvitane::server
