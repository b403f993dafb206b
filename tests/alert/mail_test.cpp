/*
 * Exercises SendMail end to end against two kinds of local SMTP peer: an AioSmtpd process that
 * records each accepted message as a JSON line, and a ScriptedSmtp that answers from a table of
 * overrides and keeps every line it received. The fixture writes test certificates into a
 * temporary directory and pins the trusted roots through SSL_CERT_FILE and SSL_CERT_DIR, so
 * verification depends only on the certificates each case picks. Helpers decode the hex and base64
 * a peer reports and fold the message after DATA into one entry, so a case can compare the whole
 * command dialogue exactly. DataEncoder is also checked on its own, on the exact bytes it puts on
 * the wire.
 */
#include "alert/mail.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "alert/internal/smtp_data.h"
#include "alert/testutil_mail.h"
#include "common/format.h"
#include "common/json.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/error_matchers.h"

namespace orvitane::alert {
namespace {

using testsupport::IsOk;

using namespace std::chrono_literals;
using namespace std::string_literals;
using mailtest::AioSmtpd;
using mailtest::ScriptedSmtp;
using mailtest::TestCerts;
using testsupport::EnvGuard;
using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Environment variable that takes precedence over the configured password, as the StartTLS and
// envelope cases show; the fixture unsets it, so each case starts from the stored password unless
// it sets its own value.
constexpr const char* kPasswordEnv = "ORVITANE_SMTP_PASSWORD";
// Holds a non-ASCII character, so the plain-delivery case can check that the Subject header goes
// out encoded and that the server decodes it back to exactly this text.
constexpr const char* kSubject = "Orvitane – Testnachricht";
// Mixed line ends, a lone dot and a line that starts with two dots.
constexpr const char* kBody = "Zeile eins\nZeile zwei\r\n.\n..zwei Punkte\nEnde";
// Nothing should stall in these tests; the limits only bound a broken run.
const MailLimits kRelaxed{20s, 60s};

// The From value carries a display name and the second recipient an angle-bracket form, so the
// cases can check that only bare addresses reach MAIL FROM, RCPT TO and the From and To headers.
// User name and password stay empty; cases that need a login set them.
config::MailConfig account(const std::string& host, uint16_t port) {
  config::MailConfig cfg;
  cfg.Host = host;
  cfg.Port = port;
  cfg.From = "Orvitane Wächter <alarm@example.org>";
  cfg.To = config::StringList{"ops@example.org", "Zweite Stelle <second@example.org>"};
  return cfg;
}

// Turns each pair of hex digits into one byte, as the recorded content_hex field needs; the loop
// stops when fewer than two digits remain, so a trailing odd digit is dropped, and std::stoi
// throws on a pair that is not hex.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// EVP_DecodeBlock writes whole three-byte groups even where '=' padding stands for missing bytes,
// so its result must be trimmed below; the buffer is sized to the input, which is always longer
// than the decoded output.
std::string fromBase64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return "<invalid base64>";
  // Trims one byte for each trailing '='. For the 36-character string checked in the envelope
  // test, EVP_DecodeBlock yields 27 bytes and the single '=' brings it to 26, the length of the
  // expected string.
  size_t pad = 0;
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The lines a scripted peer received, with the message after DATA folded into one
// "<message>" entry.
std::vector<std::string> commands(const std::vector<std::string>& received) {
  std::vector<std::string> out;
  for (size_t i = 0; i < received.size(); ++i) {
    out.push_back(received[i]);
    // A DATA that the server refused is the last line received, with no message after it, so
    // nothing is folded and no "<message>" entry is added, as the data-refused case expects.
    if (received[i] != "DATA" || i + 1 >= received.size()) continue;
    while (i + 1 < received.size() && received[i + 1] != ".") ++i;
    // Steps over the "." terminator too. A dot-stuffed body line such as ".." does not equal ".",
    // so it never ends the fold early. Example: DATA, a, .., ., QUIT becomes DATA, <message>,
    // QUIT.
    ++i;
    out.push_back("<message>");
  }
  return out;
}

// A loopback port with nothing listening on it.
uint16_t closedPort(int family) {
  // Binding to port 0 on loopback lets the kernel pick a free port; getsockname reads it back and
  // the socket is closed without ever listening, so connections to that port are refused.
  int fd = ::socket(family, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = in6addr_loopback;
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *sa;
  }
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // The port sits in a different field for each address family and is stored in network byte
  // order, hence ntohs on the matching structure.
  uint16_t port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  ::close(fd);
  return port;
}

// Members are built in declaration order, so dir_ exists before certDir_ reads its path; the
// EnvGuard members clear the password and SSL_CERT_FILE variables and point SSL_CERT_DIR at the
// temporary directory before SetUp runs.
class MailTest : public ::testing::Test {
 protected:
  // Runs after all members exist: the certificates are written into dir_ and their CA becomes the
  // trusted root, replacing the SSL_CERT_FILE value the guard cleared.
  void SetUp() override {
    certs_ = mailtest::MakeTestCerts(dir_.path());
    Trust(certs_.caFile);
  }

  // Makes `caFile` the only trusted root for the rest of the test.
  void Trust(const std::string& caFile) { setenv("SSL_CERT_FILE", caFile.c_str(), 1); }

  // Path of the JSON-lines file an AioSmtpd server appends one record to per accepted message;
  // tests that start several servers build their own file names instead.
  std::string Record() const { return dir_.File("records.jsonl"); }

  // The one message the aiosmtpd server recorded.
  Json OnlyRecord(const AioSmtpd& server) {
    auto records = server.Records();
    EXPECT_EQ(records.size(), 1u);
    // With no record the EXPECT above has already failed; an empty Json lets the caller's field
    // checks fail too instead of reading from an empty vector.
    return records.empty() ? Json() : Json::parse(records.front());
  }

  TempDir dir_;
  TestCerts certs_;
  // Only cases that set the password variable through their own EnvGuard see an environment
  // password; all others use the configured one.
  EnvGuard password_{kPasswordEnv, nullptr};
  EnvGuard certFile_{"SSL_CERT_FILE", nullptr};
  EnvGuard certDir_{"SSL_CERT_DIR", dir_.path().c_str()};  // holds no hashed certificates
};

TEST_F(MailTest, PlainDeliveryToARealServer) {
  AioSmtpd server({.mode = "plain"}, Record());
  ASSERT_EQ(server.StartError(), "");
  auto cfg = account("127.0.0.1", server.Port());
  cfg.Password = "ohne-benutzer-unbenutzt";  // no user name: no authentication at all

  Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
  ASSERT_THAT(err, IsOk()) << err.message();

  Json rec = OnlyRecord(server);
  // The client names itself localhost in its greeting, as every scripted dialogue below also
  // shows.
  EXPECT_EQ(rec["helo"], "localhost");
  EXPECT_EQ(rec["tls"], false);
  EXPECT_TRUE(rec["login"].is_null());
  EXPECT_EQ(rec["mail_from"], "alarm@example.org");
  // With this server the envelope carries both parameters; against the scripted peer MAIL FROM
  // shows only BODY=8BITMIME, and after a HELO fallback neither.
  EXPECT_THAT(rec["mail_options"].get<std::vector<std::string>>(),
              ElementsAre("BODY=8BITMIME", "SMTPUTF8"));
  EXPECT_THAT(rec["rcpt_tos"].get<std::vector<std::string>>(),
              ElementsAre("ops@example.org", "second@example.org"));
  // subject_decoded is the server's decoding of the encoded header, so equality with kSubject
  // proves the encoding round-trips.
  EXPECT_EQ(rec["subject_decoded"], kSubject);

  // The recorded content is what the server stored after removing dot-stuffing, so the lone dot
  // and the double dot of kBody appear as written, while every line end is now CR LF and a final
  // CR LF ends the unterminated last line.
  std::string content = fromHex(rec["content_hex"].get<std::string>());
  // Headers must come in exactly this order; From and To show bare addresses without the account's
  // display names, and the Date pattern accepts any day, date and time with a numeric zone offset.
  std::regex want(
      "From: alarm@example\\.org\r\n"
      "To: ops@example\\.org, second@example\\.org\r\n"
      "Subject: =\\?utf-8\\?q\\?Orvitane_=E2=80=93_Testnachricht\\?=\r\n"
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n"
      "MIME-Version: 1\\.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "X-Mailer: Orvitane\r\n"
      "\r\n"
      "Zeile eins\r\nZeile zwei\r\n\\.\r\n\\.\\.zwei Punkte\r\nEnde\r\n");
  // Quote shows control bytes readably when the match fails.
  EXPECT_TRUE(std::regex_match(content, want)) << Quote(content);
}

TEST_F(MailTest, StartTLSWithAuthPlain) {
  struct Case {
    const char* host;  // the name the certificate must be valid for
    const char* bind;
    const char* env;  // ORVITANE_SMTP_PASSWORD, or null
    const char* configured;
  } cases[] = {
      {"localhost", "127.0.0.1", nullptr, "Geheim-123"},
      // Not a local name: credentials are allowed because the connection is encrypted.
      // The environment wins over the stored password.
      {"127.0.0.2", "127.0.0.2", "Geheim-123", "veraltet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // A record file per case keeps the second server's message apart from the first.
    std::string record = dir_.File(std::string("starttls-") + c.host + ".jsonl");
    // The server accepts only this user and password, so a successful run proves which password
    // was sent: in the second case the configured value would be rejected, leaving the environment
    // value as the only one that passes.
    AioSmtpd server({.mode = "starttls",
                     .bindAddr = c.bind,
                     .cert = certs_.serverCert,
                     .key = certs_.serverKey,
                     .user = "orvitane",
                     .password = "Geheim-123"},
                    record);
    ASSERT_EQ(server.StartError(), "");
    // Scoped to the iteration: the first case leaves the variable unset, the second sets it.
    EnvGuard env(kPasswordEnv, c.env);
    auto cfg = account(c.host, server.Port());
    cfg.Username = "orvitane";
    cfg.Password = c.configured;

    Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
    ASSERT_THAT(err, IsOk()) << err.message();
    Json rec = OnlyRecord(server);
    // tls true shows the session was upgraded before the login the server recorded.
    EXPECT_EQ(rec["tls"], true);
    EXPECT_EQ(rec["login"], "orvitane");
    EXPECT_EQ(rec["subject_decoded"], kSubject);
  }
}

TEST_F(MailTest, ImplicitTLSWithAuthPlain) {
  AioSmtpd server({.mode = "implicit",
                   .cert = certs_.serverCert,
                   .key = certs_.serverKey,
                   .user = "orvitane",
                   .password = "Geheim-123"},
                  Record());
  ASSERT_EQ(server.StartError(), "");
  auto cfg = account("127.0.0.1", server.Port());
  cfg.ImplicitTLS = true;
  cfg.Username = "orvitane";
  cfg.Password = "Geheim-123";

  Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
  ASSERT_THAT(err, IsOk()) << err.message();
  Json rec = OnlyRecord(server);
  EXPECT_EQ(rec["tls"], true);
  EXPECT_EQ(rec["login"], "orvitane");
  EXPECT_THAT(rec["rcpt_tos"].get<std::vector<std::string>>(),
              ElementsAre("ops@example.org", "second@example.org"));
}

TEST_F(MailTest, CertificatesThatDoNotVerifyStopTheDelivery) {
  struct Case {
    const char* name;
    std::string mode;
    const char* host;
    bool otherRoot;  // trust only an unrelated CA
    bool wrongName;  // the server presents a certificate for another name
    std::string context;
    std::string reason;
  } cases[] = {
      {"implicit, untrusted", "implicit", "127.0.0.1", true, false,
       "SMTP-Verbindung (TLS) zu 127.0.0.1:", "certificate verify failed"},
      {"starttls, untrusted", "starttls", "localhost", true, false,
       "STARTTLS: ", "certificate verify failed"},
      {"starttls, wrong name", "starttls", "localhost", false, true,
       "STARTTLS: ", "(hostname mismatch)"},
      {"implicit, wrong address", "implicit", "127.0.0.1", false, true,
       "SMTP-Verbindung (TLS) zu 127.0.0.1:", "(IP address mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = dir_.File(std::string("verify-") + c.mode + c.host + ".jsonl");
    AioSmtpd server({.mode = c.mode,
                     .cert = c.wrongName ? certs_.wrongNameCert : certs_.serverCert,
                     .key = c.wrongName ? certs_.wrongNameKey : certs_.serverKey,
                     .user = "orvitane",
                     .password = "Geheim-123"},
                    record);
    ASSERT_EQ(server.StartError(), "");
    // Each case sets the trusted root itself, since a previous case may have switched it to the
    // unrelated CA.
    Trust(c.otherRoot ? certs_.otherCaFile : certs_.caFile);
    auto cfg = account(c.host, server.Port());
    // Implicit mode fails during the connection step and STARTTLS mode during the upgrade, which
    // is why the expected message starts with a different step prefix in each mode.
    cfg.ImplicitTLS = c.mode == "implicit";
    cfg.Username = "orvitane";
    cfg.Password = "Geheim-123";

    Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
    EXPECT_THAT(err.message(), StartsWith(c.context));
    // The reasons are OpenSSL's verification texts, carried through after the step prefix.
    EXPECT_THAT(err.message(), HasSubstr(c.reason));
    // Credentials were configured, yet neither the error text nor its prefix may contain the
    // password.
    EXPECT_THAT(err.message(), Not(HasSubstr("Geheim-123")));
    // An empty record list shows that no message was accepted: delivery stopped at the failed
    // handshake.
    EXPECT_THAT(server.Records(), IsEmpty());
  }
}

TEST_F(MailTest, ScriptedServerFailuresCarryTheStepAndTheReply) {
  struct Case {
    const char* name;
    ScriptedSmtp::Options opts;
    std::string username;
    // Passed as the second MailLimits value; short where the case waits for a timeout, so the run
    // does not sit through the full minute.
    std::chrono::milliseconds dialogue;
    std::string want;
    std::vector<std::string> commands;  // what the server received, in order
  } cases[] = {
      {"no greeting", {.greet = false}, "", 500ms, "SMTP-Begrüßung: Zeitüberschreitung", {}},
      {"greeting refused",
       {.greeting = "554 5.3.2 zu beschäftigt\r\n"},
       "",
       60s,
       "SMTP-Begrüßung: 554 5.3.2 zu beschäftigt",
       {}},
      {"greeting garbled",
       {.greeting = "hallo\r\n"},
       "",
       60s,
       "SMTP-Begrüßung: ungültige Antwort des Servers: \"hallo\"",
       {}},
      {"starttls refused",
       {.overrides = {{"EHLO", "250-scripted\r\n250 STARTTLS\r\n"},
                      {"STARTTLS", "454 4.7.0 TLS nicht verfügbar\r\n"}}},
       "",
       60s,
       "STARTTLS: 454 4.7.0 TLS nicht verfügbar",
       {"EHLO localhost", "STARTTLS"}},
      {"credentials rejected",
       {.overrides = {{"AUTH", "535 5.7.8 Anmeldung abgelehnt\r\n"}}},
       "orvitane",
       60s,
       "SMTP-Anmeldung: 535 5.7.8 Anmeldung abgelehnt",
       {"EHLO localhost", "AUTH PLAIN AG9ydml0YW5lAEdlaGVpbS0xMjM="}},
      {"ehlo and helo refused, no user",
       {.overrides = {{"EHLO", "502 5.5.2 no\r\n"}, {"HELO", "502 5.5.2 still no\r\n"}}},
       "",
       60s,
       "SMTP MAIL FROM: 502 5.5.2 still no",
       {"EHLO localhost", "HELO localhost"}},
      {"ehlo and helo refused, with user",
       {.overrides = {{"EHLO", "502 5.5.2 no\r\n"}, {"HELO", "502 5.5.2 still no\r\n"}}},
       "orvitane",
       60s,
       "SMTP-Anmeldung: 502 5.5.2 still no",
       {"EHLO localhost", "HELO localhost"}},
      {"sender refused",
       {.overrides = {{"MAIL", "553 5.1.8 Absender abgelehnt\r\n"}}},
       "",
       60s,
       "SMTP MAIL FROM: 553 5.1.8 Absender abgelehnt",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME"}},
      {"second recipient refused",
       {.overrides = {{"RCPT TO:<second@",
                       "550-5.1.1 <second@example.org>:\r\n550 5.1.1 unbekannt\r\n"}}},
       "",
       60s,
       "SMTP RCPT TO second@example.org: 550 5.1.1 <second@example.org>: 5.1.1 unbekannt",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME",
        "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>"}},
      {"data refused",
       {.overrides = {{"DATA", "554 5.5.1 keine gültigen Empfänger\r\n"}}},
       "",
       60s,
       "SMTP DATA: 554 5.5.1 keine gültigen Empfänger",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME",
        "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>", "DATA"}},
      {"message refused",
       {.overrides = {{"DATA-END", "552 5.3.4 zu groß\r\n"}}},
       "",
       60s,
       "SMTP Nachricht abschließen: 552 5.3.4 zu groß",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME",
        "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>", "DATA", "<message>"}},
      {"message never acknowledged",
       {.overrides = {{"DATA-END", ScriptedSmtp::kSilent}}},
       "",
       2s,
       "SMTP Nachricht abschließen: Zeitüberschreitung",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME",
        "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>", "DATA", "<message>"}},
      {"quit refused",
       {.overrides = {{"QUIT", "500 5.5.1 nein\r\n"}}},
       "",
       60s,
       "SMTP QUIT: 500 5.5.1 nein",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME",
        "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>", "DATA", "<message>", "QUIT"}},
  };
  // Override keys match the start of a received command, so "EHLO" answers "EHLO localhost" and
  // "RCPT TO:<second@" hits only the second recipient; "DATA-END" is the reply after the message's
  // closing dot, and kSilent sends none. When EHLO and HELO are both refused, the refusal is
  // reported under the next step the client would take, MAIL FROM without a user name and the
  // login with one, and that command is never sent.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scripted server per case, so Received() holds only this case's dialogue.
    ScriptedSmtp server(c.opts);
    auto cfg = account("127.0.0.1", server.Port());
    cfg.Username = c.username;
    cfg.Password = "Geheim-123";
    // The second limit bounds the dialogue: the no-greeting case gives up after 500 ms and the
    // unacknowledged message after 2 s.
    Error err = SendMail(cfg, kSubject, kBody, MailLimits{20s, c.dialogue});
    EXPECT_EQ(err.message(), c.want);
    // Each of these failures wraps an underlying error as its cause.
    EXPECT_NE(err.cause(), nullptr);
    EXPECT_THAT(err.message(), Not(HasSubstr("Geheim-123")));
    // No QUIT of our own on a failure: the connection is just closed.
    EXPECT_THAT(commands(server.Received()), ElementsAreArray(c.commands));
  }
}

TEST_F(MailTest, EnvelopeAndCredentialsOnTheWire) {
  struct Case {
    const char* name;
    std::string username;
    const char* env;
    std::vector<std::string> commands;
  } cases[] = {
      {"stored password",
       "orvitane",
       nullptr,
       {"EHLO localhost", "AUTH PLAIN AG9ydml0YW5lAGF1cy1kZXIta29uZmln",
        "MAIL FROM:<alarm@example.org> BODY=8BITMIME", "RCPT TO:<ops@example.org>",
        "RCPT TO:<second@example.org>", "DATA", "<message>", "QUIT"}},
      {"password from the environment",
       "orvitane",
       "aus-der-umgebung",
       {"EHLO localhost", "AUTH PLAIN AG9ydml0YW5lAGF1cy1kZXItdW1nZWJ1bmc=",
        "MAIL FROM:<alarm@example.org> BODY=8BITMIME", "RCPT TO:<ops@example.org>",
        "RCPT TO:<second@example.org>", "DATA", "<message>", "QUIT"}},
      {"no user name: no AUTH",
       "",
       "aus-der-umgebung",
       {"EHLO localhost", "MAIL FROM:<alarm@example.org> BODY=8BITMIME",
        "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>", "DATA", "<message>", "QUIT"}},
  };
  // Pins the wire form of AUTH PLAIN: an empty authorization identity, then the user name and the
  // password, each preceded by a NUL byte, all in base64.
  ASSERT_EQ(fromBase64("AG9ydml0YW5lAGF1cy1kZXItdW1nZWJ1bmc="),
            std::string("\0orvitane\0aus-der-umgebung", 26));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the server and the send and reset with each iteration; in the third case the
    // environment password is present yet unused, because there is no user name.
    EnvGuard env(kPasswordEnv, c.env);
    ScriptedSmtp server({});
    auto cfg = account("localhost", server.Port());  // local: plain credentials allowed
    cfg.Username = c.username;
    cfg.Password = "aus-der-konfig";
    Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
    ASSERT_THAT(err, IsOk()) << err.message();
    auto received = server.Received();
    EXPECT_THAT(commands(received), ElementsAreArray(c.commands));

    // The message as sent: dot-stuffed, CR LF throughout, ended by the dot line.
    auto data = std::find(received.begin(), received.end(), "DATA");
    ASSERT_NE(data, received.end());
    // The first empty line after DATA ends the headers; the slice runs to the end of the dialogue,
    // so it holds the body, the closing dot and QUIT. The lone dot of kBody goes out as ".." and
    // "..zwei Punkte" as "...zwei Punkte".
    std::vector<std::string> body(std::find(data, received.end(), "") + 1, received.end());
    EXPECT_THAT(
        body, ElementsAre("Zeile eins", "Zeile zwei", "..", "...zwei Punkte", "Ende", ".", "QUIT"));
  }
}

TEST_F(MailTest, HeloFallbackSendsNoExtensionParameters) {
  ScriptedSmtp server({.overrides = {{"EHLO", "500 5.5.1 EHLO unbekannt\r\n"}}});
  Error err = SendMail(account("127.0.0.1", server.Port()), kSubject, kBody, kRelaxed);
  ASSERT_THAT(err, IsOk()) << err.message();
  // After HELO no extensions were negotiated, so MAIL FROM carries no BODY=8BITMIME.
  EXPECT_THAT(commands(server.Received()),
              ElementsAre("EHLO localhost", "HELO localhost", "MAIL FROM:<alarm@example.org>",
                          "RCPT TO:<ops@example.org>", "RCPT TO:<second@example.org>", "DATA",
                          "<message>", "QUIT"));
}

TEST_F(MailTest, PlainCredentialsOnlyToThisMachine) {
  // 127.0.0.2 is loopback too, but not one of the names that count as local.
  ScriptedSmtp server({.bindAddr = "127.0.0.2"});
  auto cfg = account("127.0.0.2", server.Port());
  cfg.Username = "orvitane";
  cfg.Password = "Geheim-123";
  Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
  // The refusal comes after EHLO and before any AUTH line, so the credentials never go out over
  // the unencrypted connection.
  EXPECT_EQ(err.message(),
            "SMTP-Anmeldung: Anmeldedaten werden nicht über eine unverschlüsselte Verbindung "
            "gesendet");
  EXPECT_THAT(commands(server.Received()), ElementsAre("EHLO localhost"));
}

TEST_F(MailTest, ConnectionFailuresNameTheServerAddress) {
  struct Case {
    std::string host;
    int family;
    bool implicitTLS;
    std::string context;
  } cases[] = {
      {"127.0.0.1", AF_INET, false, "SMTP-Verbindung zu 127.0.0.1:"},
      {"127.0.0.1", AF_INET, true, "SMTP-Verbindung (TLS) zu 127.0.0.1:"},
      {"::1", AF_INET6, false, "SMTP-Verbindung zu [::1]:"},
      {"::1", AF_INET6, true, "SMTP-Verbindung (TLS) zu [::1]:"},
  };
  for (const auto& c : cases) {
    // A fresh closed port per case; implicit TLS fails at the same connect, before any handshake,
    // so only the prefix differs between the two modes.
    uint16_t port = closedPort(c.family);
    auto cfg = account(c.host, port);
    cfg.ImplicitTLS = c.implicitTLS;
    Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
    // The address is written as serverAddress writes it: an IPv6 literal in brackets before the
    // port, followed by the system's error text.
    EXPECT_EQ(err.message(), c.context + std::to_string(port) + ": Connection refused");
    // The error also carries the errno condition, so callers can test the cause without parsing
    // the text.
    EXPECT_EQ(err.code(), std::errc::connection_refused);
  }
  EXPECT_EQ(serverAddress("2001:db8::1", 25), "[2001:db8::1]:25");
  EXPECT_EQ(serverAddress("mail.example.org", 587), "mail.example.org:587");
}

TEST_F(MailTest, AccountProblemsFailBeforeConnecting) {
  struct Case {
    const char* name;
    void (*change)(config::MailConfig&);
    std::string want;  // the message, or its start when the parser adds the rest
    bool prefixOnly;
  } cases[] = {
      {"no recipients", [](config::MailConfig& c) { c.To = config::StringList::Empty(); },
       "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)", false},
      {"no host", [](config::MailConfig& c) { c.Host.clear(); },
       "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)", false},
      {"no sender", [](config::MailConfig& c) { c.From.clear(); },
       "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)", false},
      {"sender unparsable", [](config::MailConfig& c) { c.From = "kein Absender"; },
       "Absender: ", true},
      {"recipient unparsable",
       [](config::MailConfig& c) {
         c.To = config::StringList{"ops@example.org", "falsch@@x"};
       },
       "Empfänger \"falsch@@x\": ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtp server({});
    auto cfg = account("127.0.0.1", server.Port());
    c.change(cfg);
    Error err = SendMail(cfg, kSubject, kBody, kRelaxed);
    // Parser failures fix only the start of the message; the parser's own explanation is the
    // cause, which must not be empty.
    if (c.prefixOnly) {
      EXPECT_THAT(err.message(), StartsWith(c.want));
      ASSERT_NE(err.cause(), nullptr);
      EXPECT_FALSE(err.cause()->message().empty());
    } else {
      EXPECT_EQ(err.message(), c.want);
    }
    // Validation runs before any connection, so the scripted server never saw a client.
    EXPECT_FALSE(server.Connected());
  }
}

TEST_F(MailTest, SeveralDeliveriesAtOnce) {
  constexpr int kN = 3;
  std::vector<std::unique_ptr<ScriptedSmtp>> servers;
  for (int i = 0; i < kN; ++i)
    servers.push_back(std::make_unique<ScriptedSmtp>(ScriptedSmtp::Options{}));
  // One slot per thread, written only by that thread, so the vector needs no lock.
  std::vector<Error> results(kN);
  {
    // Leaving the block destroys the jthreads, which join, so every result is written before the
    // checks below.
    std::vector<std::jthread> senders;
    for (int i = 0; i < kN; ++i) {
      senders.emplace_back([&, i] {
        results[i] = SendMail(account("127.0.0.1", servers[i]->Port()), kSubject, kBody, kRelaxed);
      });
    }
  }
  for (int i = 0; i < kN; ++i) {
    EXPECT_THAT(results[i], IsOk()) << results[i].message();
    // A QUIT in each dialogue shows every delivery finished on its own server.
    EXPECT_THAT(commands(servers[i]->Received()), ::testing::Contains("QUIT"));
  }
}

TEST(DataEncoder, TheServerSeesCRLFLinesOnlyWithEveryLeadingDotDoubled) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // handed to Encode one after the other
    std::string want;                 // everything on the wire, End() included
  } cases[] = {
      {"well-formed message unchanged",
       {"From: a@b.c\r\nSubject: Alarm\r\n\r\nZeile 1\r\nZeile 2\r\n"},
       "From: a@b.c\r\nSubject: Alarm\r\n\r\nZeile 1\r\nZeile 2\r\n.\r\n"},
      {"lone CR, dot and a command: the smuggling pattern",
       {"Ziel: pc\r.\r\nRCPT TO:<evil@example.org>\r\n"},
       "Ziel: pc\r\n..\r\nRCPT TO:<evil@example.org>\r\n.\r\n"},
      {"lone LF, dot and a command", {"pc\n.\nQUIT"}, "pc\r\n..\r\nQUIT\r\n.\r\n"},
      {"bare CR and LF mixed", {"a\rb\nc\r\n\rd"}, "a\r\nb\r\nc\r\n\r\nd\r\n.\r\n"},
      {"CR LF split between two pieces", {"a\r", "\nb\r", "\r\n"}, "a\r\nb\r\n\r\n.\r\n"},
      {"NUL bytes", {std::string("pc\0-1\r\n\0", 8)}, "pc-1\r\n.\r\n"},
      {"lines starting with a dot", {".\r\n..x\r\n", ".", "y"}, "..\r\n...x\r\n..y\r\n.\r\n"},
      {"998-byte line stays whole", {std::string(998, 'A') + "\r\n"},
       std::string(998, 'A') + "\r\n.\r\n"},
      {"1500-byte line",
       {std::string(1500, 'A')},
       std::string(998, 'A') + "\r\n" + std::string(502, 'A') + "\r\n.\r\n"},
      {"long line broken between UTF-8 characters",
       {"x" + std::string(500, 'A') + [] {
          // 300 two-byte characters, 600 bytes, after 501 ASCII bytes.
          std::string s;
          for (int i = 0; i < 300; ++i) s += "ä";
          return s;
        }()},
       "x" + std::string(500, 'A') + [] {
         // 501 ASCII bytes plus 248 two-byte characters make the 997 bytes before the break.
         std::string s;
         for (int i = 0; i < 248; ++i) s += "ä";  // 997 bytes: the next character would pass 998
         s += "\r\n";
         // The remaining 52 characters form the second line.
         for (int i = 248; i < 300; ++i) s += "ä";
         return s;
       }() + "\r\n.\r\n"},
      {"a dot after a forced break", {std::string(998, 'A') + ".x"},
       std::string(998, 'A') + "\r\n..x\r\n.\r\n"},
      {"bytes that are not UTF-8 are cut at 998", {std::string(1000, '\x80')},
       std::string(998, '\x80') + "\r\n" + std::string(2, '\x80') + "\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules the cases trace: a lone CR or LF becomes CR LF, NUL bytes vanish, and a dot that
    // starts a line is doubled. A line is cut at 998 bytes, so 1500 A become 998 plus 502; with
    // UTF-8 text the cut moves back to a character boundary, while bytes that are not UTF-8 are
    // cut at exactly 998. A dot that starts the line after a forced cut is doubled as well.
    DataEncoder enc;
    std::string wire;
    // All pieces go through one encoder, so state carries over: a CR ending one piece and an LF
    // starting the next make a single line break, and a line begun in one piece continues in the
    // next, as "." then "y" giving "..y".
    for (const auto& p : c.pieces) wire += enc.Encode(p);
    // End() closes an unterminated last line with CR LF and appends the dot line; for a message
    // already ending in CR LF it adds only the dot line.
    wire += enc.End();
    EXPECT_EQ(Quote(wire), Quote(c.want));
  }
}

TEST_F(MailTest, HostileTextArrivesAsOneMessage) {
  AioSmtpd server({.mode = "plain"}, Record());
  ASSERT_EQ(server.StartError(), "");
  auto cfg = account("127.0.0.1", server.Port());
  // What a peer could name itself: a smuggled end of data and a new envelope, a NUL, and a
  // length no line may have.
  const std::string id =
      "pc\r.\r\nMAIL FROM:<evil@example.org>\r\nRCPT TO:<evil@example.org>\r\nDATA\r\n\0"s +
      std::string(1500, 'A');
  // The id goes into both the header and the body, so both paths meet the same text.
  const std::string subject = "Heartbeat-Alarm: " + id + " nicht erreichbar";
  const std::string body = "Heartbeat-Alarm\n\nZiel:       " + id + "\n";

  Error err = SendMail(cfg, subject, body, kRelaxed);
  ASSERT_THAT(err, IsOk()) << err.message();
  Json rec = OnlyRecord(server);
  EXPECT_THAT(rec["rcpt_tos"].get<std::vector<std::string>>(),
              ElementsAre("ops@example.org", "second@example.org"));
  EXPECT_EQ(rec["mail_from"], "alarm@example.org");
  // The subject reaches the server in the form sanitizeHeader gives it, not as raw text.
  EXPECT_EQ(rec["subject_decoded"], sanitizeHeader(subject));
  std::string content = fromHex(rec["content_hex"].get<std::string>());
  // NUL bytes from the id never reach the stored message.
  EXPECT_EQ(content.find('\0'), std::string::npos);
  // Every stored line ends in CR LF, holds no other CR or LF and is at most 998 bytes long, so the
  // forced breaks also cover the 1500 A in the body.
  for (size_t pos = 0; pos < content.size();) {
    size_t end = content.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    std::string line = content.substr(pos, end - pos);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << Quote(line);
    EXPECT_LE(line.size(), 998u);
    pos = end + 2;
  }
  // The smuggled end of data and MAIL FROM arrive as text inside this one message: the server
  // turned a doubled dot back into a single one, while the envelope kept only the two configured
  // recipients.
  EXPECT_THAT(content, HasSubstr("\r\n.\r\nMAIL FROM:<evil@example.org>\r\n"));
}

}  // namespace
}  // namespace orvitane::alert
