// The notify protocol: the address forms of $NOTIFY_SOCKET and a message as the manager
// receives it.
#include "sys/service_notify.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace orvitane::sys {
namespace {

using testsupport::EnvGuard;
using testsupport::IsOk;
using testsupport::TempDir;
using ::testing::Not;

// An empty value gives an empty address, an absolute path is kept, and a leading "@" becomes a NUL
// for the abstract namespace. With the 108-byte sun_path, a path may have 107 bytes so its NUL
// fits, while an abstract name fills all 108 with no terminator; "@" alone and relative paths
// fail.
TEST(ServiceNotifyTest, SocketAddresses) {
  struct Case {
    std::string value;
    bool ok;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"/run/systemd/notify", true, "/run/systemd/notify"},
      {"@orvitane/test", true, std::string("\0orvitane/test", 14)},
      {"@", false, ""},
      {"run/notify", false, ""},
      {"/" + std::string(106, 'a'), true, "/" + std::string(106, 'a')},
      {"/" + std::string(107, 'a'), false, ""},  // no room for the path's NUL
      {"@" + std::string(107, 'a'), true, std::string(1, '\0') + std::string(107, 'a')},
      {"@" + std::string(108, 'a'), false, ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = NotifySocketAddress(c.value);
    ASSERT_EQ(got.ok(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(*got, c.address) << c.value;
    }
  }
}

// A datagram socket standing in for the service manager.
class Manager {
 public:
  // The length counts only the address bytes, so an abstract address with its leading NUL is bound
  // by its exact length.
  explicit Manager(const std::string& address) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())) == 0;
  }
  ~Manager() { ::close(fd_); }
  bool bound() const { return bound_; }
  // MSG_DONTWAIT returns "<nothing>" when no datagram is queued, so a missing message fails the
  // comparison instead of hanging.
  std::string Receive() {
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_;
  bool bound_ = false;
};

// Once with a path socket in the test folder, once with an abstract name made unique by the pid.
// The manager binds after the notifier is made and before the first Notify; the two messages must
// arrive as separate datagrams, in order.
TEST(ServiceNotifyTest, TheManagerReceivesEachMessage) {
  TempDir dir;
  const std::vector<std::string> values = {
      dir.File("notify"), "@orvitane-test-" + std::to_string(::getpid())};
  for (const std::string& value : values) {
    EnvGuard env;
    env.Set("NOTIFY_SOCKET", value);
    Result<ServiceNotifier> notifier = ServiceNotifier::FromEnvironment();
    ASSERT_THAT(notifier, IsOk()) << value;
    ASSERT_TRUE(notifier->enabled());
    Manager manager(NotifySocketAddress(value).value());
    ASSERT_TRUE(manager.bound()) << value;
    ASSERT_THAT(notifier->Notify("READY=1"), IsOk()) << value;
    ASSERT_THAT(notifier->Notify("STATUS=Master, 2 Slaves online"), IsOk());
    EXPECT_EQ(manager.Receive(), "READY=1") << value;
    EXPECT_EQ(manager.Receive(), "STATUS=Master, 2 Slaves online") << value;
  }
}

// With NOTIFY_SOCKET unset the notifier is disabled and Notify succeeds without sending; a
// relative path fails at FromEnvironment; a path nobody is bound to fails at Notify straight away.
TEST(ServiceNotifyTest, WithoutAManagerNothingIsSent) {
  EnvGuard env;
  env.Set("NOTIFY_SOCKET", std::nullopt);
  Result<ServiceNotifier> notifier = ServiceNotifier::FromEnvironment();
  ASSERT_THAT(notifier, IsOk());
  EXPECT_FALSE(notifier->enabled());
  EXPECT_THAT(notifier->Notify("READY=1"), IsOk());

  env.Set("NOTIFY_SOCKET", "relative/path");
  EXPECT_THAT(ServiceNotifier::FromEnvironment(), Not(IsOk()));

  // A manager that has gone is reported, not waited for.
  TempDir dir;
  ServiceNotifier gone(dir.File("nobody"));
  EXPECT_THAT(gone.Notify("WATCHDOG=1"), Not(IsOk()));
}

// An unset or empty pid applies to any process, a different or malformed pid disables the
// watchdog, and the usec value must be a positive plain decimal that fits, with no sign, space or
// unit.
TEST(ServiceNotifyTest, WatchdogPeriodFromTheEnvironment) {
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<int64_t> period;
  };
  const std::vector<Case> cases = {
      {"30000000", nullptr, 30'000'000},
      {"30000000", "", 30'000'000},
      {"30000000", "4711", 30'000'000},  // this process
      {"30000000", "4712", std::nullopt},  // meant for another process
      {"30000000", "47x", std::nullopt},
      {nullptr, "4711", std::nullopt},
      {"0", nullptr, std::nullopt},
      {"-5", nullptr, std::nullopt},
      {"30s", nullptr, std::nullopt},
      {" 30", nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
      {"99999999999999999999999", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // 4711 stands for the current pid so the cases do not depend on the real one.
    std::optional<std::chrono::microseconds> got = WatchdogPeriod(c.usec, c.pid, 4711);
    ASSERT_EQ(got.has_value(), c.period.has_value())
        << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");
    if (got) {
      EXPECT_EQ(got->count(), *c.period);
    }
  }

  // Only a notifier that can answer has a watchdog.
  EnvGuard env;
  env.Set("WATCHDOG_USEC", "2000000");
  env.Set("WATCHDOG_PID", std::to_string(::getpid()));
  env.Set("NOTIFY_SOCKET", std::nullopt);
  EXPECT_FALSE(ServiceNotifier::FromEnvironment()->watchdog().has_value());
  env.Set("NOTIFY_SOCKET", "@orvitane-watchdog-test");
  EXPECT_EQ(ServiceNotifier::FromEnvironment()->watchdog(), std::chrono::seconds(2));
}

// Only "device:inode" with both numbers equal to the given ones and nothing trailing matches;
// null, empty, partial or extended values fail.
TEST(ServiceNotifyTest, JournalStreamNamesStandardOutput) {
  EXPECT_TRUE(IsJournalStream("8:12345", 8, 12345));
  for (const char* other : {"8:12346", "9:12345", "8", "8:", ":12345", "8:12345x", "", "x:y"}) {
    EXPECT_FALSE(IsJournalStream(other, 8, 12345)) << other;
  }
  EXPECT_FALSE(IsJournalStream(nullptr, 8, 12345));

  // Standard output of this test is a terminal or a pipe, not what a stale value names.
  EnvGuard env;
  env.Set("JOURNAL_STREAM", std::nullopt);
  EXPECT_FALSE(StandardOutputIsJournal());
  struct stat st {};
  ASSERT_EQ(::fstat(STDOUT_FILENO, &st), 0);
  // Standard output's own device and inode make it true and one inode off makes it false, so the
  // value is checked against fstat of standard output, not merely present.
  env.Set("JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  EXPECT_TRUE(StandardOutputIsJournal());
  env.Set("JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1));
  EXPECT_FALSE(StandardOutputIsJournal());
}

}  // namespace
}  // namespace orvitane::sys
