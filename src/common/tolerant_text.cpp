#include "common/tolerant_text.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "common/utf8.h"

namespace orvitane {

namespace {

// Copies `in` to *out lazily: nothing is copied until the first replacement.
class Rewriter {
 public:
  // *out is left untouched until the first Replace, so after Finish returns false its contents are
  // whatever the caller had there.
  Rewriter(std::string_view in, std::string* out) : in_(in), out_(out) {}

  // Positions must come in increasing order and must not overlap, because the gap since the last
  // replacement, in_[copied_, pos), is copied first. Example: Replace(3, 2, "x") on "abcdefg"
  // followed by Finish gives "abcxfg".
  void Replace(size_t pos, size_t len, std::string_view with) {
    if (!changed_) {
      // Clearing here rather than in the constructor keeps the caller's string intact whenever
      // nothing is replaced.
      out_->clear();
      out_->reserve(in_.size() + 16);
      changed_ = true;
    }
    out_->append(in_.substr(copied_, pos - copied_));
    out_->append(with);
    copied_ = pos + len;
  }

  // Appends the tail after the last replacement; the result says whether *out holds a rewritten
  // copy.
  bool Finish() {
    if (changed_) out_->append(in_.substr(copied_));
    return changed_;
  }

 private:
  std::string_view in_;
  std::string* out_;
  size_t copied_ = 0;
  bool changed_ = false;
};

// The value of four hex digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
  // Fewer than four characters left counts as not hex, so callers may pass any i without checking
  // bounds first.
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    // Example: "00e9" gives 0xe9 = 233.
    v = v * 16 + d;
  }
  return v;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when tok is a JSON number (-?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?) whose value is beyond
// the range of a double. Such a number is still valid JSON.
bool overflowingNumber(std::string_view tok) {
  // The grammar is checked first, so runs the scanner grabbed such as "1-2" or "1e" are left to
  // the parser unchanged.
  size_t i = 0;
  if (i < tok.size() && tok[i] == '-') ++i;
  if (i >= tok.size() || !isDigit(tok[i])) return false;
  if (tok[i] == '0') {
    ++i;
  } else {
    while (i < tok.size() && isDigit(tok[i])) ++i;
  }
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    if (i >= tok.size() || !isDigit(tok[i])) return false;
    while (i < tok.size() && isDigit(tok[i])) ++i;
  }
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    if (i >= tok.size() || !isDigit(tok[i])) return false;
    while (i < tok.size() && isDigit(tok[i])) ++i;
  }
  if (i != tok.size()) return false;

  double v;
  auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // Any value a double can hold is left alone; only out-of-range tokens go on to the magnitude
  // test.
  if (res.ec != std::errc::result_out_of_range) return false;
  // Out of range is either too large or too small; only the first stops the parser. The
  // decimal magnitude tells them apart (it is beyond +-300 either way).
  size_t p = tok[0] == '-' ? 1 : 0;
  // mag counts the integer digits from the first nonzero one, or, when the integer part is zero,
  // minus the zeros right after the point; with m = mag + exponent, the value lies in [10^(m-1),
  // 10^m). Examples: "123.4" gives 3, "0.004" gives -2.
  int64_t mag = 0;
  bool significant = false;
  bool afterPoint = false;
  for (; p < tok.size() && tok[p] != 'e' && tok[p] != 'E'; ++p) {
    if (tok[p] == '.') {
      afterPoint = true;
    } else if (!significant && tok[p] == '0') {
      if (afterPoint) --mag;
    } else if (!significant) {
      significant = true;
      if (!afterPoint) ++mag;
    } else if (!afterPoint) {
      ++mag;
    }
  }
  int64_t exp = 0;
  bool negative = false;
  if (p < tok.size()) {
    ++p;
    if (tok[p] == '+' || tok[p] == '-') negative = tok[p++] == '-';
    // The exponent stops growing at a billion, so its sum with mag cannot overflow int64; beyond
    // that, its sign alone decides.
    for (; p < tok.size() && exp < 1'000'000'000; ++p) exp = exp * 10 + (tok[p] - '0');
  }
  // Example: "1e400" gives 1 + 400 > 0, too large, so it is replaced; "1e-400" gives 1 - 400, too
  // small, so it stays.
  return mag + (negative ? -exp : exp) > 0;
}

}  // namespace

// Outside strings, every run starting with '-' or a digit counts as one number, so the keys match
// the order of numbers in the text. Example: {"a":1,"b":1e999} adds {1: "1e999"}. *replaced is
// added to, not cleared.
bool MakeTolerantText(std::string_view in, std::string* out,
                      std::map<size_t, std::string>* replaced) {
  Rewriter rw(in, out);
  bool inString = false;
  size_t numbers = 0;
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // Bytes from 0x80 up are checked as UTF-8 both inside and outside strings. A valid sequence is
    // stepped over whole; a broken byte becomes U+FFFD and the scan resumes at the next byte.
    if (c >= 0x80) {
      auto [r, len] = DecodeRune(in, i);
      if (r == kRuneError && len == 1) rw.Replace(i, 1, "\xEF\xBF\xBD");
      i += len;
      continue;
    }
    if (inString) {
      if (c == '"') {
        inString = false;
        ++i;
      } else if (c == '\\' && i + 1 < in.size() && in[i + 1] == 'u') {
        int cp = hex4(in, i + 2);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          bool pair = i + 8 <= in.size() && in[i + 6] == '\\' && in[i + 7] == 'u';
          int lo = pair ? hex4(in, i + 8) : -1;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            i += 12;
            continue;
          }
        }
        // Any other surrogate, whether an unpaired high one or a lone low one, becomes the escape
        // of U+FFFD, which has the same length of 6.
        if (cp >= 0xD800 && cp <= 0xDFFF) rw.Replace(i, 6, "\\ufffd");
        i += cp >= 0 ? 6 : 2;
      } else if (c == '\\' && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) < 0x80) {
        i += 2;  // the escaped character never ends the text
      } else {
        ++i;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
    } else if (c == '-' || isDigit(static_cast<char>(c))) {
      size_t end = i;
      // The run takes every digit, sign, point and e, so malformed runs such as "1.2.3" reach
      // overflowingNumber whole and fail its grammar check.
      while (end < in.size() && (isDigit(in[end]) || in[end] == '-' || in[end] == '+' ||
                                 in[end] == '.' || in[end] == 'e' || in[end] == 'E')) {
        ++end;
      }
      std::string_view tok = in.substr(i, end - i);
      if (overflowingNumber(tok)) {
        rw.Replace(i, end - i, "0.0");
        if (replaced != nullptr) (*replaced)[numbers] = std::string(tok);
      }
      // Counted whether replaced or not, so the keys in *replaced follow every number in the text.
      ++numbers;
      i = end;
    } else {
      ++i;
    }
  }
  return rw.Finish();
}

}  // namespace orvitane
