/*
 * Tests ParseCommandLine and Usage by feeding argument lists and checking the outcome, the parsed
 * options, the exit code and the text. Accepted lists must give kRun with the expected fields.
 * Refused lists must give kError, status 2, and a one-line message followed by the full usage
 * text. Help spellings give kHelp, status 0 and the usage text alone. Every call passes "orvitane"
 * as the program name, and Usage echoes whatever name it is given in its header.
 */
#include "main/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvitane::entry {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// One accepted argument list with the addr, config and noBrowser values expected after parsing; an
// empty config means the option was never set.
struct RunCase {
  std::vector<std::string> args;
  std::string addr;
  std::string config;
  bool noBrowser;
};

TEST(ParseCommandLineTest, AcceptsTheOptionForms) {
  const std::vector<RunCase> cases = {
      {{}, "127.0.0.1:8765", "", false},
      {{"-addr", ":9000"}, ":9000", "", false},
      {{"--addr", "[::1]:1"}, "[::1]:1", "", false},
      {{"-addr=0.0.0.0:1"}, "0.0.0.0:1", "", false},
      {{"--addr=a=b"}, "a=b", "", false},
      {{"-addr="}, "", "", false},
      {{"-config", "/tmp/c.json", "-no-browser"}, "127.0.0.1:8765", "/tmp/c.json", true},
      {{"-no-browser=true"}, "127.0.0.1:8765", "", true},
      {{"-no-browser=false"}, "127.0.0.1:8765", "", false},
      {{"--no-browser=1", "-no-browser=F"}, "127.0.0.1:8765", "", false},
      // A value for a boolean must follow "=": a separate "false" is the first non-option.
      {{"-no-browser", "false", "-addr", "x:1"}, "127.0.0.1:8765", "", true},
      // Parsing stops at the first non-option, and at "--"; later arguments are ignored.
      {{"serve", "-port", "1"}, "127.0.0.1:8765", "", false},
      {{"-no-browser", "--", "-port"}, "127.0.0.1:8765", "", true},
      {{"-", "-port"}, "127.0.0.1:8765", "", false},
      // The value of a string option may itself look like an option.
      {{"-config", "-addr"}, "127.0.0.1:8765", "-addr", false},
  };
  for (const RunCase& c : cases) {
    // The loop runs every case in one test, so the trace tags each failure with its argument list.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedCommandLine p = ParseCommandLine("orvitane", c.args);
    // ASSERT_EQ leaves the whole test on failure, so later cases are skipped; p.text shows the
    // parser's message.
    ASSERT_EQ(p.outcome, Outcome::kRun) << p.text;
    EXPECT_EQ(p.options.addr, c.addr);
    EXPECT_EQ(p.options.config, c.config);
    EXPECT_EQ(p.options.noBrowser, c.noBrowser);
  }
}

TEST(ParseCommandLineTest, RefusesBadCommandLinesWithStatus2) {
  // "--port=1" is reported as "-port", so the message always spells the name with one dash. An
  // undefined flag after a valid one still fails. Three dashes and an empty name before "=" are
  // syntax errors. Either TLS option alone is refused, even with a value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-port", "1"}, "flag provided but not defined: -port\n"},
      {{"--port=1"}, "flag provided but not defined: -port\n"},
      {{"-no-browser", "-x"}, "flag provided but not defined: -x\n"},
      {{"-addr"}, "flag needs an argument: -addr\n"},
      {{"-no-browser=ja"}, "invalid boolean value \"ja\" for -no-browser: parse error\n"},
      {{"---addr"}, "bad flag syntax: ---addr\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
      {{"-tls-cert", "c.pem"}, "-tls-cert und -tls-key nur zusammen angeben\n"},
      {{"-tls-key=k.pem"}, "-tls-cert und -tls-key nur zusammen angeben\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ParsedCommandLine p = ParseCommandLine("orvitane", args);
    EXPECT_EQ(p.outcome, Outcome::kError);
    EXPECT_EQ(p.exitCode, 2);
    // Every expected error ends with the whole Usage output, so a change to Usage shifts all of
    // these strings together.
    EXPECT_EQ(p.text, message + Usage("orvitane"));
  }
}

TEST(ParseCommandLineTest, HelpPrintsTheOptionsAndSucceeds) {
  // All four spellings ask for help, and the undefined "-port" after them does not turn the result
  // into an error.
  for (const char* arg : {"-h", "-help", "--help", "--h"}) {
    ParsedCommandLine p = ParseCommandLine("orvitane", {arg, "-port"});
    EXPECT_EQ(p.outcome, Outcome::kHelp) << arg;
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.text, Usage("orvitane"));
  }
}

TEST(ParseCommandLineTest, CertificateAndKeyComeTogether) {
  // The pair is accepted even when one option uses a separate value and the other uses the "="
  // form.
  ParsedCommandLine p = ParseCommandLine("orvitane", {"-tls-cert", "/etc/c.pem", "--tls-key=/etc/k.pem"});
  ASSERT_EQ(p.outcome, Outcome::kRun) << p.text;
  EXPECT_EQ(p.options.tlsCert, "/etc/c.pem");
  EXPECT_EQ(p.options.tlsKey, "/etc/k.pem");
}

// The installer's switches take the boolean forms of -no-browser and stay out of the list.
TEST(ParseCommandLineTest, InstallerSwitchesAreParsedButNotListed) {
  // One argument list and the three booleans expected after parsing.
  struct Case {
    std::vector<std::string> args;
    bool service;
    bool installService;
    bool noBrowser;
  };
  // In the last case "serve" is the first non-option, so the "-service" after it is ignored and
  // stays false.
  const std::vector<Case> cases = {
      {{"-service"}, true, false, false},
      {{"--service", "-addr", "127.0.0.1:1"}, true, false, false},
      {{"-service=false", "-no-browser"}, false, false, true},
      {{"-install-service"}, false, true, false},
      {{"-no-browser", "serve", "-service"}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedCommandLine p = ParseCommandLine("orvitane", c.args);
    ASSERT_EQ(p.outcome, Outcome::kRun) << p.text;
    EXPECT_EQ(p.options.service, c.service);
    EXPECT_EQ(p.options.installService, c.installService);
    EXPECT_EQ(p.options.noBrowser, c.noBrowser);
  }
  // A bad value for -service is refused with the same message shape and status as a bad
  // -no-browser value.
  ParsedCommandLine bad = ParseCommandLine("orvitane", {"-service=ja"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.text, "invalid boolean value \"ja\" for -service: parse error\n" + Usage("orvitane"));
  // The usage text must not contain "service" anywhere, which keeps both -service and
  // -install-service out of it.
  EXPECT_EQ(Usage("orvitane").find("service"), std::string::npos);
}

TEST(UsageTest, ListsNamesHelpTextsAndDefaults) {
  // Options appear in name order, each as "  -name" plus " string" for string options. The help
  // text follows on its own line after four spaces and a tab. A default is added only where it is
  // non-empty, which here means -addr alone.
  EXPECT_EQ(Usage("/bin/orvitane"),
            "Usage of /bin/orvitane:\n"
            "  -addr string\n"
            "    \tAdresse der lokalen GUI (Host:Port) (default \"127.0.0.1:8765\")\n"
            "  -config string\n"
            "    \tPfad zur Konfigurationsdatei (Standard: Benutzer-Konfigurationsverzeichnis)\n"
            "  -no-browser\n"
            "    \tBrowser nicht automatisch öffnen\n"
            "  -tls-cert string\n"
            "    \tZertifikat (PEM) für HTTPS: andere Rechner erreichen die GUI dann nur "
            "verschlüsselt\n"
            "  -tls-key string\n"
            "    \tPrivater Schlüssel (PEM) zum Zertifikat von -tls-cert\n");
}

}  // namespace
}  // namespace orvitane::entry
