#include "sys/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.bin"});
  // Nothing works after the commit, and nothing is removed.
  EXPECT_THAT(f->Write("x"), Not(IsOk()));
  f->Abort();
  EXPECT_EQ(ReadAll(target), "hello world");
}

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
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(AtomicFileTest, MovedFromObjectLeavesTheFileAlone) {
  TempDir dir;
  auto f = AtomicFile::Create(dir.path(), "m-*", 0600);
  ASSERT_THAT(f, IsOk());
  AtomicFile moved = std::move(f).value();
  ASSERT_THAT(moved.Write("x"), IsOk());
  ASSERT_THAT(moved.Commit(dir.File("t")), IsOk());
  EXPECT_EQ(ReadAll(dir.File("t")), "x");
}

TEST(AtomicFileTest, NamesAreNewEachTime) {
  TempDir dir;
  auto a = AtomicFile::Create(dir.path(), "n-*.json", 0600);
  auto b = AtomicFile::Create(dir.path(), "n-*.json", 0600);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->TempPath(), b->TempPath());
}

TEST(AtomicFileTest, ModeIsExactDespiteUmask) {
  TempDir dir;
  auto f = AtomicFile::Create(dir.path(), "p-*", 0660);
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(Mode(f->TempPath()), 0660u);
}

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

TEST(AtomicFileTest, CreateFailsInAMissingFolder) {
  TempDir dir;
  auto f = AtomicFile::Create(dir.File("nope"), "x-*", 0600);
  ASSERT_THAT(f, Not(IsOk()));
  EXPECT_EQ(f.error().code(), std::errc::no_such_file_or_directory);
}

struct FaultCase {
  const char* name;
  FaultyFileSystem::Op op;
  int err;
  AtomicFile::Step step;
};

class AtomicFileFaults : public ::testing::TestWithParam<FaultCase> {};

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
  EXPECT_EQ(f->FailedStep(), AtomicFile::Step::kNone);
  EXPECT_EQ(f->DirSyncWarning().code(), std::errc::io_error);
  EXPECT_EQ(ReadAll(dir.File("t")), "new");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"t"});
}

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

}  // namespace
}  // namespace orvitane::sys
