#include "server/internal/request_records.h"

#include <fmt/format.h>

#include <limits>

#include "common/json.h"
#include "common/json_tree.h"

namespace orvitane::server {

namespace {

using Kind = JsonNode::Kind;

Error typeError(std::string_view path, std::string_view expected, const JsonNode& got) {
  return Error(fmt::format("falscher Typ für \"{}\": erwartet {}, gefunden {}", path, expected,
                           JsonKindName(got)));
}

// One field of a flat record: a text, or a flag or a whole number that may be absent.
struct Field {
  std::string_view key;
  std::string* text = nullptr;
  std::optional<bool>* flag = nullptr;
  std::optional<int64_t>* number = nullptr;

  Error set(const JsonNode& v) const {
    if (number != nullptr) {
      if (v.kind == Kind::kNull) {
        number->reset();
        return Error();
      }
      // Above the range: kept as the largest value, which every range check refuses.
      if (v.kind == Kind::kUint) {
        *number = std::numeric_limits<int64_t>::max();
        return Error();
      }
      if (v.kind != Kind::kInt) return typeError(key, "ganze Zahl", v);
      *number = v.integer;
      return Error();
    }
    if (text != nullptr) {
      if (v.kind == Kind::kNull) return Error();  // null leaves the text as it is
      if (v.kind != Kind::kString) return typeError(key, "Text", v);
      *text = v.text;
      return Error();
    }
    if (v.kind == Kind::kNull) {
      flag->reset();
      return Error();
    }
    if (v.kind != Kind::kBool) return typeError(key, "Wahrheitswert", v);
    *flag = v.boolean;
    return Error();
  }
};

const Field* find(std::string_view key, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : fields) {
    if (JsonKeyMatches(key, f.key)) return &f;
  }
  return nullptr;
}

// Applies the members of the first JSON value in text one after another, as they stand.
Error decode(std::string_view text, std::initializer_list<Field> fields) {
  Result<JsonNode> doc = ParseJsonTree(text, /*allowTrailing=*/true);
  if (!doc.ok()) return doc.error();
  if (doc->kind == Kind::kNull) return Error();  // a null document leaves the record empty
  if (doc->kind != Kind::kObject) {
    return Error(fmt::format("falscher Typ: erwartet Objekt, gefunden {}", JsonKindName(*doc)));
  }
  for (const JsonMember& m : doc->members) {
    if (const Field* f = find(m.key, fields)) {
      RETURN_IF_ERROR(f->set(m.value));
    }
  }
  return Error();
}

}  // namespace

Error DecodeJson(std::string_view text, SlaveAlertsRequest& into) {
  return decode(text, {Field{"key", &into.Key, nullptr}, Field{"enabled", nullptr, &into.Enabled}});
}

Error DecodeJson(std::string_view text, AudioTestRequest& into) {
  return decode(text, {Field{"file", &into.File, nullptr}});
}

Error DecodeJson(std::string_view text, PasswordRequest& into) {
  return decode(text, {Field{"password", &into.Password, nullptr}});
}

Error DecodeJson(std::string_view text, MuteRequest& into) {
  return decode(text, {Field{"peer", &into.Peer, nullptr},
                       Field{"minutes", nullptr, nullptr, &into.Minutes},
                       Field{"until", nullptr, nullptr, &into.Until},
                       Field{"untilOnline", nullptr, &into.UntilOnline}});
}

Error DecodeJson(std::string_view text, AckRequest& into) {
  return decode(text, {Field{"peer", &into.Peer, nullptr}});
}

}  // namespace orvitane::server
