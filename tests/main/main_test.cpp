// The program as a process: command line, banner, browser start, fatal paths and the stop
// on a signal. Every run has a private HOME and XDG folders and its own -config.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "common/json.h"
#include "history/event.h"
#include "history/journal.h"
#include "server/http_client.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "testutil_process.h"

namespace orvitane::maintest {
namespace {

using testsupport::TempDir;

// Matches the "yyyy/mm/dd hh:mm:ss " prefix of console and error lines; every run sets TZ to UTC.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

bool hasBanner(const std::string& out) {
  // The banner's last line followed by its closing empty line means the banner is fully printed,
  // so waiting on it never reads half a banner.
  return out.find("  Beenden mit:  Strg+C\n\n") != std::string::npos;
}

// A private world for one run: home, XDG folders, a config file path and a bin folder
// with a fake xdg-open that writes its arguments to a file.
struct World {
  TempDir dir;
  std::string config = dir.File("cfg/config.json");
  std::string record = dir.File("opened.txt");

  World() {
    std::filesystem::create_directories(dir.File("bin"));
    std::filesystem::create_directories(dir.File("empty"));
    std::filesystem::create_directories(dir.File("cfg"));
    // The opener writes its arguments to a temporary file and then renames it, so a test polling
    // for the record never reads it half-written.
    writeFile(dir.File("bin/xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ORV_RECORD.tmp\" && "
              "mv \"$ORV_RECORD.tmp\" \"$ORV_RECORD\"\n",
              true);
  }

  // Builds the child's whole environment: HOME and the XDG folders point into the temp dir, and
  // PATH either begins with the bin folder holding the opener or is only an empty folder, so no
  // xdg-open is found.
  std::map<std::string, std::string> env(bool withOpener = true) const {
    std::map<std::string, std::string> e = {
        {"HOME", dir.path()},
        {"XDG_CONFIG_HOME", dir.File("xdg-config")},
        {"XDG_DATA_HOME", dir.File("xdg-data")},
        {"PATH", withOpener ? dir.File("bin") + ":/usr/bin:/bin" : dir.File("empty")},
        {"ORV_RECORD", record},
        {"TZ", "UTC"},
    };
    // Sanitizer options of the runner are passed on, since the child gets only the variables
    // listed here.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) e[name] = v;
    }
    return e;
  }

  // A master configuration whose UDP port is free.
  void writeMasterConfig(bool autoStart) const {
    // The free port is picked when the file is written, so another process could take it before
    // the program binds it.
    writeFile(config, DumpJson(Json{{"mode", "master"},
                                    {"autoStart", autoStart},
                                    {"master", Json{{"listenPort", freeUdpPort()}}}}));
  }
};

// The URL of the banner's GUI line.
std::string bannerURL(const std::string& out) {
  std::smatch m;
  // Returns an empty string when the output has no GUI line.
  if (!std::regex_search(out, m, std::regex("  GUI:          (\\S+)\n"))) return "";
  return m[1];
}

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

bool ipv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Only a successful bind to the IPv6 loopback adds the [::1] case below.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(MainTest, BannerForEachAddressFormAndCleanStop) {
  struct Case {
    std::string addr;
    std::string urlHost;
  };
  // Port 0 lets the system choose; every wildcard form must announce 127.0.0.1.
  std::vector<Case> cases = {
      {"127.0.0.1:0", "http://127.0.0.1:"},
      {":0", "http://127.0.0.1:"},
      {"0.0.0.0:0", "http://127.0.0.1:"},
      {"[::]:0", "http://127.0.0.1:"},
  };
  if (ipv6Loopback()) cases.push_back({"[::1]:0", "http://[::1]:"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    World w;
    Process p({"-addr", c.addr, "-no-browser", "-config", w.config}, w.env());
    ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
    std::string url = bannerURL(p.out());
    ASSERT_EQ(url.rfind(c.urlHost, 0), 0u) << url;
    int port = portOf(url);
    EXPECT_GT(port, 0) << "port 0 shows the port the system chose";
    // The expected banner; the characters . + [ ] ( ) are escaped below so it matches literally
    // after the start's log line.
    const std::string banner = "\n  Orvitane 1.3.0\n  GUI:          " + url +
                               "\n  Konfig:       " + w.config +
                               "\n  Beenden mit:  Strg+C\n\n";
    // The log line of the start comes first, then the banner.
    EXPECT_TRUE(std::regex_match(
        p.out(), std::regex(kStamp + "INFO  Konfiguration: " + w.config + "\n" +
                            std::regex_replace(banner, std::regex(R"([.+\[\]()])"), R"(\$&)"))))
        << p.out();

    // It serves on that address.
    httpclient::Client client(url.find('[') != std::string::npos ? "::1" : "127.0.0.1", port);
    // A request to the API shows the program serves on the announced address.
    auto r = client.Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    // SIGTERM must end the program with status 0 and nothing on standard error.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.err(), "");
  }
}

// The sound libraries cost memory that a quiet program never needs: they are opened by the
// first sound, not at the start.
TEST(MainTest, SoundLibrariesAreOpenedByTheFirstSound) {
  // Reads the child's memory map and sets bit 1 for libasound and bit 2 for libsndfile, so 0 means
  // neither is mapped.
  auto soundLibsMapped = [](int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    int found = 0;
    while (std::getline(maps, line)) {
      if (line.find("libasound") != std::string::npos) found |= 1;
      if (line.find("libsndfile") != std::string::npos) found |= 2;
    }
    return found;
  };
  World w;
  Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config}, w.env());
  ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
  httpclient::Client client("127.0.0.1", portOf(bannerURL(p.out())));
  ASSERT_TRUE(client.Get("/api/state"));
  EXPECT_EQ(soundLibsMapped(p.pid()), 0);

  // Whether a device exists here or not, the test sound opens ALSA.
  ASSERT_TRUE(client.Post("/api/test/audio", "{}", "application/json"));
  // The test sound must map libasound; only bit 1 is checked.
  EXPECT_EQ(soundLibsMapped(p.pid()) & 1, 1);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(MainTest, SignalStopsTheWatchThenEndsWithStatus0) {
  // Runs for SIGTERM and for SIGINT; both must stop the watch and end with status 0.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    World w;
    w.writeMasterConfig(/*autoStart=*/true);
    Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config}, w.env());
    ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
    // The auto-started watch logs before the banner.
    std::string before = p.out();
    // The watch started from the configuration reports its default interval and timeout before the
    // banner appears.
    size_t started = before.find("Überwachung gestartet (Modus master, Intervall 5s, Timeout 15s)");
    ASSERT_NE(started, std::string::npos) << before;
    EXPECT_LT(started, before.find("  Orvitane 1.3.0"));
    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << p.err();
    std::string out = p.out();
    EXPECT_NE(out.find("OK    Überwachung gestartet"), std::string::npos);
    // The $ anchor requires the stop message to be the last output line.
    EXPECT_TRUE(std::regex_search(out, std::regex(kStamp + "INFO  Überwachung gestoppt\n$")))
        << out;
  }
}

// True once the program blocks the termination signal: from then on it takes the signal as
// the request to stop rather than dying of it.
bool blocksSigterm(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      // SigBlk is a hex mask in which bit n-1 stands for signal n, so SIGTERM, 15, is bit 14.
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (SIGTERM - 1)) & 1) != 0;
    }
  }
  // False while the file or the line is missing, so the caller keeps polling.
  return false;
}

// The signal ends the program at every stage of start-up, not only once it serves: with a FIFO
// where the configuration would be (which once held the start for ever), and while a history
// of the full rotation size is read, which keeps the start busy long enough to be sure that
// the signal comes before the program serves.
TEST(MainTest, SignalDuringStartUpEndsWithStatus0) {
  // The FIFO would block a reader of the configuration; the history case keeps start-up busy
  // reading a file of the rotation size.
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO as the configuration" : "history being read");
    World w;
    if (fifo) {
      ASSERT_EQ(::mkfifo(w.config.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directories(w.dir.File("xdg-data/Orvitane"));
      history::Event ev;
      ev.TimeMs = 1'700'000'000'000;
      ev.Type = history::Kind::kOnline;
      ev.Peer = "pc-5";
      ev.Addr = "10.0.0.5";
      ev.OutageMs = 1234;
      const std::string line = history::EncodeLine(ev);
      std::string text;
      while (text.size() + line.size() <= history::kRotateBytes) text += line;
      writeFile(w.dir.File("xdg-data/Orvitane/history.jsonl"), text);
    }
    Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config}, w.env());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls each millisecond, for at most 60 seconds, until SIGTERM is blocked, so the signal
    // arrives once it is taken as a stop request.
    while (!blocksSigterm(p.pid()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
    EXPECT_EQ(p.err(), "");
    // Only the history case requires that no banner was printed; the FIFO case makes no such
    // claim.
    if (!fifo) {
      EXPECT_FALSE(hasBanner(p.out())) << "ended only once it served:\n" << p.out();
    }
  }
}

// A stop must not wait for, nor crash on, a mail that is still in its dialogue: here a server
// that accepts and never greets, reached by the alarm of a slave that never sends.
TEST(MainTest, SignalDuringAMailDialogueEndsWithStatus0) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Listens on a loopback port chosen by the system; getsockname below reads it back for the mail
  // settings.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);

  World w;
  writeFile(w.config,
            DumpJson(Json{{"mode", "master"},
                          {"autoStart", true},
                          {"intervalSeconds", 1},
                          {"missedBeats", 1},
                          {"master", Json{{"listenPort", freeUdpPort()},
                                          {"slaves", Json::array({"127.0.0.1"})}}},
                          {"alerts", Json{{"audio", false},
                                          {"mail", true},
                                          {"mailSettings",
                                           Json{{"host", "127.0.0.1"},
                                                {"port", ntohs(a.sin_port)},
                                                {"from", "wache@example.org"},
                                                {"to", Json::array({"admin@example.org"})}}}}}}));
  Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config}, w.env());
  ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();

  pollfd pfd{server, POLLIN, 0};
  // Waits up to 60 seconds for the program to connect for its mail.
  ASSERT_EQ(::poll(&pfd, 1, 60000), 1) << "no mail was started\n" << p.out();
  // The connection is accepted but never greeted, so the mail dialogue is still open when SIGTERM
  // comes.
  int conn = ::accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "");
  ::close(conn);
  ::close(server);
}

TEST(MainTest, OpensTheBrowserWithThePageURL) {
  World w;
  Process p({"-addr", "127.0.0.1:0", "-config", w.config}, w.env());
  ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
  std::string url = bannerURL(p.out());
  // Polls every 20 ms, for at most 60 seconds, for the record of the opener.
  for (int i = 0; i < 3000 && !fileExists(w.record); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fileExists(w.record)) << "xdg-open was not started";
  // The opener must receive exactly one argument, the banner's URL.
  EXPECT_EQ(readFile(w.record), url + "\n");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "");
}

TEST(MainTest, NoBrowserStartsNoProcess) {
  World w;
  Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config}, w.env());
  ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
  // Well past the opener's delay: nothing may come.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_FALSE(fileExists(w.record));
}

TEST(MainTest, ReportsABrowserThatCannotBeStartedAndServesOn) {
  World w;
  // With PATH holding only an empty folder, starting xdg-open fails; the error goes to standard
  // error while the page stays served.
  Process p({"-addr", "127.0.0.1:0", "-config", w.config}, w.env(/*withOpener=*/false));
  ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
  std::string url = bannerURL(p.out());
  // Waits until standard error holds a whole line before matching it.
  ASSERT_TRUE(p.waitStderr([](const std::string& e) { return e.find('\n') != std::string::npos; }))
      << p.err();
  EXPECT_TRUE(std::regex_match(
      p.err(), std::regex(kStamp +
                          "Browser konnte nicht geöffnet werden \\(exec: \"xdg-open\": executable "
                          "file not found in \\$PATH\\) – bitte " +
                          url + " manuell öffnen\n")))
      << p.err();
  httpclient::Client client("127.0.0.1", portOf(url));
  auto r = client.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(MainTest, SecondCopyOnTheSameAddressEndsWithStatus1) {
  World w1;
  World w2;
  Process first({"-addr", "127.0.0.1:0", "-no-browser", "-config", w1.config}, w1.env());
  ASSERT_TRUE(first.waitStdout(hasBanner)) << first.out() << first.err();
  // The second copy asks for the port the first already holds.
  const std::string addr = "127.0.0.1:" + std::to_string(portOf(bannerURL(first.out())));

  Process second({"-addr", addr, "-no-browser", "-config", w2.config}, w2.env());
  // Its bind fails, so it ends with status 1 and prints no banner.
  EXPECT_EQ(second.wait(), 1);
  EXPECT_TRUE(std::regex_match(
      second.err(), std::regex(kStamp + "GUI-Adresse " + addr + " nicht verfügbar: listen tcp " +
                               addr + ": bind: Address already in use\n")))
      << second.err();
  EXPECT_FALSE(hasBanner(second.out()));

  httpclient::Client client("127.0.0.1", portOf(bannerURL(first.out())));
  auto r = client.Get("/api/state");
  ASSERT_TRUE(r) << "the first copy is untouched";
  EXPECT_EQ(r->status, 200);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST(MainTest, FatalStartErrorsEndWithStatus1) {
  World w;
  w.writeMasterConfig(/*autoStart=*/true);
  // A malformed address ends the program even though the watch already runs.
  Process bad({"-addr", "127.0.0.1", "-no-browser", "-config", w.config}, w.env());
  EXPECT_EQ(bad.wait(), 1);
  EXPECT_TRUE(std::regex_match(
      bad.err(), std::regex(kStamp + "GUI-Adresse 127\\.0\\.0\\.1 nicht verfügbar: listen tcp: "
                                     "address 127\\.0\\.0\\.1: missing port in address\n")))
      << bad.err();
  EXPECT_NE(bad.out().find("Überwachung gestartet"), std::string::npos);

  // Without any configuration folder the application cannot be created.
  std::map<std::string, std::string> env = w.env();
  // Without HOME and XDG_CONFIG_HOME, and without -config, no configuration folder can be found.
  env.erase("HOME");
  env.erase("XDG_CONFIG_HOME");
  Process noHome({"-addr", "127.0.0.1:0", "-no-browser"}, env);
  EXPECT_EQ(noHome.wait(), 1);
  EXPECT_TRUE(std::regex_match(noHome.err(), std::regex(kStamp + "Start fehlgeschlagen: .+\n")))
      << noHome.err();
}

TEST(MainTest, CommandLineErrorsAndHelp) {
  World w;
  Process unknown({"-port", "1", "-config", w.config}, w.env());
  // An unknown flag ends with status 2 and the usage text before the configuration is read, so the
  // xdg-config folder is never created.
  EXPECT_EQ(unknown.wait(), 2);
  EXPECT_EQ(unknown.err().rfind("flag provided but not defined: -port\nUsage of ", 0), 0u)
      << unknown.err();
  EXPECT_NE(unknown.err().find("Browser nicht automatisch öffnen"), std::string::npos);
  EXPECT_EQ(unknown.out(), "") << "the configuration was not read";
  EXPECT_FALSE(fileExists(w.dir.File("xdg-config")));

  Process help({"-help"}, w.env());
  // -help prints the usage to standard error and ends with status 0.
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.err().find("-addr string"), std::string::npos) << help.err();
  EXPECT_NE(help.err().find("(default \"127.0.0.1:8765\")"), std::string::npos);
  EXPECT_FALSE(fileExists(w.dir.File("xdg-config")));
}

// With a certificate, other computers reach the page over HTTPS only, on the same port, and
// the session cookie is Secure; the machine itself keeps plain HTTP. curl from 127.0.0.2
// stands in for the other computer.
TEST(MainTest, HttpsForOtherComputers) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed (scripts/deps.sh)";
  World w;
  std::filesystem::create_directories(w.dir.File("certs"));
  const testsupport::TestCerts certs = testsupport::MakeTestCerts(w.dir.File("certs"));
  std::map<std::string, std::string> env = w.env();
  env["ORVITANE_TEST_REMOTE_PEERS"] = "127.0.0.2";
  Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config, "-tls-cert",
             certs.serverCert, "-tls-key", certs.serverKey},
            env);
  ASSERT_TRUE(p.waitStdout(hasBanner)) << p.out() << p.err();
  EXPECT_NE(p.out().find("\n  HTTPS:        nur verschlüsselt für andere Rechner (Zertifikat " +
                         certs.serverCert + ")\n  Konfig:"),
            std::string::npos)
      << p.out();
  const int port = portOf(bannerURL(p.out()));
  httpclient::Client local("127.0.0.1", port);
  // Sets the access password from the local side; the remote login below uses it.
  auto set = local.Post("/api/access", R"({"password":"schrank im keller"})", "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;

  // curl from the other computer: status line and headers, then the body.
  const std::string headers = w.dir.File("headers.txt");
  const std::string body = w.dir.File("body.txt");
  auto curl = [&](const std::string& args) {
    const std::string cmd = "/usr/bin/curl -sS --interface 127.0.0.2 --cacert " + certs.caFile +
                            " -D " + headers + " -o " + body + " " + args + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(headers);
  };
  const std::string plain = "http://127.0.0.1:" + std::to_string(port);
  const std::string secure = "https://127.0.0.1:" + std::to_string(port);
  std::string h = curl(plain + "/api/state?x=1");
  // Plain HTTP from the remote address gets a 307 to the same path and query over HTTPS on the
  // same port.
  EXPECT_EQ(h.rfind("HTTP/1.1 307 ", 0), 0u) << h;
  EXPECT_NE(h.find("Location: " + secure + "/api/state?x=1\r\n"), std::string::npos) << h;

  h = curl("-H 'Content-Type: application/json' -d '{\"password\":\"schrank im keller\"}' " + secure +
           "/api/login");
  EXPECT_EQ(h.rfind("HTTP/1.1 200 ", 0), 0u) << h;
  std::smatch m;
  // The session cookie holds 64 hex characters and carries HttpOnly, SameSite=Strict and Secure.
  ASSERT_TRUE(std::regex_search(h, m, std::regex("Set-Cookie: orvitane_session=([0-9a-f]{64}); Path=/; "
                                                 "HttpOnly; SameSite=Strict; Secure\r\n")))
      << h;
  h = curl("-H 'Cookie: orvitane_session=" + m[1].str() + "' " + secure + "/api/access");
  EXPECT_EQ(h.rfind("HTTP/1.1 200 ", 0), 0u) << h;
  // The access state seen remotely reports a remote, secure request with a session.
  EXPECT_EQ(readFile(body),
            "{\"remoteAccess\":true,\"tokenSet\":false,\"remote\":true,\"session\":true,"
            "\"secure\":true}\n");

  // The local client still reaches the API over plain HTTP on the same port.
  auto state = local.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(MainTest, UnusableCertificateEndsTheProgramBeforeTheWatch) {
  World w;
  w.writeMasterConfig(/*autoStart=*/true);
  Process p({"-addr", "127.0.0.1:0", "-no-browser", "-config", w.config, "-tls-cert",
             w.dir.File("none.pem"), "-tls-key", w.dir.File("none.key")},
            w.env());
  EXPECT_EQ(p.wait(), 1);
  // Certificate files that cannot be read end the program with status 1, and this error is the
  // first line on standard error.
  EXPECT_TRUE(std::regex_search(
      p.err(), std::regex("^" + kStamp + "HTTPS nicht verfügbar: TLS-Zertifikat kann nicht gelesen werden: ")))
      << p.err();
  // The certificate is checked before the watch starts, so the start message never appears.
  EXPECT_EQ(p.out().find("Überwachung gestartet"), std::string::npos) << p.out();
}

}  // namespace
}  // namespace orvitane::maintest
