/*
 * Builds the entry point's console texts with fmt and writes them to standard error, keeping no
 * state between calls. BrowserURL turns a listener's bound address into the page URL for the
 * banner and the browser. DatedLine and JournalText give the two line forms, and WriteStderrLine
 * picks between them by the console style.
 */
#include "main/banner.h"

#include <fmt/format.h>

#include <cstdio>

#include "app/app.h"
#include "common/clock.h"
#include "common/format.h"
#include "net/host_port.h"

namespace orvitane::entry {

std::string Banner(std::string_view url, std::string_view configPath, std::string_view tlsCert) {
  std::string https;
  if (!tlsCert.empty()) {
    // Two spaces plus a label padded to 14 characters put every value in column 17; the line is
    // left out entirely without a certificate.
    https = fmt::format("  {:<14}nur verschlüsselt für andere Rechner (Zertifikat {})\n", "HTTPS:",
                        tlsCert);
  }
  return fmt::format(
      "\n"
      "  Orvitane {}\n"
      "  {:<14}{}\n"
      "{}"
      "  {:<14}{}\n"
      "  {:<14}{}\n"
      "\n",
      app::kVersion, "GUI:", url, https, "Konfig:", configPath, "Beenden mit:", "Strg+C");
}

std::string BrowserURL(std::string_view address) {
  Result<net::HostPort> hp = net::SplitHostPort(address);
  if (!hp.ok()) return fmt::format("http://{}", address);
  std::string host = hp->host;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  size_t first = host.find_first_not_of("[]");
  size_t last = host.find_last_not_of("[]");
  host = first == std::string::npos ? std::string() : host.substr(first, last - first + 1);
  if (host.find(':') != std::string::npos) host = fmt::format("[{}]", host);
  return fmt::format("http://{}:{}", host, hp->port);
}

std::string DatedLine(std::string_view msg, int64_t unixMillis) {
  return fmt::format("{} {}\n", FormatLogStamp(unixMillis), msg);
}

std::string DatedLine(std::string_view msg) { return DatedLine(msg, NowUnixMillis()); }

std::string JournalText(std::string_view text, std::string_view priority) {
  std::string out;
  // Splits on line feeds and skips lines that are empty or all blanks, so "\n  Orvitane x\n"
  // becomes "<6>Orvitane x\n"; a last line without a line feed still gets one.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    out += priority;
    out += line.substr(first);
    out += '\n';
  }
  return out;
}

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WriteStderrLine(std::string_view msg, std::string_view priority, logbuf::LineStyle style) {
  WriteStderr(style == logbuf::LineStyle::kJournal ? JournalText(msg, priority) : DatedLine(msg));
}

std::string BrowserFailure(const Error& err, const std::string& url) {
  return fmt::format("Browser konnte nicht geöffnet werden ({}) – bitte {} manuell öffnen", err,
                     url);
}

}  // namespace orvitane::entry
