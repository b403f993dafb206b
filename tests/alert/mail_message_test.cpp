/*
 * Tests how an alert mail is built: header sanitising, line-end conversion, Q-encoding of header
 * text into encoded words, date formatting and the whole message. Local helpers read the output
 * back as a mail reader would. They split the header at CR LF, join continuation lines again and
 * decode Q-encoded words. Long and non-ASCII subjects can then be compared with the input after a
 * round trip, while word and line length limits are checked along the way.
 */
#include "alert/mail_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/utf8.h"

namespace orvitane::alert {
namespace {

using ::testing::SizeIs;

// CR and LF each become one blank, so CR LF gives two. A tab is no line break and stays. The Bcc
// case shows that an injected second header stays inside the one line.
TEST(SanitizeHeader, EveryLineBreakCharacterBecomesOneBlank) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Alarm pc-1", "Alarm pc-1"},
      {"a\r\nb", "a  b"},
      {"a\nb", "a b"},
      {"a\rb", "a b"},
      {"\n\n", "  "},
      {"Tab\tbleibt", "Tab\tbleibt"},
      {"Bcc: x\r\nBcc: y", "Bcc: x  Bcc: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeHeader(c.in), c.want) << Quote(c.in);
}

// Only a bare LF gains a CR. In "a\r\r\nb" the first CR has no LF after it and stays, while the
// second already pairs with its LF.
TEST(ToCRLF, AllLineEndsBecomeCRLFButALoneCRStays) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"eine Zeile", "eine Zeile"},
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\n", "a\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\rb", "a\rb"},
      {"a\r", "a\r"},
      {"a\r\r\nb", "a\r\r\nb"},
      {"gemischt\r\nZeilen\nEnde\r\n", "gemischt\r\nZeilen\r\nEnde\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(toCRLF(c.in), c.want) << Quote(c.in);
}

TEST(EncodeHeaderText, PrintableAsciiAndTabsStayUnchanged) {
  // "=?x?=" looks like an encoded word but is all printable ASCII, so it is left as it is.
  for (std::string s : {"", "Orvitane: pc-1 ist offline", "Tab\there", "a=b?c_d =?x?="}) {
    EXPECT_EQ(encodeHeaderText(s), s);
  }
}

// One byte outside printable ASCII and tab switches the whole text to encoding. A blank becomes
// "_", and "=", "?", "_", tab and every non-ASCII byte become "=XX" in upper-case hex. The invalid
// byte 0xFF is encoded as it stands.
TEST(EncodeHeaderText, OtherTextBecomesQEncodedWords) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Orvitane – Testnachricht", "=?utf-8?q?Orvitane_=E2=80=93_Testnachricht?="},
      {"Grüße", "=?utf-8?q?Gr=C3=BC=C3=9Fe?="},
      // The specials of the Q form and a tab are encoded once the text needs encoding.
      {"a=b?c_d\tä", "=?utf-8?q?a=3Db=3Fc=5Fd=09=C3=A4?="},
      {"Steuer\x01zeichen", "=?utf-8?q?Steuer=01zeichen?="},
      {"kaputt \xff", "=?utf-8?q?kaputt_=FF?="},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeHeaderText(c.in), c.want) << c.in;
}

// Decodes the text of one Q-encoded word.
std::string qDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(EncodeHeaderText, LongSubjectsSplitIntoFullWordsBetweenCharacters) {
  const std::string subjects[] = {
      "Orvitane: Master „Büroraum-Größe-Übersicht“ meldet: Slave „Werkstattrechner Süd“ "
      "ist seit 15 Minuten nicht erreichbar – bitte prüfen",
      "ÄÖÜäöüß€ÄÖÜäöüß€ÄÖÜäöüß€ÄÖÜäöüß€ÄÖÜäöüß€ÄÖÜäöüß€",
      "Ein Text mit 😀 und noch einem 😀 Emoji und Umlauten äöü am Ende: Übergrößenträger",
  };
  for (const auto& subject : subjects) {
    std::string encoded = encodeHeaderText(subject);
    std::vector<std::string> words;
    // Splits at each blank; when no blank is left, npos makes substr take the rest.
    for (size_t pos = 0;;) {
      size_t sp = encoded.find(' ', pos);
      words.push_back(encoded.substr(pos, sp - pos));
      if (sp == std::string::npos) break;
      pos = sp + 1;
    }
    ASSERT_THAT(words, SizeIs(::testing::Gt(1u))) << encoded;
    std::string decoded;
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      // The prefix "=?utf-8?q?" is 10 characters and "?=" is 2, so a 12-character word carries no
      // text.
      ASSERT_TRUE(w.rfind("=?utf-8?q?", 0) == 0 && w.size() >= 12 && w.substr(w.size() - 2) == "?=")
          << w;
      // 75 characters is the longest encoded word allowed by RFC 2047.
      EXPECT_LE(w.size(), 75u) << w;
      std::string text = w.substr(10, w.size() - 12);
      std::string part = qDecode(text);
      // Each word holds whole characters only.
      EXPECT_EQ(ToValidUtf8(part), part) << w;
      decoded += part;
      if (i + 1 < words.size()) {
        // A word is only closed when the next character would not fit any more.
        std::string next = words[i + 1].substr(10);
        // An unencoded character takes 1 place; otherwise the lead byte gives the UTF-8 length and
        // each byte takes 3. For example "=E2" has lead 0xE2 >= 0xE0, so 3 bytes take 9 places and
        // 0xF0 or above takes 12.
        size_t nextLen = next[0] == '=' ? 3 : 1;
        if (next[0] == '=') {
          unsigned lead = std::stoul(next.substr(1, 2), nullptr, 16);
          nextLen = 3 * (lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1);
        }
        // The word could not have taken the next character, so each word is filled as far as the
        // limit allows.
        EXPECT_GT(w.size() + nextLen, 75u) << w << " / " << words[i + 1];
      }
    }
    // The decoded parts are joined without blanks, so the blanks between words carry no text.
    EXPECT_EQ(decoded, subject);
  }
}

// tm_mon counts from 0 and tm_wday 0 is Sunday. The offset is in seconds east: 19800 is 5 h 30 and
// gives +0530, and -12600 gives -0330.
TEST(FormatMailDate, EnglishNamesAndNumericZone) {
  struct Case {
    int year, mon, mday, wday, hour, min, sec;
    long offset;
    const char* want;
  } cases[] = {
      {2024, 0, 5, 5, 9, 3, 7, 3600, "Fri, 05 Jan 2024 09:03:07 +0100"},
      {2023, 11, 31, 0, 23, 59, 59, 0, "Sun, 31 Dec 2023 23:59:59 +0000"},
      {2025, 6, 14, 1, 0, 0, 0, -5 * 3600, "Mon, 14 Jul 2025 00:00:00 -0500"},
      {2025, 2, 1, 6, 12, 30, 0, 19800, "Sat, 01 Mar 2025 12:30:00 +0530"},
      {2025, 8, 10, 3, 7, 8, 9, -12600, "Wed, 10 Sep 2025 07:08:09 -0330"},
  };
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.mon;
    tm.tm_mday = c.mday;
    tm.tm_wday = c.wday;
    tm.tm_hour = c.hour;
    tm.tm_min = c.min;
    tm.tm_sec = c.sec;
    EXPECT_EQ(formatMailDate(tm, c.offset), c.want);
  }
  // The current-time overload varies, so only the shape of its output is checked.
  std::regex form(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})");
  EXPECT_TRUE(std::regex_match(formatMailDate(WallClock::now()), form));
}

TEST(BuildMessage, HeadersInOrderThenBodyWithCRLF) {
  WallTime now = FromUnixMillis(1'700'000'000'000);
  // The CR LF in the subject becomes two blanks, encoded as "__", and the en dash as =E2=80=93. In
  // the body each bare LF gains a CR, the lone "." line is kept, and a CR LF is added after
  // "Ende".
  std::string msg = buildMessage("alarm@example.org", {"ops@example.org", "second@example.org"},
                                 "Orvitane:\r\npc-1 – offline", "Zeile 1\nZeile 2\r\n.\nEnde", now);
  EXPECT_EQ(msg,
            "From: alarm@example.org\r\n"
            "To: ops@example.org, second@example.org\r\n"
            "Subject: =?utf-8?q?Orvitane:__pc-1_=E2=80=93_offline?=\r\n"
            "Date: " +
                formatMailDate(now) +
                "\r\n"
                "MIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: 8bit\r\n"
                "X-Mailer: Orvitane\r\n"
                "\r\n"
                "Zeile 1\r\nZeile 2\r\n.\r\nEnde\r\n");
  // An ASCII subject with a line break stays unencoded, on one line.
  std::string plain = buildMessage("a@b.c", {"d@e.f"}, "pc-1\nist offline", "", now);
  EXPECT_NE(plain.find("\r\nSubject: pc-1 ist offline\r\n"), std::string::npos);
  // The last six bytes are the Date block's final CR LF, the blank line, and the CR LF appended
  // after the empty body.
  EXPECT_EQ(plain.substr(plain.size() - 6), "\r\n\r\n\r\n");  // empty body: blank line + CR LF
}

std::string repeated(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The header lines of a message, without their CR LF.
std::vector<std::string> headerLines(const std::string& msg) {
  std::vector<std::string> lines;
  for (size_t pos = 0;;) {
    size_t end = msg.find("\r\n", pos);
    // end == pos is the empty line between header and body.
    if (end == std::string::npos || end == pos) break;  // the empty line ends the header
    lines.push_back(msg.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The value of header field `name` with its continuation lines joined again.
std::string unfolded(const std::vector<std::string>& lines, const std::string& name) {
  std::string value;
  bool in = false;
  for (const auto& l : lines) {
    if (l.rfind(name + ": ", 0) == 0) {
      value = l.substr(name.size() + 2);
      in = true;
    } else if (in && !l.empty() && l[0] == ' ') {
      value += l;
    } else {
      in = false;
    }
  }
  return value;
}

// A subject as a reader sees it: encoded words decoded (the blanks between them dropped);
// every word must be at most 75 characters and hold whole characters only.
std::string readSubject(const std::string& value) {
  // A subject that does not start as an encoded word is returned as it is.
  if (value.rfind("=?utf-8?q?", 0) != 0) return value;
  std::string out;
  for (size_t pos = 0;;) {
    size_t sp = value.find(' ', pos);
    std::string w = value.substr(pos, sp - pos);
    EXPECT_LE(w.size(), 75u) << w;
    EXPECT_TRUE(w.rfind("=?utf-8?q?", 0) == 0 && w.size() >= 12 &&
                w.compare(w.size() - 2, 2, "?=") == 0)
        << w;
    std::string part = qDecode(w.substr(10, w.size() - 12));
    EXPECT_EQ(ToValidUtf8(part), part) << w;
    out += part;
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  return out;
}

// The cases put more than 998 bytes into Subject or To. The emoji case shifts four-byte characters
// off by one byte, and 80 recipients of 22 bytes each make the To field far longer than a line.
TEST(BuildMessage, NoHeaderLineIsLongerThan998Bytes) {
  struct Case {
    const char* name;
    std::string subject;
    std::vector<std::string> to;
    std::string wantTo;  // the To field once unfolded
  } cases[] = {
      {"1500-byte id", "Heartbeat-Alarm: " + std::string(1500, 'A') + " nicht erreichbar",
       {"ops@example.org"}, "ops@example.org"},
      {"1500-byte id with blanks",
       "Heartbeat-Alarm: " + repeated("pc 1 ", 300) + "nicht erreichbar",
       {"ops@example.org"}, "ops@example.org"},
      {"1500-byte id of umlauts", "Heartbeat-Alarm: " + repeated("ä", 750) + " nicht erreichbar",
       {"ops@example.org"}, "ops@example.org"},
      {"id of emoji after one byte", "x" + repeated("😀", 400), {"ops@example.org"},
       "ops@example.org"},
      {"neutralised control characters",
       "Heartbeat-Alarm: " + Neutralised(std::string(1500, '\r')) + " nicht erreichbar",
       {"ops@example.org"}, "ops@example.org"},
      {"many recipients", "Alarm", std::vector<std::string>(80, "empfaenger@example.org"),
       [] {
         std::string all = "empfaenger@example.org";
         for (int i = 1; i < 80; ++i) all += ", empfaenger@example.org";
         return all;
       }()},
      // Nothing to fold at: cut between characters, the rest in a continuation line.
      {"one address longer than a line", "Alarm", {std::string(1500, 'a') + "@example.org"},
       std::string(994, 'a') + " " + std::string(506, 'a') + "@example.org"},
  };
  WallTime now = FromUnixMillis(1'700'000'000'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string msg = buildMessage("alarm@example.org", c.to, c.subject, "Text", now);
    auto lines = headerLines(msg);
    for (size_t i = 0; i < lines.size(); ++i) {
      // RFC 5322 limits a line to 998 bytes without its CR LF.
      EXPECT_LE(lines[i].size(), 998u) << "line " << i;
      // No line may cut a multi-byte character in two.
      EXPECT_EQ(ToValidUtf8(lines[i]), lines[i]) << "line " << i;
    }
    EXPECT_EQ(readSubject(unfolded(lines, "Subject")), c.subject);
    EXPECT_EQ(unfolded(lines, "To"), c.wantTo);
    EXPECT_EQ(unfolded(lines, "From"), "alarm@example.org");
    // The body "Text" must end the message, followed by a single CR LF.
    EXPECT_EQ(msg.substr(msg.size() - 6), "Text\r\n");
  }
}

// An ordinary mail, byte for byte: only a line that would be too long is folded, so a subject
// of two encoded words stays on one line.
TEST(BuildMessage, OrdinaryMailUnchanged) {
  WallTime now = FromUnixMillis(1'700'000'000'000);
  // The subject is too long for one encoded word, so it becomes two words with a blank between
  // them on the same line, which is short enough not to be folded.
  std::string msg = buildMessage(
      "alarm@example.org", {"ops@example.org"},
      "Heartbeat-Alarm: Büro-PC Größenwahn (192.168.1.20) nicht erreichbar",
      "Heartbeat-Alarm\n\nZiel:       Büro-PC Größenwahn (192.168.1.20)\n", now);
  // The body already ends in LF, yet the message ends in two CR LF, because one is appended after
  // the converted body.
  EXPECT_EQ(msg,
            "From: alarm@example.org\r\n"
            "To: ops@example.org\r\n"
            "Subject: =?utf-8?q?Heartbeat-Alarm:_B=C3=BCro-PC_Gr=C3=B6=C3=9Fenwahn_(192.168.1.2?= "
            "=?utf-8?q?0)_nicht_erreichbar?=\r\n"
            "Date: " +
                formatMailDate(now) +
                "\r\n"
                "MIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: 8bit\r\n"
                "X-Mailer: Orvitane\r\n"
                "\r\n"
                "Heartbeat-Alarm\r\n\r\nZiel:       Büro-PC Größenwahn (192.168.1.20)\r\n\r\n");
}

}  // namespace
}  // namespace orvitane::alert
