// The program as a Windows service, driven by a fake control manager: the status sequence
// around a real run, the stop and pre-shutdown controls, the data folder and its access list,
// and the event log. msiexec and the real manager are exercised by the Windows step's package
// test.
#include "sys/win32.h"  // first: the other system headers need it

#include <aclapi.h>
#include <sddl.h>
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "config/config.h"
#include "config/store.h"
#include "main/options.h"
#include "main/service.h"
#include "net/udp_socket.h"
#include "platform/testutil_platform.h"
#include "platform/testutil_service.h"
#include "support/error_matchers.h"
#include "sys/event_log.h"
#include "sys/service_folder.h"
#include "sys/signals.h"

namespace orvitane {
namespace {

using platformtest::FakeServiceManager;
using platformtest::UmlautDir;
using platformtest::UnderWine;
using sys::ServiceControl;
using sys::ServiceState;
using testsupport::IsOk;
using ::testing::Contains;
using ::testing::HasSubstr;

// Keeps %APPDATA% as it was: the service points it at its own folder.
class KeepAppData {
 public:
  KeepAppData() {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(L"APPDATA", buf, 32768);
    had_ = n > 0 && n < 32768;
    if (had_) old_.assign(buf, n);
  }
  ~KeepAppData() { ::SetEnvironmentVariableW(L"APPDATA", had_ ? old_.c_str() : nullptr); }
  KeepAppData(const KeepAppData&) = delete;
  KeepAppData& operator=(const KeepAppData&) = delete;

 private:
  bool had_ = false;
  std::wstring old_;
};

// The event-log entries a run made.
class Events {
 public:
  void Add(sys::EventKind kind, std::string_view text) {
    MutexLock lock(mu_);
    entries_.emplace_back(kind, std::string(text));
  }
  std::vector<std::string> Texts(sys::EventKind kind) const {
    MutexLock lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, t] : entries_) {
      if (k == kind) out.push_back(t);
    }
    return out;
  }

 private:
  mutable Mutex mu_;
  std::vector<std::pair<sys::EventKind, std::string>> entries_ GUARDED_BY(mu_);
};

std::string readFile(const std::string& path) {
  std::ifstream in(sys::Utf8Path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ServiceRunTest, StartsRunsAndStopsCleanlyAtStopAndPreshutdown) {
  for (ServiceControl control : {ServiceControl::kStop, ServiceControl::kPreshutdown}) {
    SCOPED_TRACE(control == ServiceControl::kStop ? "stop" : "pre-shutdown");
    KeepAppData keep;
    UmlautDir dir;
    const std::string data = dir.File("Orvitane");

    // A master that auto-start begins, on a free loopback port.
    uint16_t port = 0;
    {
      auto probe = net::UdpSocket::Bind(0);
      ASSERT_THAT(probe, IsOk());
      port = (*probe)->LocalPort();
    }
    auto store = config::Store::New(data + "\\config.json");
    ASSERT_THAT(store, IsOk());
    config::Config cfg = config::Default();
    cfg.Mode = std::string(config::kModeMaster);
    cfg.AutoStart = true;
    cfg.Master.ListenPort = port;
    cfg.Alerts.Audio = false;
    ASSERT_THAT(store->Save(cfg), IsOk());

    sys::ShutdownSignal signal;
    FakeServiceManager manager;
    Events events;
    entry::ServiceOptions options;
    options.folders = dir.path();
    options.events = [&events](sys::EventKind kind, std::string_view text) { events.Add(kind, text); };
    entry::CommandLine cl;
    cl.addr = "127.0.0.1:0";
    int status = -1;
    std::thread service([&] { status = entry::RunService(cl, signal, manager, options); });

    const bool running = manager.WaitFor(ServiceState::kRunning);
    EXPECT_TRUE(running);
    if (running) {
      EXPECT_TRUE(manager.Send(ServiceControl::kInterrogate));
      EXPECT_FALSE(manager.Send(ServiceControl::kOther));
    }
    EXPECT_TRUE(manager.Send(control));
    service.join();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(manager.dispatched(), "Orvitane");
    EXPECT_EQ(manager.registered(), "Orvitane");
    std::vector<ServiceState> states;
    for (const sys::ServiceStatus& s : manager.statuses()) {
      if (states.empty() || states.back() != s.state) states.push_back(s.state);
    }
    EXPECT_EQ(states, (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kRunning,
                                                 ServiceState::kStopPending, ServiceState::kStopped}));
    EXPECT_EQ(manager.statuses().back().exitCode, 0u);

    // The run used the service's folder for configuration and history, and logged there.
    const std::string history = readFile(data + "\\history.jsonl");
    EXPECT_THAT(history, HasSubstr("\"start\""));
    EXPECT_THAT(history, HasSubstr("\"stop\""));
    EXPECT_THAT(events.Texts(sys::EventKind::kInformation),
                Contains("Konfiguration: " + data + "\\config.json"));
    EXPECT_THAT(events.Texts(sys::EventKind::kInformation), Contains(HasSubstr("Überwachung gestoppt")));
  }
}

TEST(ServiceRunTest, WithoutAManagerSaysSoAndEndsWithStatus1) {
  // A program started by hand with -service: the system's dispatcher refuses the connection.
  sys::ShutdownSignal signal;
  entry::CommandLine cl;
  cl.service = true;
  EXPECT_EQ(entry::RunService(cl, signal, sys::SystemServiceManager()), 1);
}

TEST(ServiceFolderTest, DataFolderIsOpenOnlyToSystemAdministratorsAndTheAccount) {
  UmlautDir dir;
  const std::string folder = dir.File("ProgramData\\Orvitane");
  ASSERT_THAT(sys::MakePrivateFolder(folder), IsOk());
  // Made once more over an existing folder, as an upgrade does.
  ASSERT_THAT(sys::MakePrivateFolder(folder, "S-1-5-19"), IsOk());

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = sys::Utf8Path(folder).wstring();
  ASSERT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::unique_ptr<void, decltype(&::LocalFree)> owned(sd, &::LocalFree);
  // Each entry as "SID flags mask".
  std::vector<std::string> granted;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &text));
    granted.push_back(fmt::format("{} {} {:x} {:x}", Narrow(text), allowed->Header.AceType,
                                  allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                                  allowed->Mask));
    ::LocalFree(text);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  // SYSTEM, the Administrators and LocalService, each allowed everything for the folder and
  // what it holds; nothing inherited from the folder above.
  const std::string all = fmt::format("0 {:x} {:x}", OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS);
  const std::vector<std::string> want = {"S-1-5-18 " + all, "S-1-5-32-544 " + all, "S-1-5-19 " + all};
  if (UnderWine() && granted != want) {
    GTEST_SKIP() << "Wine keeps no access list of a folder: it reports one made from the Unix "
                    "mode instead ("
                 << testing::PrintToString(granted) << "); PrivateFolderSddl's test checks the list";
  }
  EXPECT_EQ(granted, want);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
}

TEST(EventLogTest, WritesEachKindUnderTheSource) {
  auto log = sys::EventLog::Open("Orvitane");
  ASSERT_THAT(log, IsOk());
  // The Windows step runs this test once more with Wine's event-log trace on and finds these
  // texts, each at its level, in what Wine's ReportEventW received.
  EXPECT_THAT(log->Write(sys::EventKind::kError, "Ereignistest Fehler äöü"), IsOk());
  EXPECT_THAT(log->Write(sys::EventKind::kWarning, "Ereignistest Warnung äöü"), IsOk());
  EXPECT_THAT(log->Write(sys::EventKind::kInformation, "Ereignistest Information äöü"), IsOk());
}

}  // namespace
}  // namespace orvitane
