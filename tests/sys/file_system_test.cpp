// The POSIX file system's guards on what it reads: only regular files, never waiting on a pipe
// or reading a device without end, and never more than the caller's bound.
#include "sys/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/error_matchers.h"
#include "support/faulty_file_system.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orvitane::sys {
namespace {

using testsupport::ErrorIs;
using testsupport::IsOk;
using testsupport::kReaderEnd;
using testsupport::kWriterEnd;
using testsupport::MakeFifo;
using testsupport::TempDir;
using testsupport::WithoutWaitingOn;
using testsupport::WriteAll;
using ::testing::Not;

// A file of exactly maxBytes (4 of 4) is read and one byte more is too large; the message gives
// the bound through ByteSize, so 1 << 20 shows as 1 MiB. A link to /dev/zero, a FIFO and a folder
// fail at open as not regular, while a link to a regular file is followed.
TEST(FileSystemTest, ReadFileTakesOnlyRegularFilesWithinTheBound) {
  TempDir dir;
  WriteAll(dir.File("small"), "abcd");
  WriteAll(dir.File("two-mib"), std::string(2 << 20, ' '));
  std::filesystem::create_directories(dir.File("folder"));
  std::filesystem::create_symlink("/dev/zero", dir.File("zero"));
  std::filesystem::create_symlink(dir.File("small"), dir.File("link"));
  MakeFifo(dir.File("fifo"));

  // The message field is compared only for the two error kinds that carry one.
  enum class Want { kContent, kTooLarge, kNotRegular, kMissing };
  struct Case {
    const char* name;
    size_t maxBytes;
    Want want;
    std::string message;  // of the error, when one is expected
  };
  const Case cases[] = {
      {"small", 4, Want::kContent, ""},
      {"link", 100, Want::kContent, ""},  // a link to a regular file is followed
      {"small", 3, Want::kTooLarge, "read " + dir.File("small") + ": Datei ist größer als 3 Bytes"},
      {"two-mib", 1 << 20, Want::kTooLarge,
       "read " + dir.File("two-mib") + ": Datei ist größer als 1 MiB"},
      {"zero", 1 << 20, Want::kNotRegular, "open " + dir.File("zero") + ": keine reguläre Datei"},
      {"fifo", 1 << 20, Want::kNotRegular, "open " + dir.File("fifo") + ": keine reguläre Datei"},
      {"folder", 1 << 20, Want::kNotRegular, "open " + dir.File("folder") + ": keine reguläre Datei"},
      {"missing", 1 << 20, Want::kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    // Each read runs through WithoutWaitingOn with the writer end so the FIFO case does not hang
    // the test.
    Result<std::string> got = WithoutWaitingOn<Result<std::string>>(
        path, kWriterEnd, [&] { return DefaultFileSystem()->ReadFile(path, c.maxBytes); });
    switch (c.want) {
      case Want::kContent:
        ASSERT_THAT(got, IsOk());
        EXPECT_EQ(*got, "abcd");
        break;
      case Want::kTooLarge:
        ASSERT_THAT(got, Not(IsOk()));
        EXPECT_EQ(got.error().code(), std::errc::file_too_large);
        EXPECT_EQ(got.error().message(), c.message);
        break;
      case Want::kNotRegular:
        EXPECT_THAT(got.error(), ErrorIs(kErrNotRegularFile));
        EXPECT_EQ(got.error().message(), c.message);
        break;
      // For a missing file only the errno is compared, not the message.
      case Want::kMissing:
        EXPECT_EQ(got.error().code(), std::errc::no_such_file_or_directory);
        break;
    }
  }
}

// Only the FIFO is pinned to kErrNotRegularFile; the folder may fail with any error.
TEST(FileSystemTest, OpenAppendRefusesWhatIsNoRegularFile) {
  TempDir dir;
  MakeFifo(dir.File("fifo"));
  std::filesystem::create_directories(dir.File("folder"));
  for (const char* name : {"fifo", "folder"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    using Opened = Result<std::unique_ptr<WritableFile>>;
    // The reader end here, since opening a FIFO for writing is what waits for a reader.
    Opened got = WithoutWaitingOn<Opened>(
        path, kReaderEnd, [&] { return DefaultFileSystem()->OpenAppend(path, 0600); });
    EXPECT_THAT(got.error(), Not(IsOk()));
    if (std::string(name) == "fifo") {
      EXPECT_THAT(got.error(), ErrorIs(kErrNotRegularFile));
    }
  }
  // A regular file is appended to as before, also when it is new.
  auto file = DefaultFileSystem()->OpenAppend(dir.File("log"), 0600);
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT((*file)->Write("a\n"), IsOk());
  ASSERT_THAT((*file)->Close(), IsOk());
  EXPECT_EQ(testsupport::ReadAll(dir.File("log")), "a\n");
}

// ListDir does not follow links: the link to a regular file has regular=false like the FIFO and
// the folder. Ages come from modification times, with "old" set one hour back and 60 seconds of
// tolerance.
TEST(FileSystemTest, ListDirTellsFilesFromTheRestWithTheirAge) {
  TempDir dir;
  WriteAll(dir.File("old"), "x");
  WriteAll(dir.File("new"), "x");
  std::filesystem::create_directories(dir.File("folder"));
  std::filesystem::create_symlink(dir.File("old"), dir.File("link"));
  MakeFifo(dir.File("fifo"));
  std::filesystem::last_write_time(dir.File("old"),
                                   std::filesystem::last_write_time(dir.File("old")) -
                                       std::chrono::hours(1));
  const WallTime now = WallClock::now();

  auto entries = DefaultFileSystem()->ListDir(dir.path());
  ASSERT_THAT(entries, IsOk());
  // Sorted by name so the comparison does not depend on listing order.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, bool>> kinds;
  for (const DirEntry& e : *entries) kinds.emplace_back(e.name, e.regular);
  EXPECT_THAT(kinds, ::testing::ElementsAre(std::pair<std::string, bool>{"fifo", false},
                                            std::pair<std::string, bool>{"folder", false},
                                            std::pair<std::string, bool>{"link", false},
                                            std::pair<std::string, bool>{"new", true},
                                            std::pair<std::string, bool>{"old", true}));
  auto ageOf = [&](const std::string& name) {
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const DirEntry& e) { return e.name == name; });
    return std::chrono::duration_cast<std::chrono::seconds>(now - it->modified).count();
  };
  EXPECT_NEAR(ageOf("old"), 3600, 60);
  EXPECT_NEAR(ageOf("new"), 0, 60);

  auto missing = DefaultFileSystem()->ListDir(dir.File("missing"));
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

// ByteSize uses the largest unit that divides the size exactly: 1536 is no whole KiB so stays in
// bytes, and 1 MiB + 1 KiB prints as 1025 KiB.
TEST(FileSystemTest, ByteSizes) {
  const std::pair<size_t, const char*> cases[] = {
      {0, "0 Bytes"},          {3, "3 Bytes"},         {1024, "1 KiB"},
      {1536, "1536 Bytes"},    {64 << 10, "64 KiB"},   {1 << 20, "1 MiB"},
      {16 << 20, "16 MiB"},    {(1 << 20) + 1024, "1025 KiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace orvitane::sys
