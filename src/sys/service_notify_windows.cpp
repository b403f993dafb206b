#include "sys/win32.h"
#include "sys/service_notify.h"

namespace orvitane::sys {

uint64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

// Windows has no journal; its service manager hands a service no standard output.
bool StandardOutputIsJournal() { return false; }

// No service manager on Windows speaks this protocol; a value set by hand is not used.
Error ServiceNotifier::Notify(std::string_view) const { return Error(); }

}  // namespace orvitane::sys
