// UTF-8 <-> UTF-16, the one conversion used wherever text crosses the Windows API (paths,
// user names, commands, system messages). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvitane {

// Invalid UTF-8 becomes U+FFFD; characters beyond the BMP become surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace orvitane
