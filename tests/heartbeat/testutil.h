// Helpers shared by the master, slave and end-to-end tests: a polling wait, a log capture and
// a recorder for engine callbacks.
// Every helper is thread-safe: the engines call into them from their own tasks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"

namespace orvitane::heartbeat::testutil {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes; generous by default for slow sanitizer runs.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct LogLine {
  Level level;
  std::string msg;
  bool operator==(const LogLine&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << LevelName(l.level) << " " << l.msg;
}

class LogCapture {
 public:
  LogFunc Func() {
    return [this](Level level, std::string msg) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({level, std::move(msg)});
    };
  }
  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  size_t Size() const { return Lines().size(); }
  // Lines from index `from` on.
  std::vector<LogLine> Since(size_t from) const {
    auto all = Lines();
    return std::vector<LogLine>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                all.end());
  }
  // Lines with exactly this level and text.
  int Count(Level level, std::string_view msg) const {
    int n = 0;
    for (const auto& l : Lines()) n += (l.level == level && l.msg == msg) ? 1 : 0;
    return n;
  }
  // Lines whose text contains `part`, at any level.
  int CountContaining(std::string_view part) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.msg.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // Index of the first line containing `part`, or -1.
  int IndexOf(std::string_view part) const {
    auto lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].msg.find(part) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

// Records the values handed to one callback (peers of the master, states of the slave).
template <typename T>
class CallRecorder {
 public:
  std::function<void(const T&)> Func() {
    return [this](const T& v) {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(v);
    };
  }
  std::vector<T> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  size_t Count() const { return Calls().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<T> calls_;
};

}  // namespace orvitane::heartbeat::testutil
