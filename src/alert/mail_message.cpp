#include "alert/mail_message.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "common/utf8.h"

namespace orvitane::alert {

namespace {

// "=?utf-8?q?" + "?=" leave 63 characters of an encoded word's 75 for the text.
constexpr std::string_view kWordOpen = "=?utf-8?q?";
constexpr std::string_view kWordClose = "?=";
constexpr size_t kMaxWordLen = 75;
constexpr size_t kMaxWordText = kMaxWordLen - kWordOpen.size() - kWordClose.size();
// The longest header line without its CR LF.
constexpr size_t kMaxLine = 998;

bool needsEncoding(std::string_view s) {
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if ((b < ' ' || b > '~') && b != '\t') return true;
  }
  return false;
}

// A byte that stands for itself inside a Q-encoded word.
bool qLiteral(unsigned char b) { return b >= '!' && b <= '~' && b != '=' && b != '?' && b != '_'; }

void appendQ(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == ' ') {
      out += '_';
    } else if (qLiteral(b)) {
      out += ch;
    } else {
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
}

size_t qLength(std::string_view bytes) {
  size_t n = 0;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    n += (b == ' ' || qLiteral(b)) ? 1 : 3;
  }
  return n;
}

// The longest start of s, at most n bytes, that ends between two characters; all n bytes
// when no character starts near n (bytes that are not UTF-8).
size_t cutBetweenCharacters(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  for (size_t back = 0; back < 4 && back < n; ++back) {
    if ((static_cast<unsigned char>(s[n - back]) & 0xC0) != 0x80) return n - back;
  }
  return n;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string sanitizeHeader(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  return out;
}

std::string toCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16 + 2);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // the LF adds the pair
    if (s[i] == '\n') out += '\r';
    out += s[i];
  }
  return out;
}

std::string encodeHeaderText(std::string_view s, size_t room) {
  // Encoded words can be folded between any two of them; a long plain text might not fold.
  if (!needsEncoding(s) && s.size() <= room) return std::string(s);
  std::string out(kWordOpen);
  size_t wordLen = 0;
  for (size_t i = 0; i < s.size();) {
    // Whole characters only: an invalid byte counts as one character of its own.
    size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s, i).second;
    std::string_view ch = s.substr(i, len);
    size_t encLen = qLength(ch);
    if (wordLen > 0 && wordLen + encLen > kMaxWordText) {
      out += kWordClose;
      out += ' ';
      out += kWordOpen;
      wordLen = 0;
    }
    appendQ(out, ch);
    wordLen += encLen;
    i += len;
  }
  out += kWordClose;
  return out;
}

std::string headerLine(std::string_view name, std::string_view value) {
  std::string rest = fmt::format("{}: {}", name, value);
  std::string out;
  std::string_view line = rest;
  // Folding at the blank after the colon, or at the one a continuation line begins with,
  // would gain nothing.
  size_t noFoldUpTo = name.size() + 1;
  while (line.size() > kMaxLine) {
    size_t fold = line.rfind(' ', kMaxLine);
    if (fold != std::string_view::npos && fold > noFoldUpTo) {
      out.append(line.substr(0, fold));
      out += "\r\n";
      line.remove_prefix(fold);
      noFoldUpTo = 0;
      continue;
    }
    size_t cut = cutBetweenCharacters(line, kMaxLine);
    out.append(line.substr(0, cut));
    out += "\r\n";
    std::string next(1, ' ');  // a continuation line begins with a blank
    next.append(line.substr(cut));
    rest = std::move(next);
    line = rest;
    noFoldUpTo = 0;
  }
  out.append(line);
  out += "\r\n";
  return out;
}

std::string formatMailDate(const std::tm& tm, long offsetSeconds) {
  char sign = offsetSeconds < 0 ? '-' : '+';
  long off = std::labs(offsetSeconds) / 60;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}",
                     kDays[(tm.tm_wday % 7 + 7) % 7], tm.tm_mday,
                     kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, sign, off / 60, off % 60);
}

// The local time's offset from UTC at that instant, from the two broken-down forms (not every
// C library has tm_gmtoff).
long utcOffsetSeconds(std::time_t secs, const std::tm& local) {
  std::tm utc{};
  gmtime_r(&secs, &utc);
  long days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  return days * 86400 + (local.tm_hour - utc.tm_hour) * 3600L + (local.tm_min - utc.tm_min) * 60L +
         (local.tm_sec - utc.tm_sec);
}

std::string formatMailDate(WallTime t) {
  std::time_t secs = WallClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return formatMailDate(tm, utcOffsetSeconds(secs, tm));
}

std::string buildMessage(std::string_view from, const std::vector<std::string>& to,
                         std::string_view subject, std::string_view body, WallTime now) {
  std::string msg;
  msg.reserve(body.size() + 512);
  msg += headerLine("From", from);
  std::string toList;
  for (size_t i = 0; i < to.size(); ++i) {
    if (i > 0) toList += ", ";
    toList += to[i];
  }
  msg += headerLine("To", toList);
  constexpr std::string_view kSubject = "Subject";
  // A plain subject must fit its line whole: "Subject: " comes before it.
  msg += headerLine(kSubject, encodeHeaderText(sanitizeHeader(subject),
                                               kMaxLine - kSubject.size() - 2));
  msg += headerLine("Date", formatMailDate(now));
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/plain; charset=utf-8\r\n";
  msg += "Content-Transfer-Encoding: 8bit\r\n";
  msg += "X-Mailer: Orvitane\r\n";
  msg += "\r\n";
  msg += toCRLF(body);
  msg += "\r\n";
  return msg;
}

}  // namespace orvitane::alert
