/*
 * Gives Linux a ServiceManager whose every call fails with kNoManager, and makes the account and
 * recovery queries fail the same way. Shared service code can then call them here and gets that
 * error.
 */
#include "sys/service_control.h"

namespace orvitane::sys {

namespace {

constexpr std::string_view kNoManager = "Keine Windows-Dienststeuerung auf diesem System";

// systemd speaks through service_notify.h; nothing here is a Windows service.
class NoServiceManager final : public ServiceManager {
 public:
  Error Dispatch(std::string_view, std::function<void()>) override { return Error(std::string(kNoManager)); }
  Error RegisterHandler(std::string_view, Handler) override { return Error(std::string(kNoManager)); }
  Error SetStatus(const ServiceStatus&) override { return Error(std::string(kNoManager)); }
};

}  // namespace

ServiceManager& SystemServiceManager() {
  // A function-local static: one instance for the process, built on the first call.
  static NoServiceManager manager;
  return manager;
}

Result<std::string> ServiceAccount(std::string_view) { return Error(std::string(kNoManager)); }

Error ConfigureServiceRecovery(std::string_view) { return Error(std::string(kNoManager)); }

}  // namespace orvitane::sys
