// Sealing and saving from several threads at once: one key wins, files are never mixed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/seal.h"
#include "config/store.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/error_matchers.h"

namespace orvitane::config {
namespace {

using testsupport::IsOk;

using testsupport::ListDir;
using testsupport::TempDir;

TEST(ConcurrencyTest, RacingFirstSealsAgreeOnOneKey) {
  TempDir dir;
  // The key sits in a folder not yet made, so the racing threads also race to create it.
  std::string key = dir.File("k/secret.key");
  constexpr int kThreads = 4;
  // Filled with an error first, so a thread that never ran shows up as a failure.
  std::vector<Result<std::string>> sealed(kThreads, Error("not run"));
  {
    // The jthreads join at the end of this block, before any result is checked.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { sealed[i] = Sealer(key).Seal("pw" + std::to_string(i)); });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_THAT(sealed[i], IsOk()) << sealed[i].error().message();
    // Every result opens with the key now on disk, so all four threads ended up with one key.
    auto plain = Sealer(key).Unseal(*sealed[i]);
    ASSERT_THAT(plain, IsOk()) << plain.error().message();
    EXPECT_EQ(*plain, "pw" + std::to_string(i));
  }
  // Only the key file remains, with no temporary files left by the losing writers.
  EXPECT_EQ(ListDir(dir.File("k")), std::vector<std::string>{"secret.key"});
}

TEST(ConcurrencyTest, ConcurrentSavesNeverMix) {
  TempDir dir;
  // value() throws if the store cannot be made, ending the test.
  Store s = Store::New(dir.File("c/config.json"), {dir.File("secret.key"), nullptr}).value();
  Config a = Default();
  a.Master.Slaves = {"a1", "a2"};
  Config b = Default();
  b.Mode = "slave";
  b.Slave.MasterHost = "m";
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Twenty saves per thread, interleaved with the other thread's.
        for (int i = 0; i < 20; ++i) EXPECT_THAT(s.Save(t == 0 ? a : b), IsOk());
      });
    }
  }
  auto [cfg, err, dropped] = s.Load();
  ASSERT_THAT(err, IsOk()) << err.message();
  // The loaded configuration is compared in normalized form, so both expected values are
  // normalized too.
  a.Normalize();
  b.Normalize();
  // The file holds one whole configuration, never fields of both.
  EXPECT_TRUE(cfg == a || cfg == b);
  // No temporary files are left next to config.json.
  EXPECT_EQ(ListDir(dir.File("c")), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace orvitane::config
