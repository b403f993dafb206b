// The JSON form of the configuration record: writing in declared key order with the
// left-out-when-empty rules, and reading over an existing record with tolerant key matching
// and strict value types.
#include <fmt/format.h>

#include "common/json.h"
#include "config/config.h"
#include "common/json_tree.h"

namespace orvitane::config {

namespace {

// An absent list becomes null and a present but empty one becomes [], which keeps the distinction
// the header gives "slaves" and "to".
Json listJson(const StringList& list) {
  if (list.absent()) return Json(nullptr);
  Json arr = Json::array();
  for (const std::string& s : list) arr.push_back(s);
  return arr;
}

Json masterJson(const MasterConfig& m) {
  Json j = Json::object();
  j["listenPort"] = m.ListenPort;
  j["slaves"] = listJson(m.Slaves);
  // The disabled lists are written only when they have elements, so an absent list and an empty
  // one both leave the key out.
  if (!m.DisabledAlerts.empty()) j["disabledAlerts"] = listJson(m.DisabledAlerts);
  if (!m.DisabledSlaves.empty()) j["disabledSlaves"] = listJson(m.DisabledSlaves);
  return j;
}

Json slaveJson(const SlaveConfig& s) {
  Json j = Json::object();
  j["masterHost"] = s.MasterHost;
  j["masterPort"] = s.MasterPort;
  j["id"] = s.ID;
  return j;
}

Json alertsJson(const AlertsConfig& a) {
  Json j = Json::object();
  j["audio"] = a.Audio;
  if (!a.AudioFile.empty()) j["audioFile"] = a.AudioFile;
  j["mail"] = a.Mail;
  j["notifyRecovery"] = a.NotifyRecovery;
  j["notifyReboot"] = a.NotifyReboot;
  j["repeatMinutes"] = a.RepeatMinutes;
  // The flapping settings are written only when they differ from their defaults: RecoverBeats 1 is
  // left out, 3 is written. This is why a ZERO record, which holds the defaults, writes none of
  // them.
  if (a.RecoverBeats != kDefaultRecoverBeats) j["recoverBeats"] = a.RecoverBeats;
  if (a.FlapLimit != kDefaultFlapLimit) j["flapLimit"] = a.FlapLimit;
  if (a.FlapMinutes != kDefaultFlapMinutes) j["flapMinutes"] = a.FlapMinutes;
  j["mailSettings"] = ToJson(a.MailSettings);
  // The URLs are written as held, tokens included.
  if (!a.Push.empty()) {
    Json list = Json::array();
    for (const PushTarget& t : a.Push) list.push_back(Json{{"url", t.Url}, {"format", t.Format}});
    j["push"] = std::move(list);
  }
  return j;
}

// ---- reading ----

using Kind = JsonNode::Kind;

// Builds the dotted path used in error messages: "alerts" and "mailSettings" give
// "alerts.mailSettings", and the empty top-level path gives the bare key.
std::string join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

Error typeError(std::string_view path, std::string_view expected, const JsonNode& got) {
  return Error(fmt::format("falscher Typ für \"{}\": erwartet {}, gefunden {}", path, expected,
                           JsonKindName(got)));
}

Error setString(const JsonNode& n, std::string& out, std::string_view path) {
  // Null keeps the text already in the record, which is how decoding over an existing record
  // leaves values alone.
  if (n.kind == Kind::kNull) return Error();
  if (n.kind != Kind::kString) return typeError(path, "Text", n);
  out = n.text;
  return Error();
}

// Only a node of kind kInt is taken. kUint and kFloat nodes are refused with the number in the
// message (a float as its text, e.g. 10.5), and any other non-null kind is a type error.
Error setInt(const JsonNode& n, int64_t& out, std::string_view path) {
  switch (n.kind) {
    case Kind::kNull:
      return Error();
    case Kind::kInt:
      out = n.integer;
      return Error();
    case Kind::kUint:
      return Error(fmt::format("ungültige Zahl {} für \"{}\": ganze Zahl im 64-Bit-Bereich erwartet",
                               n.unsigned_, path));
    case Kind::kFloat:
      return Error(fmt::format("ungültige Zahl {} für \"{}\": ganze Zahl im 64-Bit-Bereich erwartet",
                               n.text, path));
    default:
      return typeError(path, "ganze Zahl", n);
  }
}

Error setBool(const JsonNode& n, bool& out, std::string_view path) {
  if (n.kind == Kind::kNull) return Error();
  if (n.kind != Kind::kBool) return typeError(path, "Wahrheitswert", n);
  out = n.boolean;
  return Error();
}

// null makes the list absent; a null element reads as an empty text.
Error setList(const JsonNode& n, StringList& out, std::string_view path) {
  // Null makes the list absent, which is not the same as an empty list.
  if (n.kind == Kind::kNull) {
    out = StringList();
    return Error();
  }
  if (n.kind != Kind::kArray) return typeError(path, "Liste von Texten", n);
  // Elements are collected in a local vector, so a bad element returns before this list in the
  // record is touched.
  std::vector<std::string> items;
  items.reserve(n.items.size());
  for (size_t i = 0; i < n.items.size(); ++i) {
    const JsonNode& e = n.items[i];
    if (e.kind == Kind::kNull) {
      items.emplace_back();
    } else if (e.kind == Kind::kString) {
      items.push_back(e.text);
    } else {
      // The element's index goes into the path, e.g. "master.slaves[2]".
      return typeError(fmt::format("{}[{}]", path, i), "Text", e);
    }
  }
  out = StringList(std::move(items));
  return Error();
}

// The index of the field that key names: an exact match first, else one without regard to
// case; -1 when none.
template <size_t N>
int matchField(std::string_view key, const std::string_view (&fields)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (key == fields[i]) return static_cast<int>(i);
  }
  // This runs only when no field matched exactly, so a key equal to one field name is never taken
  // by another name it matches loosely.
  for (size_t i = 0; i < N; ++i) {
    if (JsonKeyMatches(key, fields[i])) return static_cast<int>(i);
  }
  return -1;
}

// Calls decodeMember(index, value, path) for every member that names a field, in order.
template <size_t N, typename F>
Error decodeObject(const JsonNode& n, std::string_view path, const std::string_view (&fields)[N],
                   F decodeMember) {
  // Null keeps the whole sub-record as it is.
  if (n.kind == Kind::kNull) return Error();
  if (n.kind != Kind::kObject) {
    return path.empty() ? Error(fmt::format("falscher Typ: erwartet Objekt, gefunden {}", JsonKindName(n)))
                        : typeError(path, "Objekt", n);
  }
  // Members are handled in document order. A later member naming the same field decodes over the
  // earlier one.
  for (const auto& [key, value] : n.members) {
    int idx = matchField(key, fields);
    if (idx < 0) continue;
    // The path uses the field's declared name, not the key as written: "LISTENPORT" under master
    // is reported as "master.listenPort". The first error stops decoding, and fields set before it
    // stay set.
    RETURN_IF_ERROR(decodeMember(idx, value, join(path, fields[idx])));
  }
  return Error();
}

// The position of each name must match the case number in the decoder's switch, and the last name
// falls to its default case.
constexpr std::string_view kMailFields[] = {"host",  "port", "username",    "password",
                                            "from",  "to",   "implicitTLS", "clearPassword"};
Error decodeMail(const JsonNode& n, MailConfig& m, std::string_view path) {
  return decodeObject(n, path, kMailFields, [&m](int i, const JsonNode& v, const std::string& p) {
    switch (i) {
      case 0: return setString(v, m.Host, p);
      case 1: return setInt(v, m.Port, p);
      case 2: return setString(v, m.Username, p);
      case 3: return setString(v, m.Password, p);
      case 4: return setString(v, m.From, p);
      case 5: return setList(v, m.To, p);
      case 6: return setBool(v, m.ImplicitTLS, p);
      default: return setBool(v, m.ClearPassword, p);
    }
  });
}

constexpr std::string_view kPushFields[] = {"url", "format"};
Error decodePushTarget(const JsonNode& n, PushTarget& t, std::string_view path) {
  return decodeObject(n, path, kPushFields, [&t](int i, const JsonNode& v, const std::string& p) {
    return i == 0 ? setString(v, t.Url, p) : setString(v, t.Format, p);
  });
}

// null empties the list.
Error decodePush(const JsonNode& n, std::vector<PushTarget>& out, std::string_view path) {
  if (n.kind == Kind::kNull) {
    out.clear();
    return Error();
  }
  if (n.kind != Kind::kArray) return typeError(path, "Liste von Push-Zielen", n);
  // Each target starts default-constructed, so unlike other objects the push list is rebuilt
  // rather than merged: a url or format missing in an element stays empty.
  std::vector<PushTarget> items(n.items.size());
  for (size_t i = 0; i < n.items.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", path, i);
    // An element must be an object. Without this check decodeObject would accept a null element
    // silently and leave an empty target.
    if (n.items[i].kind != Kind::kObject) return typeError(at, "Objekt", n.items[i]);
    RETURN_IF_ERROR(decodePushTarget(n.items[i], items[i], at));
  }
  // The stored list is replaced only after every element has decoded.
  out = std::move(items);
  return Error();
}

constexpr std::string_view kAlertsFields[] = {
    "audio",        "audioFile",   "mail",      "notifyRecovery", "notifyReboot", "repeatMinutes",
    "recoverBeats", "flapLimit", "flapMinutes", "mailSettings",   "push"};
Error decodeAlerts(const JsonNode& n, AlertsConfig& a, std::string_view path) {
  return decodeObject(n, path, kAlertsFields, [&a](int i, const JsonNode& v, const std::string& p) {
    switch (i) {
      case 0: return setBool(v, a.Audio, p);
      case 1: return setString(v, a.AudioFile, p);
      case 2: return setBool(v, a.Mail, p);
      case 3: return setBool(v, a.NotifyRecovery, p);
      case 4: return setBool(v, a.NotifyReboot, p);
      case 5: return setInt(v, a.RepeatMinutes, p);
      case 6: return setInt(v, a.RecoverBeats, p);
      case 7: return setInt(v, a.FlapLimit, p);
      case 8: return setInt(v, a.FlapMinutes, p);
      case 9: return decodeMail(v, a.MailSettings, p);
      default: return decodePush(v, a.Push, p);
    }
  });
}

constexpr std::string_view kMasterFields[] = {"listenPort", "slaves", "disabledAlerts",
                                              "disabledSlaves"};
Error decodeMaster(const JsonNode& n, MasterConfig& m, std::string_view path) {
  return decodeObject(n, path, kMasterFields, [&m](int i, const JsonNode& v, const std::string& p) {
    switch (i) {
      case 0: return setInt(v, m.ListenPort, p);
      case 1: return setList(v, m.Slaves, p);
      case 2: return setList(v, m.DisabledAlerts, p);
      default: return setList(v, m.DisabledSlaves, p);
    }
  });
}

constexpr std::string_view kSlaveFields[] = {"masterHost", "masterPort", "id"};
Error decodeSlave(const JsonNode& n, SlaveConfig& s, std::string_view path) {
  return decodeObject(n, path, kSlaveFields, [&s](int i, const JsonNode& v, const std::string& p) {
    switch (i) {
      case 0: return setString(v, s.MasterHost, p);
      case 1: return setInt(v, s.MasterPort, p);
      default: return setString(v, s.ID, p);
    }
  });
}

constexpr std::string_view kAccessFields[] = {"passwordHash", "tokenHash"};
Error decodeAccess(const JsonNode& n, AccessConfig& a, std::string_view path) {
  return decodeObject(n, path, kAccessFields, [&a](int i, const JsonNode& v, const std::string& p) {
    switch (i) {
      case 0: return setString(v, a.PasswordHash, p);
      default: return setString(v, a.TokenHash, p);
    }
  });
}

// Decoded with the empty path, so error paths start with these names.
constexpr std::string_view kConfigFields[] = {"mode",   "intervalSeconds", "missedBeats", "autoStart",
                                              "master", "slave",           "alerts",      "metrics",
                                              "access"};
Error decodeConfig(const JsonNode& n, Config& c) {
  return decodeObject(n, "", kConfigFields, [&c](int i, const JsonNode& v, const std::string& p) {
    switch (i) {
      case 0: return setString(v, c.Mode, p);
      case 1: return setInt(v, c.IntervalSeconds, p);
      case 2: return setInt(v, c.MissedBeats, p);
      case 3: return setBool(v, c.AutoStart, p);
      case 4: return decodeMaster(v, c.Master, p);
      case 5: return decodeSlave(v, c.Slave, p);
      case 6: return decodeAlerts(v, c.Alerts, p);
      case 7: return setBool(v, c.Metrics, p);
      default: return decodeAccess(v, c.Access, p);
    }
  });
}

}  // namespace

// The password is written only when non-empty and clearPassword only when true. "to" is null when
// the list is absent.
Json ToJson(const MailConfig& m) {
  Json j = Json::object();
  j["host"] = m.Host;
  j["port"] = m.Port;
  j["username"] = m.Username;
  if (!m.Password.empty()) j["password"] = m.Password;
  j["from"] = m.From;
  j["to"] = listJson(m.To);
  j["implicitTLS"] = m.ImplicitTLS;
  if (m.ClearPassword) j["clearPassword"] = true;
  return j;
}

Json ToJson(const Config& c) {
  Json j = Json::object();
  j["mode"] = c.Mode;
  j["intervalSeconds"] = c.IntervalSeconds;
  j["missedBeats"] = c.MissedBeats;
  j["autoStart"] = c.AutoStart;
  j["master"] = masterJson(c.Master);
  j["slave"] = slaveJson(c.Slave);
  j["alerts"] = alertsJson(c.Alerts);
  // Only when on, so that the files and state bodies of everyone who never used it keep
  // their bytes.
  if (c.Metrics) j["metrics"] = true;
  // The access object is written only when some hash is set, and each hash inside it only when
  // non-empty.
  if (!c.Access.Empty()) {
    Json a = Json::object();
    if (!c.Access.PasswordHash.empty()) a["passwordHash"] = c.Access.PasswordHash;
    if (!c.Access.TokenHash.empty()) a["tokenHash"] = c.Access.TokenHash;
    j["access"] = std::move(a);
  }
  return j;
}

// The indentation and escaping come from DumpJson, and the appended newline adds the trailing LF.
std::string EncodeFile(const Config& cfg) { return DumpJson(ToJson(cfg), 2) + "\n"; }

Error DecodeJson(std::string_view text, Config& into, bool allowTrailing) {
  // The whole text is parsed before decoding begins, so a syntax error leaves into untouched. Only
  // type errors found while decoding can leave it partly changed.
  ASSIGN_OR_RETURN(const JsonNode tree, ParseJsonTree(text, allowTrailing));
  return decodeConfig(tree, into);
}

Error DecodeJson(std::string_view text, MailConfig& into, bool allowTrailing) {
  ASSIGN_OR_RETURN(const JsonNode tree, ParseJsonTree(text, allowTrailing));
  return decodeMail(tree, into, "");
}

Error DecodeJson(std::string_view text, PushTarget& into, bool allowTrailing) {
  ASSIGN_OR_RETURN(const JsonNode tree, ParseJsonTree(text, allowTrailing));
  return decodePushTarget(tree, into, "");
}

}  // namespace orvitane::config
