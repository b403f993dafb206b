#include "config/mail_address.h"

#include <cstdint>

#include "net/ipv4.h"
#include "common/utf8.h"

namespace orvitane::config {

namespace {

bool isWSP(char32_t r) { return r == ' ' || r == '\t'; }
// Visible characters; UTF-8 beyond ASCII counts as visible (RFC 6532).
bool isVchar(char32_t r) { return (r >= '!' && r <= '~') || r >= 0x80; }
bool isSpecial(char32_t r) {
  switch (r) {
    case '(': case ')': case '<': case '>': case '[': case ']':
    case ':': case ';': case '@': case '\\': case ',': case '"':
      return true;
    default:
      return false;
  }
}
bool isAtext(char32_t r, bool dot) { return r == '.' ? dot : (isVchar(r) && !isSpecial(r)); }

bool isDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r == kRuneError || !isAtext(r, true)) return false;
    i += n;
  }
  return true;
}

// A local part as it must be written in a path: as it is when a dot-atom, else quoted.
std::string pathLocalPart(const std::string& local) {
  if (isDotAtom(local)) return local;
  std::string q = "\"";
  for (char c : local) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<std::string> Single() {
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (s_.empty()) return Error("keine Adresse angegeben");
    Result<std::string> addr = address();
    if (!addr.ok()) return addr;
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (!s_.empty()) {
      return Error(s_.front() == ',' || s_.front() == ';'
                       ? "nur eine einzelne Adresse erlaubt"
                       : "unerwartete Zeichen nach der Adresse");
    }
    return addr;
  }

 private:
  // mailbox = bare-address / [display-name] "<" bare-address ">"
  Result<std::string> address() {
    std::string_view start = s_;
    Result<std::string> bare = addrSpec();
    if (bare.ok()) return bare;

    // Not a bare address: try a display name followed by an angle-addr. Where that
    // reading fails as well, the bare address's complaint is usually the telling one.
    s_ = start;
    bool plainName = false;
    if (peek() != '<') {
      auto words = phrase();
      if (!words.ok()) return bare.error();
      plainName = *words;
    }
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (peek() == ':') return Error("Gruppenadressen werden nicht unterstützt");
    if (!consume('<')) {
      // "max.muster" lacks its domain; "Max Muster" lacks its address in brackets.
      if (plainName || !s_.empty()) return bare.error();
      return Error("Adresse in spitzen Klammern fehlt");
    }
    Result<std::string> inner = addrSpec();
    if (!inner.ok()) return inner;
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (!consume('>')) return Error("schließende spitze Klammer fehlt");
    return inner;
  }

  // bare-address = local-part "@" domain
  Result<std::string> addrSpec() {
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (s_.empty()) return Error("keine Adresse angegeben");
    if (peek() == '@') return Error("lokaler Teil fehlt in der Adresse");
    std::string local;
    if (peek() == '"') {
      auto q = quotedString();
      if (!q.ok()) return q;
      if (q->empty()) return Error("leerer lokaler Teil in der Adresse");
      local = std::move(q.value());
    } else {
      auto a = atom();
      if (!a.ok()) return a;
      local = std::move(a.value());
    }
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (!consume('@')) return unexpected("fehlendes @ in der Adresse");
    if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
    if (peek() != '[' && atextLength(true) == 0) return unexpected("Domain fehlt in der Adresse");
    std::string domain;
    if (peek() == '[') {
      auto d = domainLiteral();
      if (!d.ok()) return d;
      domain = std::move(d.value());
    } else {
      auto a = atom();
      if (!a.ok()) return a;
      domain = std::move(a.value());
    }
    return pathLocalPart(local) + "@" + domain;
  }

  // phrase = 1*word; words are atoms (dots allowed, as obs-phrase does) or quoted strings.
  // The result tells whether the phrase was one plain dot-atom-like word.
  Result<bool> phrase() {
    int words = 0;
    bool plain = true;
    for (;;) {
      if (!skipCFWS()) return Error("Kommentar in Klammern nicht abgeschlossen");
      if (s_.empty()) break;
      if (peek() == '"') {
        auto q = quotedString();
        if (!q.ok()) return q.error();
        plain = false;
      } else {
        size_t n = atextLength(true);
        if (n == 0) break;
        s_.remove_prefix(n);
      }
      ++words;
    }
    if (words == 0) return unexpected("ungültiger Name vor der Adresse");
    return plain && words == 1;
  }

  size_t atextLength(bool dot) const {
    size_t i = 0;
    while (i < s_.size()) {
      auto [r, n] = DecodeRune(s_, i);
      if (r == kRuneError || !isAtext(r, dot)) break;
      i += n;
    }
    return i;
  }

  // A dot-atom: no dot at either end, no two dots in a row.
  Result<std::string> atom() {
    size_t n = atextLength(true);
    if (n == 0) {
      return unexpected(s_.empty() ? "Adresse unvollständig" : "ungültiges Zeichen in der Adresse");
    }
    std::string_view a = s_.substr(0, n);
    if (a.front() == '.') return Error("Punkt am Anfang eines Adressteils");
    if (a.back() == '.') return Error("Punkt am Ende eines Adressteils");
    if (a.find("..") != std::string_view::npos) return Error("doppelter Punkt in der Adresse");
    s_.remove_prefix(n);
    return std::string(a);
  }

  // quoted-string; the opening quote is next. Gives the unescaped content.
  Result<std::string> quotedString() {
    std::string out;
    size_t i = 1;
    bool escaped = false;
    for (;;) {
      if (i >= s_.size()) return Error("Anführungszeichen nicht geschlossen");
      auto [r, n] = DecodeRune(s_, i);
      if (r == kRuneError) return Error("ungültiges UTF-8 in der Adresse");
      if (escaped) {
        if (!isVchar(r) && !isWSP(r)) return Error("ungültiges Zeichen in Anführungszeichen");
        out.append(s_.substr(i, n));
        escaped = false;
      } else if (r == '"') {
        break;
      } else if (r == '\\') {
        escaped = true;
      } else if (isVchar(r) || isWSP(r)) {
        out.append(s_.substr(i, n));
      } else {
        return Error("ungültiges Zeichen in Anführungszeichen");
      }
      i += n;
    }
    s_.remove_prefix(i + 1);
    return out;
  }

  // "[" dtext "]": an IPv4 address or "IPv6:" and an IPv6 address.
  Result<std::string> domainLiteral() {
    size_t close = s_.find(']');
    if (close == std::string_view::npos) return Error("eckige Klammer nicht geschlossen");
    std::string_view inner = s_.substr(1, close - 1);
    uint32_t v4 = 0;
    bool ok = net::ParseIPv4(inner, &v4);
    if (!ok && inner.size() > 5 && inner.substr(0, 5) == "IPv6:") {
      std::string_view v6 = inner.substr(5);
      ok = v6.find(':') != std::string_view::npos &&
           v6.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    }
    if (!ok) return Error("ungültige IP-Adresse in eckigen Klammern");
    std::string out(s_.substr(0, close + 1));
    s_.remove_prefix(close + 1);
    return out;
  }

  // Blanks, tabs and (nested) comments. False for an unclosed or malformed comment.
  bool skipCFWS() {
    for (;;) {
      while (!s_.empty() && (s_.front() == ' ' || s_.front() == '\t')) s_.remove_prefix(1);
      if (!consume('(')) return true;
      int depth = 1;
      while (depth > 0) {
        if (s_.empty()) return false;
        auto [r, n] = DecodeRune(s_, 0);
        if (r == kRuneError || (!isVchar(r) && !isWSP(r))) return false;
        if (r == '\\') {
          s_.remove_prefix(1);
          if (s_.empty()) return false;
          n = DecodeRune(s_, 0).second;
        } else if (r == '(') {
          ++depth;
        } else if (r == ')') {
          --depth;
        }
        s_.remove_prefix(n);
      }
    }
  }

  // msg, unless the next byte is broken UTF-8, which is the better reason then.
  Error unexpected(const char* msg) const {
    if (!s_.empty() && DecodeRune(s_, 0).first == kRuneError) {
      return Error("ungültiges UTF-8 in der Adresse");
    }
    return Error(msg);
  }

  char peek() const { return s_.empty() ? '\0' : s_.front(); }
  bool consume(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }

  std::string_view s_;
};

}  // namespace

Result<std::string> ParseAddress(std::string_view text) { return Parser(text).Single(); }

}  // namespace orvitane::config
