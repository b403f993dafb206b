#include "sys/service_notify.h"

namespace orvitane::sys {

// No service manager on Windows speaks this protocol; a value set by hand is not used.
Error ServiceNotifier::Notify(std::string_view) const { return Error(); }

}  // namespace orvitane::sys
