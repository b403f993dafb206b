/*
 * Keeps the logged-in sessions as random hex ids mapped to their last use, all under one mutex.
 * Open and Use first drop every session idle for kIdleLifetime or longer, so expiry needs no
 * timer. Once kMaxSessions are held, Open evicts the session used least recently.
 */
#include "server/internal/sessions.h"

#include <algorithm>
#include <utility>

#include "sys/password_hash.h"

namespace orvitane::server {

Sessions::Sessions(std::function<MonoTime()> now) : now_(std::move(now)) {}

Result<std::string> Sessions::Open() {
  ASSIGN_OR_RETURN(std::string id, sys::RandomHex(kIdBytes));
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
  // A successful Use renews the idle time, so a session lives for as long as it keeps being used.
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

void Sessions::CloseAllBut(std::string_view keep) {
  MutexLock lock(mu_);
  std::erase_if(lastUse_, [keep](const auto& s) { return s.first != keep; });
}

void Sessions::dropExpiredLocked(MonoTime now) {
  std::erase_if(lastUse_, [now](const auto& s) { return now - s.second >= kIdleLifetime; });
}

}  // namespace orvitane::server
