#include "history/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/faulty_file_system.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "testutil_history.h"

namespace orvitane::history {
namespace {

using testsupport::FaultyFileSystem;
using testsupport::ListDir;
using testsupport::ReadAll;
using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

Event numbered(int64_t i) { return PeerEvent(i, Kind::kOnline, "10.0.0.5", "pc-5", i * 10); }

std::vector<Event> numberedRange(int64_t from, int64_t to) {
  std::vector<Event> out;
  for (int64_t i = from; i <= to; ++i) out.push_back(numbered(i));
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<Journal> open(std::vector<Event>* loaded, sys::FileSystem* fs = nullptr,
                                size_t rotate = kRotateBytes) {
    JournalOptions o;
    o.dir = dir_.File("data");
    o.fs = fs;
    o.logf = log_.Func();
    o.rotateBytes = rotate;
    return Journal::Open(std::move(o), loaded);
  }
  std::string file() const { return dir_.File("data/history.jsonl"); }
  std::string encoded(const std::vector<Event>& evs) {
    std::string s;
    for (const Event& ev : evs) s += EncodeLine(ev);
    return s;
  }

  TempDir dir_;
  CollectLog log_;
};

TEST_F(JournalTest, AppendedEntriesComeBackAfterARestart) {
  std::vector<Event> loaded;
  {
    auto j = open(&loaded);
    EXPECT_THAT(loaded, IsEmpty());
    for (const Event& ev : numberedRange(1, 3)) j->Append(ev);
  }  // the destructor writes what is queued
  EXPECT_EQ(ReadAll(file()), encoded(numberedRange(1, 3)));
  {
    auto j = open(&loaded);
    EXPECT_EQ(loaded, numberedRange(1, 3));
    j->Append(numbered(4));
    j->Flush();
    EXPECT_EQ(ReadAll(file()), encoded(numberedRange(1, 4)));
  }
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

// A write cut off after any number of bytes (a kill, a power cut, a full disk) leaves the whole
// lines readable; the next start skips the fragment with one warning and ends the file cleanly.
TEST_F(JournalTest, AWriteCutAtAnyByteKeepsEveryWholeLine) {
  const std::string line = EncodeLine(numbered(4));
  for (size_t cut = 0; cut < line.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::filesystem::remove_all(dir_.File("data"));
    CollectLog log;
    {
      std::vector<Event> ignored;
      auto j = open(&ignored);
      for (const Event& ev : numberedRange(1, 3)) j->Append(ev);
    }
    {
      FaultyFileSystem fs;
      fs.FullAfter(cut);
      std::vector<Event> ignored;
      auto j = open(&ignored, &fs);
      j->Append(numbered(4));
    }
    std::vector<Event> loaded;
    JournalOptions o;
    o.dir = dir_.File("data");
    o.logf = log.Func();
    {
      auto j = Journal::Open(o, &loaded);
    }
    // All but the line feed: the entry is whole and stays.
    const bool whole = cut == line.size() - 1;
    EXPECT_EQ(loaded, numberedRange(1, whole ? 4 : 3));
    EXPECT_EQ(ReadAll(file()), encoded(loaded));
    if (cut == 0 || whole) {
      EXPECT_THAT(log.Lines(), IsEmpty());
    } else {
      EXPECT_THAT(log.At(Level::Warn), ElementsAre("Verlauf: unvollständige letzte Zeile übersprungen"));
    }
    // Repaired once: the next start has nothing to say.
    CollectLog again;
    o.logf = again.Func();
    loaded.clear();
    { auto j = Journal::Open(o, &loaded); }
    EXPECT_THAT(again.Lines(), IsEmpty());
  }
}

// A process killed with SIGKILL while it appends as fast as it can.
TEST_F(JournalTest, KillNineWhileAppendingLeavesWholeLines) {
  const std::string data = dir_.File("data");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer's own step, one write per line, without its thread: a thread started after
    // fork is more than some sanitizers allow.
    sys::FileSystem* fs = sys::DefaultFileSystem();
    if (!fs->MakeDirs(data, 0700).ok()) ::_exit(2);
    auto f = fs->OpenAppend(data + "/history.jsonl", 0600);
    if (!f.ok()) ::_exit(3);
    for (int64_t i = 1;; ++i) {
      if (!(*f)->Write(EncodeLine(numbered(i))).ok()) ::_exit(4);
    }
  }
  // Let it write for a while, then kill it wherever it is.
  for (int i = 0; i < 400 && testsupport::ReadAll(file()).size() < 200000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string text = ReadAll(file());
  FileContent raw = ParseFile(text);
  ASSERT_THAT(raw.events, ::testing::Not(IsEmpty()));
  EXPECT_LE(raw.skipped, 1u);  // at most the torn last line
  EXPECT_EQ(raw.skipped == 1, raw.tornTail);
  // Every whole line is there, in order, none missing in between.
  EXPECT_EQ(raw.events, numberedRange(1, static_cast<int64_t>(raw.events.size())));

  std::vector<Event> loaded;
  JournalOptions o;
  o.dir = data;
  { auto j = Journal::Open(o, &loaded); }
  EXPECT_EQ(loaded, raw.events);
  EXPECT_EQ(ReadAll(file()), encoded(loaded));
}

TEST_F(JournalTest, RotatesIntoOneOldFile) {
  const size_t lineSize = EncodeLine(numbered(10)).size();
  const size_t limit = lineSize * 10;  // ten lines of numbers 10..99 per file
  {
    std::vector<Event> ignored;
    auto j = open(&ignored, nullptr, limit);
    for (const Event& ev : numberedRange(10, 44)) j->Append(ev);
  }
  EXPECT_THAT(ListDir(dir_.File("data")), ElementsAre("history.1.jsonl", "history.jsonl"));
  const std::string old = ReadAll(dir_.File("data/history.1.jsonl"));
  const std::string cur = ReadAll(file());
  EXPECT_EQ(old, encoded(numberedRange(30, 39)));
  EXPECT_EQ(cur, encoded(numberedRange(40, 44)));

  std::vector<Event> loaded;
  { auto j = open(&loaded, nullptr, limit); }
  EXPECT_EQ(loaded, numberedRange(30, 44));
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(JournalTest, ARotationThatFailsKeepsEveryLineAndLogsOnce) {
  const size_t limit = EncodeLine(numbered(10)).size() * 10;
  FaultyFileSystem fs;
  fs.FailOn(FaultyFileSystem::Op::kRename, EACCES);
  {
    std::vector<Event> ignored;
    auto j = open(&ignored, &fs, limit);
    for (const Event& ev : numberedRange(10, 25)) j->Append(ev);
  }
  EXPECT_THAT(log_.At(Level::Error), SizeIs(1));
  EXPECT_THAT(ListDir(dir_.File("data")), ElementsAre("history.jsonl"));
  EXPECT_EQ(ReadAll(file()), encoded(numberedRange(10, 25)));
}

TEST_F(JournalTest, AFullDiskCostsLinesAndOneErrorLine) {
  const size_t lineSize = EncodeLine(numbered(1)).size();
  FaultyFileSystem fs;
  {
    std::vector<Event> ignored;
    auto j = open(&ignored, &fs);
    fs.FullAfter(lineSize + 7);  // the second line breaks off after 7 bytes
    for (const Event& ev : numberedRange(1, 5)) j->Append(ev);
    j->Flush();
    EXPECT_THAT(log_.At(Level::Error), SizeIs(1));
    fs.FailOn(FaultyFileSystem::Op::kNone, 0);  // space again
    j->Append(numbered(6));
    j->Flush();
    EXPECT_THAT(log_.At(Level::Info), ElementsAre("Verlauf wird wieder geschrieben"));
  }
  CollectLog next;
  JournalOptions o;
  o.dir = dir_.File("data");
  o.logf = next.Func();
  std::vector<Event> loaded;
  { auto j = Journal::Open(o, &loaded); }
  EXPECT_EQ(loaded, (std::vector<Event>{numbered(1), numbered(6)}));
  EXPECT_THAT(next.At(Level::Warn), ElementsAre("Verlauf: 1 unlesbare Zeile(n) übersprungen"));
}

TEST_F(JournalTest, AnUnwritableFolderIsLoggedAndNothingBlocks) {
  testsupport::WriteAll(dir_.File("data"), "a file where the folder should be");
  std::vector<Event> loaded;
  auto j = open(&loaded);
  j->Append(numbered(1));
  j->Flush();
  EXPECT_THAT(log_.At(Level::Error), SizeIs(2));  // the folder, then the first write
}

// A FIFO in the file's place would hold the start until a writer came, and later every append
// until a reader came. It is logged once; the history then lives in memory only.
TEST_F(JournalTest, AFifoInThePlaceOfTheFileIsNeitherReadNorWritten) {
  std::filesystem::create_directories(dir_.File("data"));
  testsupport::MakeFifo(dir_.File("data/history.jsonl"));
  std::vector<Event> loaded;
  auto j = testsupport::WithoutWaitingOn<std::unique_ptr<Journal>>(
      file(), testsupport::kWriterEnd, [&] { return open(&loaded); });
  EXPECT_THAT(loaded, IsEmpty());
  testsupport::WithoutWaitingOn<bool>(file(), testsupport::kReaderEnd, [&] {
    j->Append(numbered(1));
    j->Flush();
    j.reset();
    return true;
  });
  EXPECT_THAT(log_.Lines(),
              ElementsAre(std::pair(Level::Error, "Verlauf lesen: open " + file() +
                                                      ": keine reguläre Datei – Verlauf wird "
                                                      "nicht gespeichert")));
  EXPECT_TRUE(std::filesystem::is_fifo(file()));
}

// A line far longer than any entry is skipped like a damaged one, without being decoded.
TEST_F(JournalTest, AnOverlongLineIsSkipped) {
  const std::string overlong = EncodeLine(PeerEvent(2, Kind::kOnline, "10.0.0.9",
                                                    std::string(100 << 10, 'p')));
  const Event longButFine = PeerEvent(3, Kind::kOnline, "10.0.0.9", std::string(32 << 10, 'q'));
  ASSERT_GT(overlong.size(), kMaxLineBytes);
  std::filesystem::create_directories(dir_.File("data"));
  testsupport::WriteAll(file(), EncodeLine(numbered(1)) + overlong + EncodeLine(longButFine) +
                                    EncodeLine(numbered(4)));
  std::vector<Event> loaded;
  { auto j = open(&loaded); }
  EXPECT_EQ(loaded, (std::vector<Event>{numbered(1), longButFine, numbered(4)}));
  EXPECT_THAT(log_.At(Level::Warn), ElementsAre("Verlauf: 1 unlesbare Zeile(n) übersprungen"));
  EXPECT_EQ(ReadAll(file()), encoded({numbered(1), longButFine, numbered(4)}));
}

// A file beyond the bound is not read into memory; the first append moves it aside, so the
// next start reads the new file.
TEST_F(JournalTest, AnOversizedFileIsNotReadAndRotatedAway) {
  std::filesystem::create_directories(dir_.File("data"));
  const std::string big = encoded(numberedRange(10, 40));
  testsupport::WriteAll(file(), big);
  auto openBounded = [&](std::vector<Event>* loaded) {
    JournalOptions o;
    o.dir = dir_.File("data");
    o.logf = log_.Func();
    o.maxFileBytes = 1000;
    return Journal::Open(std::move(o), loaded);
  };
  ASSERT_GT(big.size(), 1000u);
  std::vector<Event> loaded;
  {
    auto j = openBounded(&loaded);
    EXPECT_THAT(loaded, IsEmpty());
    EXPECT_THAT(log_.At(Level::Error),
                ElementsAre("Verlauf lesen: read " + file() + ": Datei ist größer als 1000 Bytes"));
    EXPECT_EQ(ReadAll(file()), big);
    j->Append(numbered(41));
  }
  EXPECT_EQ(ReadAll(dir_.File("data/history.1.jsonl")), big);
  EXPECT_EQ(ReadAll(file()), encoded({numbered(41)}));
  { auto j = openBounded(&loaded); }
  EXPECT_EQ(loaded, (std::vector<Event>{numbered(41)}));
}

}  // namespace
}  // namespace orvitane::history
