/*
 * Gives the configuration its defaults, repairs it after loading and checks it, returning German
 * error texts. Normalize resets values below their minimum to defaults, trims texts and removes
 * duplicate list entries. Validate rejects values outside the allowed ranges and returns the first
 * problem it finds. Beside them sit the helpers for disabled alerts, the stored mail password,
 * durations derived from the interval, and the checks of audio file names and slave entries.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/format.h"
#include "config/mail_address.h"
#include "config/push_url.h"
#include "config/text.h"
#include "sys/hostname.h"

namespace orvitane::config {

namespace {

// The largest TCP and UDP port number; ports are checked against 1..kMaxPort.
constexpr int64_t kMaxPort = 65535;

// Both bounds are inclusive.
bool inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Assigns only when trimming removed something, so an already trimmed string is not rebuilt.
void trimInPlace(std::string& s) {
  std::string_view t = TrimSpace(s);
  if (t.size() != s.size()) s = std::string(t);
}

// Trimmed, non-empty elements; the first occurrence of each text wins.
StringList dedupe(const StringList& in) {
  // Example: {" a ", "a", ""} gives {"a"}; comparison is on the trimmed text and is
  // case-sensitive.
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;  // views into `in`, which outlives the set
  out.reserve(in.size());
  for (const std::string& item : in) {
    std::string_view t = TrimSpace(item);
    if (t.empty() || !seen.insert(t).second) continue;
    out.emplace_back(t);
  }
  return StringList(std::move(out));
}

// Like dedupe, but duplicates are kept.
StringList trimNonEmpty(const StringList& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (const std::string& item : in) {
    std::string_view t = TrimSpace(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return StringList(std::move(out));
}

// The first element that is not a valid slave entry, or nullptr.
const std::string* firstInvalidEntry(const StringList& list) {
  for (const std::string& e : list) {
    if (!ValidSlaveEntry(e)) return &e;
  }
  return nullptr;
}

// seconds times factor, in nanoseconds, saturated at the int64 limits instead of overflowing.
// Example: 5 s with factor 3 gives 15'000'000'000 ns, while any product beyond about 9.2e9 s gives
// the maximum.
std::chrono::nanoseconds saturatingSeconds(int64_t seconds, int64_t factor) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  int64_t ns = 0;
  int64_t n = 0;
  if (__builtin_mul_overflow(seconds, factor, &n) ||
      __builtin_mul_overflow(n, kNanosPerSecond, &ns)) {
    // The sign of the true product follows from the signs of the factors, since a zero product
    // never overflows.
    bool negative = (seconds < 0) != (factor < 0);
    ns = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return std::chrono::nanoseconds(ns);
}

}  // namespace

// Exact, case-sensitive comparison with the stored keys; an empty list enables every key.
bool MasterConfig::AlertsEnabled(std::string_view key) const {
  for (const std::string& k : DisabledAlerts) {
    if (k == key) return false;
  }
  return true;
}

// Rebuilds the list without any copy of key, then appends key once when disabling. Repeated calls
// therefore leave at most one entry, and a disabled key moves to the end.
void MasterConfig::SetAlerts(const std::string& key, bool enabled) {
  std::vector<std::string> disabled;
  for (const std::string& d : DisabledAlerts) {
    if (d != key) disabled.push_back(d);
  }
  if (!enabled) disabled.push_back(key);
  DisabledAlerts = StringList(std::move(disabled));
}

// ClearPassword wins over any entered password; otherwise an empty Password takes the stored one.
// The flag is reset, so a second merge keeps the result.
void MailConfig::MergePassword(const std::string& stored) {
  if (ClearPassword) {
    Password.clear();
  } else if (Password.empty()) {
    Password = stored;
  }
  ClearPassword = false;
}

// Checks presence only; addresses and the port range are checked in validate.
bool MailConfig::Configured() const { return !Host.empty() && Port > 0 && !From.empty() && !To.empty(); }

// Returns the first problem in field order; a default Error() means success.
Error MailConfig::validate() const {
  if (Host.empty()) return Error("SMTP-Server fehlt");
  if (!inRange(Port, 1, kMaxPort)) return Error("SMTP-Port muss zwischen 1 und 65535 liegen");
  if (auto from = ParseAddress(From); !from.ok()) {
    return Error(fmt::format("ungültiger Absender: {}", from.error()));
  }
  if (To.empty()) return Error("mindestens ein E-Mail-Empfänger ist erforderlich");
  for (const std::string& to : To) {
    if (auto addr = ParseAddress(to); !addr.ok()) {
      return Error(fmt::format("ungültiger Empfänger {}: {}", Quoted(to), addr.error()));
    }
  }
  return Error();
}

// Master and slave both default to port 7777, the lists start empty rather than absent, and the
// slave ID starts as the host name.
Config Default() {
  Config c;
  c.Mode = std::string(kModeMaster);
  c.IntervalSeconds = 5;
  c.MissedBeats = 3;
  c.AutoStart = false;
  c.Master.ListenPort = 7777;
  c.Master.Slaves = StringList::Empty();
  c.Master.DisabledAlerts = StringList::Empty();
  c.Slave.MasterPort = 7777;
  c.Slave.ID = Hostname();
  c.Alerts.Audio = true;
  c.Alerts.NotifyRecovery = true;
  c.Alerts.NotifyReboot = true;
  c.Alerts.RepeatMinutes = 10;
  c.Alerts.MailSettings.Port = 587;
  c.Alerts.MailSettings.To = StringList::Empty();
  return c;
}

// Only values below their minimum are reset; values above the maximum stay for Validate to reject.
// FlapLimit may stay 0, and a negative RepeatMinutes becomes 0 rather than a default.
void Config::Normalize() {
  if (Mode != kModeMaster && Mode != kModeSlave) Mode = std::string(kModeMaster);

  if (IntervalSeconds < 1) IntervalSeconds = 5;
  if (MissedBeats < 1) MissedBeats = 3;
  if (Master.ListenPort < 1) Master.ListenPort = 7777;
  if (Slave.MasterPort < 1) Slave.MasterPort = 7777;
  if (Alerts.RepeatMinutes < 0) Alerts.RepeatMinutes = 0;
  if (Alerts.RecoverBeats < 1) Alerts.RecoverBeats = kDefaultRecoverBeats;
  if (Alerts.FlapLimit < 0) Alerts.FlapLimit = kDefaultFlapLimit;
  if (Alerts.FlapMinutes < 1) Alerts.FlapMinutes = kDefaultFlapMinutes;
  MailConfig& mail = Alerts.MailSettings;
  if (mail.Port < 1) mail.Port = 587;

  // Trimming before the ID check below means an ID made only of spaces also falls back to the host
  // name.
  trimInPlace(Slave.MasterHost);
  trimInPlace(Slave.ID);
  trimInPlace(Alerts.AudioFile);
  trimInPlace(mail.Host);
  trimInPlace(mail.Username);
  trimInPlace(mail.From);
  for (PushTarget& t : Alerts.Push) {
    trimInPlace(t.Url);
    trimInPlace(t.Format);
  }

  // Each list keeps the first occurrence of each entry, in the original order.
  Master.Slaves = dedupe(Master.Slaves);
  Master.DisabledAlerts = dedupe(Master.DisabledAlerts);
  Master.DisabledSlaves = dedupe(Master.DisabledSlaves);
  // An absent recipient list becomes an empty one here as well.
  mail.To = trimNonEmpty(mail.To);

  if (Slave.ID.empty()) Slave.ID = Hostname();
}

// Does not trim or normalize itself: an entry such as " host" fails here unless Normalize ran
// first.
Error Config::Validate() const {
  if (Mode != kModeMaster && Mode != kModeSlave) {
    return Error("ungültiger Modus (erwartet: master oder slave)");
  }
  if (!inRange(IntervalSeconds, kMinIntervalSeconds, kMaxIntervalSeconds)) {
    return Error("Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen");
  }
  if (!inRange(MissedBeats, kMinMissedBeats, kMaxMissedBeats)) {
    return Error("verpasste Heartbeats müssen zwischen 1 und 100 liegen");
  }
  if (!inRange(Master.ListenPort, 1, kMaxPort)) {
    return Error("UDP-Port muss zwischen 1 und 65535 liegen");
  }
  if (!inRange(Slave.MasterPort, 1, kMaxPort)) {
    return Error("Master-Port muss zwischen 1 und 65535 liegen");
  }
  if (const std::string* bad = firstInvalidEntry(Master.Slaves)) {
    return Error(fmt::format("ungültiger Slave-Eintrag {} (IP oder Hostname erwartet)", Quoted(*bad)));
  }
  // Disabled alert keys are checked by the same rule as slave entries.
  if (const std::string* bad = firstInvalidEntry(Master.DisabledAlerts)) {
    return Error(fmt::format("ungültiger Slave-Eintrag {} in den deaktivierten Alarmen", Quoted(*bad)));
  }
  if (const std::string* bad = firstInvalidEntry(Master.DisabledSlaves)) {
    return Error(fmt::format("ungültiger Slave-Eintrag {} in den deaktivierten Slaves", Quoted(*bad)));
  }
  // The master address is checked only in slave mode.
  if (Mode == kModeSlave) {
    if (Slave.MasterHost.empty()) return Error("Master-Adresse fehlt");
    if (!ValidSlaveEntry(Slave.MasterHost)) {
      return Error(fmt::format("ungültige Master-Adresse {}", Quoted(Slave.MasterHost)));
    }
  }
  if (!inRange(Alerts.RepeatMinutes, 0, 10080)) {
    return Error("Wiederholungsintervall muss zwischen 0 und 10080 Minuten liegen");
  }
  if (!inRange(Alerts.RecoverBeats, 1, 100)) {
    return Error("Heartbeats bis zur Rückkehr müssen zwischen 1 und 100 liegen");
  }
  if (!inRange(Alerts.FlapLimit, 0, 1000)) {
    return Error("Flattergrenze muss zwischen 0 und 1000 Wechseln liegen");
  }
  if (!inRange(Alerts.FlapMinutes, 1, 1440)) {
    return Error("Flatterzeitraum muss zwischen 1 und 1440 Minuten liegen");
  }
  if (!Alerts.AudioFile.empty() && !IsSupportedAudioFile(Alerts.AudioFile)) {
    return Error("Alarmton muss eine WAV- oder MP3-Datei sein");
  }
  // Mail settings are checked only while mail alerts are on, so incomplete settings pass while
  // mail is off.
  if (Alerts.Mail) RETURN_IF_ERROR(Alerts.MailSettings.validate());
  for (size_t i = 0; i < Alerts.Push.size(); ++i) {
    if (Error err = CheckPushTarget(Alerts.Push[i]); !err.ok()) {
      // Push targets are numbered from 1 in the message.
      return Error(fmt::format("ungültiges Push-Ziel {}: {}", i + 1, err));
    }
  }
  return Error();
}

// Interval and Timeout saturate instead of overflowing, even for values Validate would reject;
// with the defaults 5 and 3, Timeout is 15 s.
std::chrono::nanoseconds Config::Interval() const { return saturatingSeconds(IntervalSeconds, 1); }

std::chrono::nanoseconds Config::Timeout() const {
  return saturatingSeconds(IntervalSeconds, MissedBeats);
}

// Example: "Alarm.WAV" passes; "sounds.d/alarm" fails because the text after the last dot holds a
// separator, and "alarm." fails because its extension is only the dot.
bool IsSupportedAudioFile(std::string_view name) {
  size_t dot = name.find_last_of(".");
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == ".wav" || lower == ".mp3";
}

// Checks the character set only (letters, digits and . _ : - [ ]), which admits host names as well
// as IPv4 and bracketed IPv6 addresses; the structure of the entry is not checked.
bool ValidSlaveEntry(std::string_view entry) {
  if (entry.empty()) return false;
  for (char c : entry) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == ':' || c == '-' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Used by Default and by Normalize as the fallback slave ID.
std::string Hostname() { return HostnameFrom(sys::QueryHostname()); }

}  // namespace orvitane::config
