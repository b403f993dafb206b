// The text of one alert mail: header lines, RFC 2047 subject encoding, CR LF line ends.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace orvitane::alert {

// s with every CR and every LF replaced by one blank, so a header line cannot end early.
std::string sanitizeHeader(std::string_view s);

// s with all line ends as CR LF: CR LF pairs and lone LFs become CR LF; a lone CR stays.
std::string toCRLF(std::string_view s);

// s unchanged when it holds only printable ASCII and tabs and is at most `room` bytes long;
// otherwise the whole text as "utf-8" Q-encoded words of at most 75 characters each,
// separated by one blank and never splitting a character.
std::string encodeHeaderText(std::string_view s, size_t room = std::string_view::npos);

// The header line "name: value" with its CR LF, folded before a blank wherever a line would
// pass 998 bytes; a run without blanks that is longer than that is cut between characters,
// the rest going on in a continuation line.
std::string headerLine(std::string_view name, std::string_view value);

// The RFC 5322 date "Mon, 02 Jan 2006 15:04:05 -0700" of local broken-down time `tm`
// with its offset east of UTC in seconds.
std::string formatMailDate(const std::tm& tm, long offsetSeconds);
// The same for the local time of `t`.
std::string formatMailDate(WallTime t);

// The whole message with CR LF line ends: From, To, Subject, Date, MIME headers, an empty
// line, the body and one more CR LF. Addresses must be the bare ones. No header line is
// longer than 998 bytes; a subject too long for one line goes as encoded words.
std::string buildMessage(std::string_view from, const std::vector<std::string>& to,
                         std::string_view subject, std::string_view body, WallTime now);

}  // namespace orvitane::alert
