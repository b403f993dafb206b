// The console the program runs in: its text encoding and the command line as UTF-8.
// Call from main before any other thread starts.
#pragma once

#include <string>
#include <vector>

namespace orvitane::sys {

// Sets the console up for UTF-8 output (on Linux the terminal already takes it).
void SetUpConsole();

// The program's arguments without the program name, as UTF-8 (on Windows from the wide
// command line, which argv has in the legacy code page).
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace orvitane::sys
