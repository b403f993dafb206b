/*
 * Turns history events into single JSON lines and back. A fixed table of kind names links each
 * Kind to its text. Three small readers let a key be absent but reject a wrong type. DecodeLine
 * builds an Event from a line and rejects anything that is not a whole entry. An Event written by
 * ToJson reads back equal, because every key it leaves out has its default in Event.
 */
#include "history/event.h"

#include <array>

namespace orvitane::history {

namespace {

// The order must follow the Kind enum, since KindName indexes by the enum's value and ParseKind
// casts the index back.
constexpr std::array<std::string_view, 7> kKindNames = {"start",  "stop",   "first", "offline",
                                                        "online", "reboot", "ack"};

// An absent key succeeds and leaves out unchanged, so the Event default stays; only a present key
// of the wrong type fails.
bool readString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readBool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readInt(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

}  // namespace

std::string_view KindName(Kind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::optional<Kind> ParseKind(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

Json Event::ToJson() const {
  Json j = Json::object();
  j["timeMs"] = TimeMs;
  j["kind"] = std::string(KindName(Type));
  if (!Peer.empty()) j["peer"] = Peer;
  if (!Addr.empty()) j["addr"] = Addr;
  if (OutageMs != 0) j["outageMs"] = OutageMs;
  if (!Mode.empty()) j["mode"] = Mode;
  if (Count != 1) j["count"] = Count;
  if (Muted) j["muted"] = true;
  if (!By.empty()) j["by"] = By;
  return j;
}

std::string EncodeLine(const Event& ev) { return DumpJson(ev.ToJson()) + "\n"; }

Result<Event> DecodeLine(std::string_view line) {
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Error("keine JSON-Zeile");
  Event ev;
  std::string kind;
  auto time = j.find("timeMs");
  // A missing "kind" passes here with kind left empty; ParseKind then rejects the empty name.
  if (time == j.end() || !time->is_number_integer() || !readString(j, "kind", kind)) {
    return Error("Zeit oder Art fehlt");
  }
  ev.TimeMs = time->get<int64_t>();
  std::optional<Kind> k = ParseKind(kind);
  if (!k) return Error("unbekannte Art");
  ev.Type = *k;
  if (!readString(j, "peer", ev.Peer) || !readString(j, "addr", ev.Addr) ||
      !readInt(j, "outageMs", ev.OutageMs) || !readString(j, "mode", ev.Mode) ||
      !readInt(j, "count", ev.Count) || !readBool(j, "muted", ev.Muted) ||
      !readString(j, "by", ev.By)) {
    return Error("falscher Typ");
  }
  // An absent count stays 1; zero or negative counts make no sense for a reboot line.
  if (ev.Count < 1) return Error("ungültige Anzahl");
  if (ev.IsPeerEvent() && ev.Addr.empty()) return Error("Adresse fehlt");
  return ev;
}

}  // namespace orvitane::history
