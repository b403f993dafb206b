// The name of a thread as the system's tools show it (top -H, /proc/<pid>/task/*/comm, a
// debugger), so that one of the program's tasks can be told from the others.
// Call it on the thread to be named.
#pragma once

#include <string_view>

namespace orvitane::sys {

// Names the calling thread; Linux keeps the first 15 bytes. Failures are ignored: the name
// is only for people and tools looking at the process.
void NameThisThread(std::string_view name);

}  // namespace orvitane::sys
