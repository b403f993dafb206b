// Push messages through Winsock and SChannel, under Wine: against the HTTP and HTTPS servers
// that the Windows test step starts on 127.0.0.1 (tests/alert/push_server.py, its HTTPS
// certificate for "localhost" from the step's throwaway CA), each request read back from
// the server's record file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/win32.h"
#include "alert/push.h"
#include "common/json.h"
#include "platform/testutil_platform.h"
#include "support/error_matchers.h"
#include "support/push_record.h"
#include "support/windows_trust.h"
#include "sys/paths.h"

namespace orvitane {
namespace {

using testsupport::IsOk;
using testsupport::PushBodyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Parses each non-empty line of the record file as one JSON document. A missing file gives an
// empty vector.
std::vector<Json> records(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(sys::Utf8Path(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

class WindowsPushTest : public ::testing::Test {
 protected:
  // The test is skipped unless all five variables are set, and then also unless it runs under
  // Wine. Only after both checks is the test CA added to the trusted roots.
  void SetUp() override {
    for (const char* name : {"ORVITANE_PUSH_TEST_PORT", "ORVITANE_PUSH_TEST_RECORD",
                             "ORVITANE_PUSH_TEST_TLS_PORT", "ORVITANE_PUSH_TEST_TLS_RECORD",
                             "ORVITANE_TLS_TEST_CA"}) {
      if (std::getenv(name) == nullptr) {
        GTEST_SKIP() << name << " is not set (the Windows test step sets it and starts the servers)";
      }
    }
    if (!platformtest::UnderWine()) {
      GTEST_SKIP() << "adding the test CA to the trusted roots asks the user on Windows";
    }
    ASSERT_TRUE(testsupport::TrustTestCa(std::getenv("ORVITANE_TLS_TEST_CA")));
  }

  // The lookup relies on SetUp having skipped the test when any variable is missing.
  static std::string env(const char* name) { return std::getenv(name); }

  // The peer name contains an umlaut, so the non-ASCII text passes through JSON and the ntfy
  // title.
  static alert::PushMessage message() {
    alert::PushMessage m;
    m.event = alert::PushEvent::kOffline;
    m.role = "Master";
    m.peer = "büro-pc";
    m.address = "192.168.1.20";
    m.target = "büro-pc (192.168.1.20)";
    m.timeMs = 1'700'000'000'123;
    m.outageMs = 20'000;
    m.subject = "Heartbeat-Alarm: büro-pc (192.168.1.20) nicht erreichbar";
    m.text = "Heartbeat-Alarm\n\nZiel: büro-pc\n";
    return m;
  }

  // A 20-second timeout and a single attempt, so a failure shows at once rather than after
  // retries.
  static alert::PushLimits quick() {
    alert::PushLimits l;
    l.timeout = std::chrono::seconds(20);
    l.attempts = 1;
    return l;
  }
};

TEST_F(WindowsPushTest, PlainHttp) {
  const std::string url =
      "http://127.0.0.1:" + env("ORVITANE_PUSH_TEST_PORT") + "/hook/T0K3N?key=wine";
  // Counting the records first makes records from earlier tests irrelevant: exactly one new record
  // must appear.
  const size_t before = records(env("ORVITANE_PUSH_TEST_RECORD")).size();
  ASSERT_THAT(alert::SendPush({url, "json"}, message(), quick()), IsOk());
  auto got = records(env("ORVITANE_PUSH_TEST_RECORD"));
  ASSERT_EQ(got.size(), before + 1);
  // The path and query string reach the server as given.
  EXPECT_EQ(got.back()["path"], "/hook/T0K3N?key=wine");
  Json body = Json::parse(PushBodyOf(got.back()));
  EXPECT_EQ(body["event"], "offline");
  EXPECT_EQ(body["peer"], "büro-pc");
  // timeMs is rendered as UTC text with its milliseconds, .123, kept.
  EXPECT_EQ(body["time"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(body["outageMs"], 20000);
}

TEST_F(WindowsPushTest, HttpsWithCertificateAndNameChecked) {
  const std::string port = env("ORVITANE_PUSH_TEST_TLS_PORT");
  const size_t before = records(env("ORVITANE_PUSH_TEST_TLS_RECORD")).size();
  // In the ntfy format, the subject becomes the title and the text becomes the body.
  Error err = alert::SendPush({"https://localhost:" + port + "/ntfy/thema", "ntfy"}, message(), quick());
  ASSERT_THAT(err, IsOk()) << err.message();
  auto got = records(env("ORVITANE_PUSH_TEST_TLS_RECORD"));
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back()["path"], "/ntfy/thema");
  EXPECT_EQ(got.back()["title_decoded"], message().subject);
  EXPECT_EQ(PushBodyOf(got.back()), message().text);

  // The certificate names localhost only.
  err = alert::SendPush({"https://127.0.0.1:" + port + "/ntfy/geheim", "ntfy"}, message(), quick());
  // Connecting by IP fails the certificate's name check. The error must not contain the URL path,
  // and the unchanged record count shows that no request reached the server.
  EXPECT_THAT(err.message(), StartsWith("TLS-Verbindung: "));
  EXPECT_THAT(err.message(), Not(HasSubstr("geheim")));
  EXPECT_EQ(records(env("ORVITANE_PUSH_TEST_TLS_RECORD")).size(), before + 1);
}

}  // namespace
}  // namespace orvitane
