// The configuration record of an installation: its role, heartbeat timing, network settings
// and alert settings with the mail account; defaults, normalisation, validation, the small
// queries other modules ask of it, and its JSON form (the content of config.json, the
// "config" member of the state report and the body of "POST /api/config").
//
// Plain values: a default-constructed record is the ZERO record (every number 0, every text
// empty, every list absent; the settings against flapping excepted), as the API decodes
// into; Default() gives the defaults.
// All functions are pure (Hostname asks the system each time); safe from any thread on
// distinct records. A record shared between threads must be copied under its owner's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "config/string_list.h"

namespace orvitane::config {

inline constexpr std::string_view kModeMaster = "master";
inline constexpr std::string_view kModeSlave = "slave";

struct MasterConfig {
  int64_t ListenPort = 0;      // "listenPort"
  StringList Slaves;           // "slaves", written as [] when empty (null when absent)
  StringList DisabledAlerts;   // "disabledAlerts", left out when empty
  StringList DisabledSlaves;   // "disabledSlaves", left out when empty

  // False when some element of DisabledAlerts equals key exactly.
  bool AlertsEnabled(std::string_view key) const;
  // Takes key out of DisabledAlerts, or appends it there when disabling (once).
  void SetAlerts(const std::string& key, bool enabled);

  bool operator==(const MasterConfig&) const = default;
};

struct SlaveConfig {
  std::string MasterHost;  // "masterHost"
  int64_t MasterPort = 0;  // "masterPort"
  std::string ID;          // "id"

  bool operator==(const SlaveConfig&) const = default;
};

struct MailConfig {
  std::string Host;          // "host"
  int64_t Port = 0;          // "port"
  std::string Username;      // "username"
  std::string Password;      // "password", left out when empty; plain text in memory
  std::string From;          // "from"
  StringList To;             // "to", written as [] when empty (null when absent)
  bool ImplicitTLS = false;  // "implicitTLS"
  bool ClearPassword = false;  // "clearPassword", left out when false; never stored

  // Enough settings to try sending: host, a port above 0, sender and a recipient present.
  bool Configured() const;
  // The mail rules of Config::Validate; the first failing rule's German message.
  Error validate() const;
  // The password rules of a change from the page: ClearPassword empties the password, an
  // empty one keeps `stored`; ClearPassword is reset either way.
  void MergePassword(const std::string& stored);

  bool operator==(const MailConfig&) const = default;
};

// One receiver of push messages. The URL usually carries a token (in its path or query): it
// is a secret like the mail password, sealed in the file and masked in the state report.
struct PushTarget {
  std::string Url;     // "url": http:// or https://
  std::string Format;  // "format": "json", "chat" or "ntfy"

  bool operator==(const PushTarget&) const = default;
};

inline constexpr std::string_view kPushJson = "json";
inline constexpr std::string_view kPushChat = "chat";
inline constexpr std::string_view kPushNtfy = "ntfy";

// The defaults of the settings against flapping, which are written only when they differ.
inline constexpr int64_t kDefaultRecoverBeats = 1;
inline constexpr int64_t kDefaultFlapLimit = 0;
inline constexpr int64_t kDefaultFlapMinutes = 10;

struct AlertsConfig {
  bool Audio = false;           // "audio"
  std::string AudioFile;        // "audioFile", left out when empty
  bool Mail = false;            // "mail"
  bool NotifyRecovery = false;  // "notifyRecovery"
  bool NotifyReboot = false;    // "notifyReboot"
  int64_t RepeatMinutes = 0;    // "repeatMinutes"
  // A peer counts as back only after this many heartbeats in a row ("recoverBeats", left
  // out when 1). One that changes state more than FlapLimit times within FlapMinutes
  // flaps: one alarm says so, then it stays quiet until stable ("flapLimit", left out when
  // 0 = off; "flapMinutes", left out when 10). Being left out at their defaults, these
  // hold them even in the ZERO record.
  int64_t RecoverBeats = kDefaultRecoverBeats;
  int64_t FlapLimit = kDefaultFlapLimit;
  int64_t FlapMinutes = kDefaultFlapMinutes;
  MailConfig MailSettings;      // "mailSettings"
  // "push", left out when empty, so files of everyone without push targets keep their bytes.
  std::vector<PushTarget> Push;

  bool operator==(const AlertsConfig&) const = default;
};

// Access to the page from other computers: the password and the token for machines, each
// only as its salted slow hash (sys/password_hash.h), never in the clear. The access
// operations set them; a configuration sent from the page never does, and the state report
// never shows them.
struct AccessConfig {
  std::string PasswordHash;  // "passwordHash", left out when empty
  std::string TokenHash;     // "tokenHash", left out when empty

  bool Empty() const { return PasswordHash.empty() && TokenHash.empty(); }
  bool operator==(const AccessConfig&) const = default;
};

// The bounds of the timing that Validate enforces. A slave adopts a master's timing only
// inside them too.
inline constexpr int64_t kMinIntervalSeconds = 1;
inline constexpr int64_t kMaxIntervalSeconds = 3600;
inline constexpr int64_t kMinMissedBeats = 1;
inline constexpr int64_t kMaxMissedBeats = 100;

struct Config {
  std::string Mode;             // "mode": "master" or "slave"
  int64_t IntervalSeconds = 0;  // "intervalSeconds"
  int64_t MissedBeats = 0;      // "missedBeats"
  bool AutoStart = false;       // "autoStart"
  MasterConfig Master;          // "master"
  SlaveConfig Slave;            // "slave"
  AlertsConfig Alerts;          // "alerts"
  // "metrics", left out when false: serve GET /metrics. Files from before it read as off.
  bool Metrics = false;
  // "access", left out when empty, so files of everyone who never allowed remote access keep
  // their bytes.
  AccessConfig Access;

  // Tidies the record in place: unknown mode to "master", values below their bounds to
  // the defaults, texts and list elements trimmed, slave lists deduplicated, empty ID to
  // Hostname().
  void Normalize();
  // The first rule that fails, with its German message; no error when all pass.
  // Reads the record as it is (no trimming).
  Error Validate() const;

  // IntervalSeconds as a span (saturating instead of overflowing).
  std::chrono::nanoseconds Interval() const;
  // MissedBeats x Interval, no slack (saturating).
  std::chrono::nanoseconds Timeout() const;

  bool operator==(const Config&) const = default;
};

// A new record with the defaults (Slave.ID = Hostname(); DisabledSlaves absent).
Config Default();

// True when the extension of name (from the last dot not followed by / or \) is .wav or
// .mp3 without regard to case. The file is not opened.
bool IsSupportedAudioFile(std::string_view name);

// True when the whole entry is one or more of A-Z a-z 0-9 . _ : - [ ].
bool ValidSlaveEntry(std::string_view entry);

// This machine's host name as the system reports it, or "slave-1" when it cannot be had.
std::string Hostname();

// ---- JSON form ----

// The record as a JSON object, keys in declared order, keys left out when empty as the file
// format says. The password is written as held (the store seals it before writing).
Json ToJson(const Config& cfg);
Json ToJson(const MailConfig& mail);

// config.json's exact text: two-blank indentation, <, >, & and U+2028/9 escaped, one LF.
std::string EncodeFile(const Config& cfg);

// Decodes one JSON value from text over the record already in `into` (missing keys keep
// their value; null keeps texts, numbers, flags and objects and makes lists absent; keys
// matched without regard to case, an exact match preferred; unknown keys ignored).
// A syntax error or a value of the wrong type is an error with a German message; `into`
// may then hold a partial result and must be discarded. With allowTrailing, anything after
// the first complete value is ignored (the API reads a request body this way); otherwise it
// is an error (the file).
Error DecodeJson(std::string_view text, Config& into, bool allowTrailing = false);
Error DecodeJson(std::string_view text, MailConfig& into, bool allowTrailing = false);
Error DecodeJson(std::string_view text, PushTarget& into, bool allowTrailing = false);

}  // namespace orvitane::config
