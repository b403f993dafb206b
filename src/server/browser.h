// Opening the page in the user's default browser: xdg-open on Linux (browser_linux.cpp),
// rundll32 url.dll,FileProtocolHandler on Windows (browser_windows.cpp). The opener is
// started and not waited for; its exit is not looked at.
// Safe from any thread.
#pragma once

#include <string>

#include "common/error.h"

namespace orvitane::server {

// Starts the opener with the URL; the error when it cannot be started.
Error OpenBrowser(const std::string& url);

// "Browser konnte nicht geöffnet werden (<error>) – bitte <url> manuell öffnen"
std::string BrowserFailure(const Error& err, const std::string& url);

}  // namespace orvitane::server
