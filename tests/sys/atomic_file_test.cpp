/*
 * Tests AtomicFile, which writes into a temporary file named from a pattern whose "*" becomes ten
 * digits and commits it over a target by renaming, together with IsTempName and RemoveStaleTemps
 * that recognise and clear such leftovers. The lifecycle under test is Create, any number of Write
 * calls, then one Commit or Abort, with destruction also removing an uncommitted file. A
 * FaultyFileSystem passed to Create makes single operations fail, so the tests can check that
 * FailedStep names the step, the target keeps its previous content and no temporary file remains.
 */
#include "sys/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/error_matchers.h"

namespace orvitane::sys {
namespace {

using testsupport::IsOk;

using ::testing::Not;

using testsupport::Exists;
using testsupport::FaultyFileSystem;
using testsupport::ListDir;
using testsupport::Mode;
using testsupport::ReadAll;
using testsupport::WriteAll;
using testsupport::TempDir;

// The temporary file lies in the given folder, starts with the text before "*", ends with the text
// after it and has mode 0600. An empty Write is accepted, and the target still reads "old" until
// Commit, so no reader sees a partial write.
TEST(AtomicFileTest, WritesInChunksAndReplacesTheTarget) {
  TempDir dir;
  std::string target = dir.File("out.bin");
  WriteAll(target, "old");
  auto f = AtomicFile::Create(dir.path(), "up-*.part", 0600);
  ASSERT_THAT(f, IsOk()) << f.error().message();
  std::string temp = f->TempPath();
  EXPECT_EQ(temp.rfind(dir.path() + "/up-", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 5), ".part");
  EXPECT_EQ(Mode(temp), 0600u);
  ASSERT_THAT(f->Write("hello "), IsOk());
  ASSERT_THAT(f->Write(""), IsOk());
  ASSERT_THAT(f->Write("world"), IsOk());
  EXPECT_EQ(ReadAll(target), "old");
  ASSERT_THAT(f->Commit(target), IsOk());
  EXPECT_EQ(ReadAll(target), "hello world");
  EXPECT_FALSE(Exists(temp));
  // After the rename only the target is left in the folder.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.bin"});
  // Nothing works after the commit, and nothing is removed.
  EXPECT_THAT(f->Write("x"), Not(IsOk()));
  f->Abort();
  EXPECT_EQ(ReadAll(target), "hello world");
}

// Leaving scope without Commit deletes the temporary file; Abort may be called twice, and a Commit
// after Abort fails without creating the target.
TEST(AtomicFileTest, DestructionAndAbortRemoveTheTemporaryFile) {
  TempDir dir;
  std::string temp;
  {
    auto f = AtomicFile::Create(dir.path(), "a-*", 0600);
    ASSERT_THAT(f, IsOk());
    temp = f->TempPath();
    ASSERT_THAT(f->Write("data"), IsOk());
    EXPECT_TRUE(Exists(temp));
  }
  EXPECT_FALSE(Exists(temp));

  auto g = AtomicFile::Create(dir.path(), "b-*", 0600);
  ASSERT_THAT(g, IsOk());
  g->Abort();
  g->Abort();
  EXPECT_THAT(g->Commit(dir.File("never")), Not(IsOk()));
  // An empty folder shows that neither the temporary file nor "never" exists.
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The open file moves with the value out of the Result; writing and committing through the new
// object must work while the moved-from object stays alive in f until the end.
TEST(AtomicFileTest, MovedFromObjectLeavesTheFileAlone) {
  TempDir dir;
  auto f = AtomicFile::Create(dir.path(), "m-*", 0600);
  ASSERT_THAT(f, IsOk());
  AtomicFile moved = std::move(f).value();
  ASSERT_THAT(moved.Write("x"), IsOk());
  ASSERT_THAT(moved.Commit(dir.File("t")), IsOk());
  EXPECT_EQ(ReadAll(dir.File("t")), "x");
}

// Two creations with the same pattern in one folder get different names, so concurrent saves do
// not collide.
TEST(AtomicFileTest, NamesAreNewEachTime) {
  TempDir dir;
  auto a = AtomicFile::Create(dir.path(), "n-*.json", 0600);
  auto b = AtomicFile::Create(dir.path(), "n-*.json", 0600);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->TempPath(), b->TempPath());
}

// A usual umask such as 022 would clear the group write bit of 0660; the temporary file must still
// have exactly 0660.
TEST(AtomicFileTest, ModeIsExactDespiteUmask) {
  TempDir dir;
  auto f = AtomicFile::Create(dir.path(), "p-*", 0660);
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(Mode(f->TempPath()), 0660u);
}

// With replace=false an existing target is refused with file_exists, the rename is named as the
// failed step and the temporary file is removed; a free name commits normally.
TEST(AtomicFileTest, NoReplaceKeepsAnExistingTarget) {
  TempDir dir;
  std::string target = dir.File("key");
  WriteAll(target, "first");
  auto f = AtomicFile::Create(dir.path(), "k-*", 0600);
  ASSERT_THAT(f, IsOk());
  ASSERT_THAT(f->Write("second"), IsOk());
  Error err = f->Commit(target, /*replace=*/false);
  EXPECT_EQ(err.code(), std::errc::file_exists);
  EXPECT_EQ(f->FailedStep(), AtomicFile::Step::kRename);
  EXPECT_EQ(ReadAll(target), "first");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"key"});

  auto g = AtomicFile::Create(dir.path(), "k-*", 0600);
  ASSERT_THAT(g, IsOk());
  ASSERT_THAT(g->Write("fresh"), IsOk());
  ASSERT_THAT(g->Commit(dir.File("key2"), false), IsOk());
  EXPECT_EQ(ReadAll(dir.File("key2")), "fresh");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"key", "key2"}));
}

// A missing folder fails at Create with ENOENT, before any file exists.
TEST(AtomicFileTest, CreateFailsInAMissingFolder) {
  TempDir dir;
  auto f = AtomicFile::Create(dir.File("nope"), "x-*", 0600);
  ASSERT_THAT(f, Not(IsOk()));
  EXPECT_EQ(f.error().code(), std::errc::no_such_file_or_directory);
}

// One injected fault: the file system operation to fail, the errno it returns and the AtomicFile
// step that must be reported; name becomes the test name suffix.
struct FaultCase {
  const char* name;
  FaultyFileSystem::Op op;
  int err;
  AtomicFile::Step step;
};

class AtomicFileFaults : public ::testing::TestWithParam<FaultCase> {};

// Write and Commit are chained so one err holds whichever step failed; its code must equal the
// injected errno, e.g. ENOSPC compares equal to std::errc::no_space_on_device.
TEST_P(AtomicFileFaults, LeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  std::string target = dir.File("t.json");
  WriteAll(target, "previous");
  FaultyFileSystem fs;
  fs.FailOn(GetParam().op, GetParam().err);
  auto f = AtomicFile::Create(dir.path(), "t-*.json", 0600, &fs);
  ASSERT_THAT(f, IsOk());
  Error err = f->Write(std::string(10000, 'x'));
  if (err.ok()) err = f->Commit(target);
  ASSERT_THAT(err, Not(IsOk()));
  EXPECT_EQ(err.code(), std::errc(GetParam().err));
  EXPECT_EQ(f->FailedStep(), GetParam().step);
  EXPECT_EQ(ReadAll(target), "previous");
  // Every listed fault, the rename included, must leave only the target with its previous content.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"t.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicFileFaults,
    ::testing::Values(
        FaultCase{"NoSpace", FaultyFileSystem::Op::kWrite, ENOSPC, AtomicFile::Step::kWrite},
        FaultCase{"SyncRefused", FaultyFileSystem::Op::kSync, EIO, AtomicFile::Step::kSync},
        FaultCase{"CloseFails", FaultyFileSystem::Op::kClose, EIO, AtomicFile::Step::kClose},
        FaultCase{"RenameRefused", FaultyFileSystem::Op::kRename, EACCES, AtomicFile::Step::kRename}),
    [](const auto& info) { return std::string(info.param.name); });

// FullAfter(5000) lets the first 4096 bytes through and fails the second chunk, since 4096 + 4096
// = 8192 passes 5000. After that the object refuses further writes, and the temporary file is gone
// while f is still alive.
TEST(AtomicFileTest, DiskFullMidwayInAStream) {
  TempDir dir;
  FaultyFileSystem fs;
  fs.FullAfter(5000);
  auto f = AtomicFile::Create(dir.path(), "s-*", 0600, &fs);
  ASSERT_THAT(f, IsOk());
  ASSERT_THAT(f->Write(std::string(4096, 'a')), IsOk());
  Error err = f->Write(std::string(4096, 'b'));
  EXPECT_EQ(err.code(), std::errc::no_space_on_device);
  EXPECT_THAT(f->Write("c"), Not(IsOk()));
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(AtomicFileTest, FolderSyncFailureAfterRename) {
  TempDir dir;
  FaultyFileSystem fs;
  fs.FailOn(FaultyFileSystem::Op::kSyncDir, EIO);
  auto f = AtomicFile::Create(dir.path(), "d-*", 0600, &fs);
  ASSERT_THAT(f, IsOk());
  ASSERT_THAT(f->Write("new"), IsOk());
  // The rename happened, so the file is saved: the commit succeeds and the folder's failure
  // is left as a warning.
  EXPECT_THAT(f->Commit(dir.File("t")), IsOk());
  // FailedStep stays kNone because the commit succeeded; the folder sync error is kept apart in
  // DirSyncWarning.
  EXPECT_EQ(f->FailedStep(), AtomicFile::Step::kNone);
  EXPECT_EQ(f->DirSyncWarning().code(), std::errc::io_error);
  EXPECT_EQ(ReadAll(dir.File("t")), "new");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"t"});
}

// EPERM from chmod lets Create succeed, but another chmod error such as EIO fails it and removes
// the half-made file.
TEST(AtomicFileTest, RefusedChmodIsTolerated) {
  TempDir dir;
  FaultyFileSystem fs;
  fs.FailOn(FaultyFileSystem::Op::kChmod, EPERM);
  auto f = AtomicFile::Create(dir.path(), "c-*", 0600, &fs);
  ASSERT_THAT(f, IsOk());
  f->Abort();
  fs.FailOn(FaultyFileSystem::Op::kChmod, EIO);
  auto g = AtomicFile::Create(dir.path(), "c-*", 0600, &fs);
  ASSERT_THAT(g, Not(IsOk()));
  EXPECT_EQ(g.error().code(), std::errc::io_error);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// A name matches only with exactly ten decimal digits in place of "*": nine or eleven digits, a
// letter among them, a leading "-", an extra prefix or suffix, a different pattern or an empty
// name all fail.
TEST(TempNameTest, OnlyNamesThatCreateMakes) {
  struct Case {
    std::string_view name;
    std::string_view pattern;
    bool ours;
  };
  const Case cases[] = {
      {"config-0123456789.json", "config-*.json", true},
      {"config-9999999999.json", "config-*.json", true},
      {"history-0000000042.tmp", "history-*.tmp", true},
      {"alarm-sound-1234567890.tmp", "alarm-sound-*.tmp", true},
      {"d-1234567890", "d-*", true},
      {"config.json", "config-*.json", false},
      {"config-2023.json", "config-*.json", false},          // a user's own name
      {"config-123456789.json", "config-*.json", false},     // one digit short
      {"config-12345678901.json", "config-*.json", false},   // one digit over
      {"config-12345a7890.json", "config-*.json", false},
      {"config-1234567890.json.bak", "config-*.json", false},
      {"xconfig-1234567890.json", "config-*.json", false},
      {"config-1234567890.tmp", "config-*.json", false},
      {"history-1234567890.tmp", "config-*.json", false},
      {"secret-1234567890.key", "secret-*.tmp", false},
      {"config--123456789.json", "config-*.json", false},
      {"", "config-*.json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTempName(c.name, c.pattern), c.ours) << c.name << " / " << c.pattern;
  }
}

// Twenty names from each pattern, one without a suffix, all pass IsTempName, so the generator and
// the recogniser agree.
TEST(TempNameTest, CreatedNamesAreRecognised) {
  TempDir dir;
  for (std::string_view pattern : {"config-*.json", "d-*", "history-*.tmp"}) {
    for (int i = 0; i < 20; ++i) {
      auto f = AtomicFile::Create(dir.path(), pattern, 0600);
      ASSERT_THAT(f, IsOk());
      std::string name = std::filesystem::path(f->TempPath()).filename().string();
      EXPECT_TRUE(IsTempName(name, pattern)) << name;
    }
  }
}

// Sets a file's last change this far into the past.
void age(const std::string& path, std::chrono::seconds by) {
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - by);
}

// Only old regular files matching the pattern given for their own folder go. The fresh file,
// unmatched names, a matching name in another folder, a folder and a symlink stay; a missing
// folder in the list is skipped without failing, and a trailing slash names the same folder.
TEST(RemoveStaleTempsTest, RemovesOnlyOldFilesOfOurPatterns) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("cfg"));
  std::filesystem::create_directories(dir.File("data"));
  const std::string oldOnes[] = {"cfg/config-0000000001.json", "cfg/alarm-sound-0000000002.tmp",
                                 "data/history-0000000003.tmp"};
  const std::string kept[] = {
      "cfg/config-0000000004.json",   // fresh: a save of another copy may be under way
      "cfg/config.json",              // the configuration itself
      "cfg/config-2023.json",         // a user's own file
      "cfg/history-0000000005.tmp",   // our name, but not in the folder where it is made
      "data/notes-0000000006.tmp",
  };
  for (const std::string& name : oldOnes) WriteAll(dir.File(name), "x");
  for (const std::string& name : kept) WriteAll(dir.File(name), "x");
  for (const std::string& name : oldOnes) age(dir.File(name), std::chrono::minutes(10));
  for (std::string_view name : {"cfg/config.json", "cfg/config-2023.json",
                                  "cfg/history-0000000005.tmp", "data/notes-0000000006.tmp"}) {
    age(dir.File(name), std::chrono::minutes(10));
  }
  // A folder and a link that carry our name are left alone.
  std::filesystem::create_directories(dir.File("cfg/config-0000000007.json"));
  std::filesystem::create_symlink(dir.File("cfg/config.json"), dir.File("cfg/config-0000000008.json"));
  const auto now = WallClock::now();

  const std::vector<TempLocation> where = {
      {dir.File("cfg"), "config-*.json"},
      {dir.File("cfg/"), "alarm-sound-*.tmp"},  // the same folder, spelled otherwise
      {dir.File("data"), "history-*.tmp"},
      {dir.File("missing"), "secret-*.tmp"},
  };
  // Three aged matches: two in cfg under two patterns and one in data.
  EXPECT_EQ(RemoveStaleTemps(where, now), 3);
  for (const std::string& name : oldOnes) EXPECT_FALSE(Exists(dir.File(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(dir.File(name))) << name;

  // The age is measured from the given moment: two minutes on, the fresh one is stale too,
  // and so would be the folder and the link, were they files.
  EXPECT_EQ(RemoveStaleTemps(where, now + std::chrono::seconds(30)), 0);
  EXPECT_EQ(RemoveStaleTemps(where, now + std::chrono::minutes(2)), 1);
  EXPECT_FALSE(Exists(dir.File("cfg/config-0000000004.json")));
  // The folder and the link were made as late as the fresh file, yet stay because only regular
  // files are removed.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("cfg/config-0000000007.json")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("cfg/config-0000000008.json")));
  EXPECT_TRUE(Exists(dir.File("cfg/config.json")));
}

}  // namespace
}  // namespace orvitane::sys
