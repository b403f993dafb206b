/*
 * Parses the arguments against a fixed option table, which also produces the usage text.
 * ParseCommandLine walks the arguments once, looks each name up with findOption and fills the
 * CommandLine in its result. It returns early on failure (status 2, message plus usage) or on help
 * (status 0, usage). After the loop it requires the certificate and key together.
 */
#include "main/options.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "common/format.h"

namespace orvitane::entry {

namespace {

struct OptionDef {
  std::string_view name;
  bool isBool;
  std::string_view help;
  std::string_view defaultText;  // shown when not empty
  // Hidden options are still parsed; only Usage skips them.
  bool hidden = false;           // left out of the option list
};

// The order here is the order of the usage list.
constexpr std::array<OptionDef, 7> kOptions = {{
    {"addr", false, "Adresse der lokalen GUI (Host:Port)", kDefaultAddr},
    {"config", false,
     "Pfad zur Konfigurationsdatei (Standard: Benutzer-Konfigurationsverzeichnis)", ""},
    {"no-browser", true, "Browser nicht automatisch öffnen", ""},
    {"tls-cert", false,
     "Zertifikat (PEM) für HTTPS: andere Rechner erreichen die GUI dann nur verschlüsselt", ""},
    {"tls-key", false, "Privater Schlüssel (PEM) zum Zertifikat von -tls-cert", ""},
    {"service", true, "", "", true},
    {"install-service", true, "", "", true},
}};

// Exact match only; "h" and "help" are not in the table and come back as nullptr for the caller to
// treat as help.
const OptionDef* findOption(std::string_view name) {
  for (const OptionDef& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// The boolean spellings that the usual Go-style parsers accept.
std::optional<bool> parseBool(std::string_view s) {
  // Any other spelling, such as "yes", gives nullopt, which the caller turns into an error.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

ParsedCommandLine failure(std::string_view program, const std::string& message) {
  ParsedCommandLine p;
  p.outcome = ParsedCommandLine::Outcome::kError;
  p.text = message + "\n" + Usage(program);
  p.exitCode = 2;
  return p;
}

}  // namespace

std::string Usage(std::string_view program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const OptionDef& o : kOptions) {
    if (o.hidden) continue;
    // The addr option prints as "  -addr string", then a line starting with four spaces and a tab
    // with its help and its quoted default.
    out += fmt::format("  -{}{}\n    \t{}", o.name, o.isBool ? "" : " string", o.help);
    if (!o.defaultText.empty()) out += fmt::format(" (default {})", Quote(o.defaultText));
    out += '\n';
  }
  return out;
}

ParsedCommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args) {
  ParsedCommandLine result;
  CommandLine& cl = result.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" or any argument without a leading dash stops parsing; every argument after it is
    // ignored.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure(program, fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    // Only the first "=" splits, so "-addr=a=b" gives the value "a=b"; an empty value after "=" is
    // kept as empty.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      if (name == "h" || name == "help") {
        result.outcome = ParsedCommandLine::Outcome::kHelp;
        result.text = Usage(program);
        result.exitCode = 0;
        return result;
      }
      return failure(program, fmt::format("flag provided but not defined: -{}", name));
    }
    if (def->isBool) {
      // A boolean takes its value only after "=": in "-no-browser false" the "false" is not
      // consumed, ends the options and leaves noBrowser true.
      std::optional<bool> b = value ? parseBool(*value) : std::optional<bool>(true);
      if (!b) {
        return failure(program, fmt::format("invalid boolean value {} for -{}: parse error",
                                            Quote(*value), name));
      }
      if (name == "service") {
        cl.service = *b;
      } else if (name == "install-service") {
        cl.installService = *b;
      } else {
        cl.noBrowser = *b;
      }
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return failure(program, fmt::format("flag needs an argument: -{}", name));
      }
      // The next argument is taken whatever it looks like, so "-addr -config" sets addr to
      // "-config".
      value = args[++i];
    }
    if (name == "addr") {
      cl.addr = std::string(*value);
    } else if (name == "tls-cert") {
      cl.tlsCert = std::string(*value);
    } else if (name == "tls-key") {
      cl.tlsKey = std::string(*value);
    } else {
      cl.config = std::string(*value);
    }
  }
  // An empty value such as "-tls-cert=" counts as not given, so giving only one of the two fails
  // here.
  if (cl.tlsCert.empty() != cl.tlsKey.empty()) {
    return failure(program, "-tls-cert und -tls-key nur zusammen angeben");
  }
  return result;
}

}  // namespace orvitane::entry
