// Opening a page in the user's default browser: xdg-open on Linux, rundll32
// url.dll,FileProtocolHandler on Windows. The opener is started and not waited for; its exit
// is not looked at, and nothing of it stays behind in this process.
// Safe from any thread.
#pragma once

#include <string>

#include "common/error.h"

namespace orvitane::sys {

// Starts the opener with the URL; the error when it cannot be started.
Error OpenBrowser(const std::string& url);

}  // namespace orvitane::sys
