#include "server/internal/sessions.h"

#include <algorithm>
#include <utility>

#include "sys/password_hash.h"

namespace orvitane::server {

namespace {

std::string hex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

Sessions::Sessions(std::function<MonoTime()> now) : now_(std::move(now)) {}

Result<std::string> Sessions::Open() {
  ASSIGN_OR_RETURN(std::string raw, sys::RandomBytes(kIdBytes));
  std::string id = hex(raw);
  const MonoTime t = now();
  MutexLock lock(mu_);
  dropExpiredLocked(t);
  if (lastUse_.size() >= kMaxSessions) {
    auto oldest = std::min_element(lastUse_.begin(), lastUse_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    lastUse_.erase(oldest);
  }
  lastUse_[id] = t;
  return id;
}

bool Sessions::Use(std::string_view id) {
  const MonoTime t = now();
  MutexLock lock(mu_);
  dropExpiredLocked(t);
  auto it = lastUse_.find(id);
  if (it == lastUse_.end()) return false;
  it->second = t;
  return true;
}

void Sessions::Close(std::string_view id) {
  MutexLock lock(mu_);
  if (auto it = lastUse_.find(id); it != lastUse_.end()) lastUse_.erase(it);
}

void Sessions::CloseAll() {
  MutexLock lock(mu_);
  lastUse_.clear();
}

void Sessions::dropExpiredLocked(MonoTime now) {
  std::erase_if(lastUse_, [now](const auto& s) { return now - s.second >= kIdleLifetime; });
}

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
