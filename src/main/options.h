// The command line of the program: -addr, -config, -no-browser and the certificate and key
// of HTTPS for other computers (-tls-cert, -tls-key: both or neither), each with one or two
// leading dashes; a value after "=" or as the next argument; the boolean alone or with
// =true/=false. Parsing stops at the first argument that is not an option. Two more booleans
// are left out of the option list: -service and -install-service, which only the installer
// writes (into the service's command line and its set-up step).
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvitane::entry {

inline constexpr std::string_view kDefaultAddr = "127.0.0.1:8765";

struct CommandLine {
  std::string addr{kDefaultAddr};
  std::string config;  // empty: the default location
  bool noBrowser = false;
  std::string tlsCert;  // PEM files; both empty: no HTTPS
  std::string tlsKey;
  bool service = false;         // run by the Windows service control manager
  bool installService = false;  // set up the installed service (recovery, data folder), then end
};

struct ParsedCommandLine {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  CommandLine options;
  // For kHelp and kError: the text for standard error (the message, then the option list).
  std::string text;
  // The exit status for kHelp (0) and kError (2).
  int exitCode = 0;
};

// The option list with names, help texts and defaults, headed "Usage of <program>:".
std::string Usage(std::string_view program);

// Parses the arguments after the program name.
ParsedCommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orvitane::entry
