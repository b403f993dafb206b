// The service control manager of advapi32. The dispatcher's table takes a plain function
// without context, so the one service of the process is kept in a process-wide slot.
#include "sys/win32.h"  // first: the other system headers need it

#include <sddl.h>
#include <winsvc.h>

#include <memory>
#include <utility>

#include "sys/service_control.h"

namespace orvitane::sys {

namespace {

class WindowsServiceManager final : public ServiceManager {
 public:
  Error Dispatch(std::string_view name, std::function<void()> serviceMain) override {
    main_ = std::move(serviceMain);
    std::wstring wname = Wide(name);
    SERVICE_TABLE_ENTRYW table[] = {{wname.data(), &onServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has reported that it stopped; controls arrive on this thread.
    if (!::StartServiceCtrlDispatcherW(table)) {
      return Error::Wrap("Verbindung zur Dienststeuerung", WindowsError(::GetLastError()));
    }
    return Error();
  }

  Error RegisterHandler(std::string_view name, Handler handler) override {
    handler_ = std::move(handler);
    handle_ = ::RegisterServiceCtrlHandlerExW(Wide(name).c_str(), &onControl, this);
    if (handle_ == nullptr) {
      return Error::Wrap("Dienst-Steuerfunktion anmelden", WindowsError(::GetLastError()));
    }
    return Error();
  }

  Error SetStatus(const ServiceStatus& s) override {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    switch (s.state) {
      case ServiceState::kStartPending:
        st.dwCurrentState = SERVICE_START_PENDING;
        break;
      case ServiceState::kRunning:
        st.dwCurrentState = SERVICE_RUNNING;
        break;
      case ServiceState::kStopPending:
        st.dwCurrentState = SERVICE_STOP_PENDING;
        break;
      case ServiceState::kStopped:
        st.dwCurrentState = SERVICE_STOPPED;
        break;
    }
    st.dwControlsAccepted = s.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    if (s.exitCode != 0) {
      st.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      st.dwServiceSpecificExitCode = s.exitCode;
    }
    st.dwCheckPoint = s.checkPoint;
    st.dwWaitHint = s.waitHintMs;
    if (handle_ == nullptr) return Error("Dienststatus: keine Steuerfunktion angemeldet");
    if (!::SetServiceStatus(handle_, &st)) {
      return Error::Wrap("Dienststatus melden", WindowsError(::GetLastError()));
    }
    return Error();
  }

  static WindowsServiceManager& Instance() {
    static WindowsServiceManager manager;
    return manager;
  }

 private:
  static void WINAPI onServiceMain(DWORD, LPWSTR*) {
    WindowsServiceManager& m = Instance();
    if (m.main_) m.main_();
  }

  static DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* m = static_cast<WindowsServiceManager*>(context);
    ServiceControl c = ServiceControl::kOther;
    switch (control) {
      case SERVICE_CONTROL_STOP:
        c = ServiceControl::kStop;
        break;
      case SERVICE_CONTROL_PRESHUTDOWN:
        c = ServiceControl::kPreshutdown;
        break;
      case SERVICE_CONTROL_INTERROGATE:
        c = ServiceControl::kInterrogate;
        break;
      default:
        break;
    }
    return m->handler_ && m->handler_(c) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  }

  std::function<void()> main_;
  Handler handler_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
};

// Closes a manager or service handle on every way out.
struct ScHandle {
  SC_HANDLE h = nullptr;
  ~ScHandle() {
    if (h != nullptr) ::CloseServiceHandle(h);
  }
};

}  // namespace

ServiceManager& SystemServiceManager() { return WindowsServiceManager::Instance(); }

Result<std::string> ServiceAccount(std::string_view name) {
  ScHandle scm{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (scm.h == nullptr) return Error::Wrap("Dienststeuerung öffnen", WindowsError(::GetLastError()));
  ScHandle svc{::OpenServiceW(scm.h, Wide(name).c_str(), SERVICE_QUERY_CONFIG)};
  if (svc.h == nullptr) return Error::Wrap("Dienst öffnen", WindowsError(::GetLastError()));
  DWORD n = 0;
  ::QueryServiceConfigW(svc.h, nullptr, 0, &n);
  auto buf = std::make_unique<unsigned char[]>(n);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.get());
  if (!::QueryServiceConfigW(svc.h, config, n, &n)) {
    return Error::Wrap("Dienstkonto lesen", WindowsError(::GetLastError()));
  }
  std::wstring account = config->lpServiceStartName != nullptr ? config->lpServiceStartName : L"";
  if (account.empty() || _wcsicmp(account.c_str(), L"LocalSystem") == 0) return std::string("S-1-5-18");
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (!::LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use)) {
    return Error::Wrap("Dienstkonto " + Narrow(account), WindowsError(::GetLastError()));
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return WindowsError(::GetLastError());
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

Error ConfigureServiceRecovery(std::string_view name) {
  ScHandle scm{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (scm.h == nullptr) return Error::Wrap("Dienststeuerung öffnen", WindowsError(::GetLastError()));
  // A restart action needs the right to start the service.
  ScHandle svc{::OpenServiceW(scm.h, Wide(name).c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START)};
  if (svc.h == nullptr) return Error::Wrap("Dienst öffnen", WindowsError(::GetLastError()));

  // Each setting on its own: one the system refuses does not keep the others from it.
  Error first;
  auto change = [&](DWORD level, void* info, std::string_view what) {
    if (!::ChangeServiceConfig2W(svc.h, level, info) && first.ok()) {
      first = Error::Wrap(what, WindowsError(::GetLastError()));
    }
  };
  // Restart after 5 s, 30 s, then every minute; the count starts again after a quiet day.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000},
                         {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  change(SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "Neustart nach einem Fehler");
  // A fatal start (the GUI address taken) ends with an exit code, not a crash; it counts too.
  SERVICE_FAILURE_ACTIONS_FLAG flag{};
  flag.fFailureActionsOnNonCrashFailures = TRUE;
  change(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag, "Neustart nach einem Fehler");
  // The stop writes the history line and waits a few seconds for sounds and mails.
  SERVICE_PRESHUTDOWN_INFO pre{};
  pre.dwPreshutdownTimeout = 20000;
  change(SERVICE_CONFIG_PRESHUTDOWN_INFO, &pre, "Zeit zum Beenden beim Herunterfahren");
  return first;
}

}  // namespace orvitane::sys
