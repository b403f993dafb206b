#include "logbuf/buffer.h"

#include "common/clock.h"

namespace orvitane::logbuf {

void Entry::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  w.Key("timeMs");
  w.Int(TimeMs);
  w.Key("level");
  w.String(Level);
  w.Key("msg");
  w.String(Msg);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const std::vector<Entry>& entries) {
  w.BeginArray();
  for (const Entry& e : entries) e.WriteJson(w);
  w.EndArray();
}

Json ToJson(const std::vector<Entry>& entries) {
  std::string text;
  {
    JsonWriter w(&text);
    WriteJson(w, entries);
  }
  return Json::parse(text);
}

Buffer::Buffer(size_t max, ConsoleWriter out, LineStyle style)
    : max_(max), out_(out ? std::move(out) : StdoutWriter()), style_(style) {}

void Buffer::Add(Level level, std::string msg) { Add(LevelName(level), std::move(msg)); }

void Buffer::Add(std::string_view level, std::string msg) {
  // The time is read outside the lock; racing additions may be stored slightly out of order.
  const int64_t now = NowUnixMillis();
  std::string line =
      style_ == LineStyle::kJournal ? JournalLine(level, msg) : ConsoleLine(now, level, msg);
  {
    MutexLock lock(mu_);
    entries_.push_back(Entry{now, std::string(level), std::move(msg)});
    // One addition at a time: this drops exactly the oldest entry and frees its storage.
    while (entries_.size() > max_) entries_.pop_front();
  }
  out_(line);
}

std::vector<Entry> Buffer::Entries() const {
  MutexLock lock(mu_);
  return std::vector<Entry>(entries_.begin(), entries_.end());
}

void Buffer::Clear() {
  std::deque<Entry> old;
  {
    MutexLock lock(mu_);
    old.swap(entries_);
  }
  // `old` releases the storage here, outside the lock.
}

LogFunc Buffer::Sink() {
  return [this](Level level, std::string msg) { Add(level, std::move(msg)); };
}

}  // namespace orvitane::logbuf
