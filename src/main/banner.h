// The console texts of the entry point: the start banner, the page URL built from the
// listener's address, the dated lines written to standard error and the browser failure.
// Pure functions (DatedLine reads the clock) and the writers of standard error; safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "logbuf/buffer.h"

namespace orvitane::entry {

// The six banner lines: empty, "  Orvitane <version>", the GUI URL, the configuration path,
// "  Beenden mit:  Strg+C", empty; labels padded to 16 characters. With a certificate, a line
// after the URL says that other computers are served over HTTPS only.
std::string Banner(std::string_view url, std::string_view configPath,
                   std::string_view tlsCert = {});

// The page URL for the address a listener bound: a wildcard or empty host becomes
// 127.0.0.1, an IPv6 host is put in brackets; an address that is not host:port gives
// "http://" followed by the address unchanged.
std::string BrowserURL(std::string_view address);

// "yyyy/mm/dd hh:mm:ss <msg>\n" in local time: the form of fatal and warning lines on
// standard error.
std::string DatedLine(std::string_view msg, int64_t unixMillis);
std::string DatedLine(std::string_view msg);

// `text` for the journal: each of its non-empty lines, leading blanks dropped, after
// `priority` ("<3>", "<6>"), which files it under that level.
std::string JournalText(std::string_view text, std::string_view priority);

// Writes `text` to standard error at once.
void WriteStderr(std::string_view text);
// Writes `msg` as one line to standard error: dated for a terminal, after `priority` ("<3>",
// "<4>") for the journal.
void WriteStderrLine(std::string_view msg, std::string_view priority, logbuf::LineStyle style);

// "Browser konnte nicht geöffnet werden (<error>) – bitte <url> manuell öffnen"
std::string BrowserFailure(const Error& err, const std::string& url);

}  // namespace orvitane::entry
