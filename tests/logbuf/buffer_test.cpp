/*
 * Tests the bounded log buffer, in which each Add stores an entry and prints one console line
 * through the writer it was given. The entry keeps the time, the level's JSON name and the message
 * unchanged. The console line carries a stamp or a journal priority, a padded level tag and the
 * message with control characters escaped. Entries() hands out copies, the oldest entry drops once
 * capacity is reached, Clear empties without printing, and Addf and Sink feed the same path. The
 * Console helper collects writer output under a mutex so several threads may print at once.
 */
#include "logbuf/buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/format.h"
#include "common/json.h"

namespace orvitane::logbuf {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Collects console lines; safe to write from several threads.
class Console {
 public:
  // The writer captures this, so the Console must outlive the Buffer using it; the lock serves the
  // concurrent test.
  ConsoleWriter Writer() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    };
  }
  // Returns a copy under the lock so the caller's vector cannot change while other threads still
  // write.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Collects only the message texts of a snapshot, oldest first.
std::vector<std::string> Messages(const Buffer& b) {
  std::vector<std::string> out;
  for (const Entry& e : b.Entries()) out.push_back(e.Msg);
  return out;
}

// The part of a console line after "yyyy/mm/dd hh:mm:ss ", checking the stamp's shape.
std::string AfterStamp(const std::string& line) {
  // The stamp is 19 characters plus one space, hence the cut at 20; a shorter line is returned
  // whole so the failing expectation shows it.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  return line.size() >= 20 ? line.substr(20) : line;
}

TEST(Buffer, KeepsTheNewestEntries) {
  Console console;
  Buffer b(500, console.Writer());
  // Adds 501 messages, m0 to m500, to a capacity of 500, so exactly m0 is dropped while all 501
  // were still printed.
  for (int i = 0; i <= 500; ++i) b.Add(Level::Info, "m" + std::to_string(i));
  std::vector<std::string> msgs = Messages(b);
  ASSERT_EQ(msgs.size(), 500u);
  EXPECT_EQ(msgs.front(), "m1");
  EXPECT_EQ(msgs.back(), "m500");
  EXPECT_EQ(console.Lines().size(), 501u);  // dropped entries were printed all the same

  Buffer small(2, console.Writer());
  // With capacity 2, adding a, b and c drops a: the oldest entry goes first.
  for (const char* m : {"a", "b", "c"}) small.Add(Level::Warn, m);
  EXPECT_THAT(Messages(small), ElementsAre("b", "c"));
}

TEST(Buffer, LevelsAndConsoleTags) {
  struct Case {
    std::string level;
    const char* tag;
  } cases[] = {
      {"info", "INFO  "},  {"warn", "WARN  "}, {"error", "ERROR "}, {"success", "OK    "},
      {"debug", "INFO  "}, {"WARN", "INFO  "}, {"Error", "INFO  "}, {"", "INFO  "},
  };
  // The level string is stored as given, but only the exact lower-case names info, warn, error and
  // success get their own tag; other case, unknown names and the empty string print as INFO.
  for (const auto& c : cases) {
    Console console;
    Buffer b(10, console.Writer());
    b.Add(c.level, "Nachricht");
    std::vector<Entry> entries = b.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Level, c.level);
    EXPECT_EQ(entries[0].Msg, "Nachricht");
    ASSERT_EQ(console.Lines().size(), 1u);
    EXPECT_EQ(AfterStamp(console.Lines()[0]), std::string(c.tag) + "Nachricht\n") << c.level;
  }

  // The enum levels store their JSON names.
  Console console;
  Buffer b(10, console.Writer());
  // Success is added fourth, so the fourth console line is the one that must show the OK tag.
  for (Level l : {Level::Info, Level::Warn, Level::Error, Level::Success}) b.Add(l, "x");
  std::vector<std::string> levels;
  for (const Entry& e : b.Entries()) levels.push_back(e.Level);
  EXPECT_THAT(levels, ElementsAre("info", "warn", "error", "success"));
  EXPECT_EQ(AfterStamp(console.Lines()[3]), "OK    x\n");
}

TEST(Buffer, ConsoleLineComposesStampTagAndMessage) {
  const int64_t t = 1'700'000'000'123;
  // The line is FormatLogStamp, one space, a tag padded to six characters, the message and a line
  // feed; an empty message still keeps the padding and the line feed.
  EXPECT_EQ(ConsoleLine(t, "success", "Überwachung gestartet"),
            FormatLogStamp(t) + " OK    Überwachung gestartet\n");
  EXPECT_EQ(ConsoleLine(t, "error", ""), FormatLogStamp(t) + " ERROR \n");
}

// The journal stamps the time itself and files each line by the priority in front.
TEST(Buffer, JournalLinesCarryThePriorityInsteadOfTheStamp) {
  Console console;
  // In journal style a priority in angle brackets replaces the stamp: 3 for error, 4 warn, 5
  // success, 6 info and unknown levels; escaping works as in the stamped style.
  Buffer b(10, console.Writer(), LineStyle::kJournal);
  b.Add(Level::Error, "UDP-Port belegt");
  b.Add(Level::Warn, "Slave \"pc\x1b\" still\n");
  b.Add(Level::Success, "Slave wieder online");
  b.Add(Level::Info, "Master gestartet");
  b.Add("unbekannt", "x");
  EXPECT_THAT(console.Lines(),
              ElementsAre("<3>ERROR UDP-Port belegt\n", "<4>WARN  Slave \"pc\\x1b\" still\n",
                          "<5>OK    Slave wieder online\n", "<6>INFO  Master gestartet\n",
                          "<6>INFO  x\n"));
  // The page's log is the same in both styles.
  EXPECT_THAT(Messages(b), ElementsAre("UDP-Port belegt", "Slave \"pc\x1b\" still\n",
                                       "Slave wieder online", "Master gestartet", "x"));
}

TEST(Buffer, MessageEndingInLineFeedPrintsOneLine) {
  Console console;
  Buffer b(10, console.Writer());
  // One trailing line feed is dropped before printing, so the console shows one line rather than
  // an escaped \x0a, while the entry keeps it.
  b.Add(Level::Info, "eine Zeile\n");
  ASSERT_EQ(console.Lines().size(), 1u);
  EXPECT_EQ(AfterStamp(console.Lines()[0]), "INFO  eine Zeile\n");
  EXPECT_THAT(Messages(b), ElementsAre("eine Zeile\n"));
}

TEST(Buffer, EntriesAreIndependentCopies) {
  Console console;
  Buffer b(3, console.Writer());
  b.Add(Level::Info, "a");
  b.Add(Level::Info, "b");
  // Entries() returns a copy: changing it leaves the buffer untouched, and later adds or Clear
  // leave the copy untouched.
  std::vector<Entry> copy = b.Entries();

  copy[0].Msg = "geändert";
  EXPECT_THAT(Messages(b), ElementsAre("a", "b"));

  b.Add(Level::Info, "c");
  b.Add(Level::Info, "d");
  // With capacity 3, c and d push a out, and Clear then empties the buffer; the copy still has its
  // two entries.
  b.Clear();
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[1].Msg, "b");
}

TEST(Buffer, ClearEmptiesSilently) {
  Console console;
  Buffer b(10, console.Writer());
  b.Add(Level::Info, "a");
  b.Clear();
  EXPECT_THAT(b.Entries(), IsEmpty());
  EXPECT_EQ(DumpJson(ToJson(b.Entries())), "[]");
  // Clear prints nothing, so only the line from Add is on the console.
  EXPECT_EQ(console.Lines().size(), 1u);  // only the addition printed
}

TEST(Buffer, AddfFormatsLikeTheMessageTexts) {
  Console console;
  Buffer b(10, console.Writer());
  // An Error prints its text, Quoted wraps the name in double quotes, and Span shows 90 seconds as
  // 1m30s.
  b.Addf(Level::Error, "Senden fehlgeschlagen: {}", Error("Netzwerk nicht erreichbar"));
  b.Addf(Level::Warn, "Slave {} still seit {}", Quoted("pc-1"), Span(std::chrono::seconds(90)));
  EXPECT_THAT(Messages(b), ElementsAre("Senden fehlgeschlagen: Netzwerk nicht erreichbar",
                                       "Slave \"pc-1\" still seit 1m30s"));

  // Sink returns a LogFunc that feeds the same entries and console, so this message is the third
  // console line.
  LogFunc sink = b.Sink();
  sink(Level::Success, "über die Senke");
  EXPECT_EQ(b.Entries().back().Level, "success");
  EXPECT_EQ(b.Entries().back().Msg, "über die Senke");
  EXPECT_EQ(console.Lines().size(), 3u);
}

TEST(Buffer, EntryJsonKeysInOrder) {
  Entry e{1700000000123, "warn", "a<b & \"c\""};
  EXPECT_EQ(DumpJson(e.ToJson()),
            R"({"timeMs":1700000000123,"level":"warn","msg":"a\u003cb \u0026 \"c\""})");
  EXPECT_EQ(DumpJson(ToJson({e, Entry{}})),
            R"([{"timeMs":1700000000123,"level":"warn","msg":"a\u003cb \u0026 \"c\""},)"
            R"({"timeMs":0,"level":"","msg":""}])");
}

TEST(Buffer, EntryTimeIsNow) {
  Console console;
  Buffer b(10, console.Writer());
  // The entry's time is taken inside Add, so it must lie between the two clock reads.
  const int64_t before = NowUnixMillis();
  b.Add(Level::Info, "x");
  const int64_t after = NowUnixMillis();
  EXPECT_GE(b.Entries()[0].TimeMs, before);
  EXPECT_LE(b.Entries()[0].TimeMs, after);
}

TEST(Buffer, ConsoleNeutralisesControlCharacters) {
  struct Case {
    std::string msg;
    std::string shown;
  } cases[] = {
      {"pc\x1b[2J\x1b]0;owned\x07-1", "pc\\x1b[2J\\x1b]0;owned\\x07-1"},
      {"a\rb\tc\x7f", "a\\x0db\\x09c\\x7f"},
      {"zwei\nZeilen\n", "zwei\\x0aZeilen"},
      {"leer\n\n", "leer\\x0a"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},
      {"roh \x9b"
       "31m",
       "roh \\x9b31m"},
      {"Grüße – 東京 \xf0\x9f\x94\x94", "Grüße – 東京 \xf0\x9f\x94\x94"},
      {"C:\\Töne\\x.wav", "C:\\Töne\\x.wav"},
  };
  for (const auto& c : cases) {
    Console console;
    Buffer b(10, console.Writer());
    b.Add(Level::Warn, c.msg);
    ASSERT_EQ(console.Lines().size(), 1u);
    EXPECT_EQ(AfterStamp(console.Lines()[0]), "WARN  " + c.shown + "\n") << c.msg;
    EXPECT_THAT(Messages(b), ElementsAre(c.msg));  // the entry keeps the text unchanged
  }
}

TEST(Buffer, WritesToStandardOutputByDefault) {
  // Without a writer the buffer prints to standard output, which gtest captures here.
  Buffer b(10);
  ::testing::internal::CaptureStdout();
  b.Add(Level::Success, "Überwachung gestartet");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(AfterStamp(out), "OK    Überwachung gestartet\n");
}

TEST(Buffer, ConcurrentAddsKeepWholeLinesAndTheNewestEntries) {
  Console console;
  // Four threads each add 400 messages, alternating Addf and the sink; the total of 1600 overflows
  // the capacity of 500, so only the newest 500 remain.
  Buffer b(500, console.Writer());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&b, t] {
      LogFunc sink = b.Sink();
      for (int i = 0; i < kPerThread; ++i) {
        if (i % 2 == 0) {
          b.Addf(Level::Info, "t{} n{}", t, i);
        } else {
          sink(Level::Warn, fmt::format("t{} n{}", t, i));
        }
        if (i % 50 == 0) {
          // A read while other threads add must never see more than the capacity.
          EXPECT_LE(b.Entries().size(), 500u);
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<Entry> entries = b.Entries();
  EXPECT_EQ(entries.size(), 500u);
  // Each thread's own entries stay in its order.
  std::vector<int> last(kThreads, -1);
  for (const Entry& e : entries) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(e.Msg.c_str(), "t%d n%d", &t, &i), 2) << e.Msg;
    // Each thread's numbers must rise strictly, while entries of different threads may interleave
    // in any order.
    EXPECT_GT(i, last[t]);
    last[t] = i;
  }
  std::vector<std::string> lines = console.Lines();
  // All 1600 adds printed one line each, and every line ends in a line feed, so no two writes were
  // merged or split.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  for (const std::string& line : lines) EXPECT_THAT(line, EndsWith("\n"));
}

}  // namespace
}  // namespace orvitane::logbuf
