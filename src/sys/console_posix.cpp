/*
 * Leaves the console as it is and copies argv past the program name.
 */
#include "sys/console.h"

namespace orvitane::sys {

void SetUpConsole() {}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace orvitane::sys
