/*
 * Builds the German message shown when the browser could not be opened, naming the error and the
 * URL to open by hand.
 */
#include <fmt/format.h>

#include "server/browser.h"

namespace orvitane::server {

std::string BrowserFailure(const Error& err, const std::string& url) {
  return fmt::format("Browser konnte nicht geöffnet werden ({}) – bitte {} manuell öffnen", err,
                     url);
}

}  // namespace orvitane::server
