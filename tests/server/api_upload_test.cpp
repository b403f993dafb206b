// "POST /api/audio" and "DELETE /api/audio" against the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/temp_dir.h"
#include "testutil_server.h"

namespace orvitane::server {
namespace {

using testing::ApiServer;
using testsupport::TempDir;

// The reader's errors all begin with this text, so most tests check only the start with
// rfind(kPrefix, 0) == 0 and leave the part after it free; the size test below compares the whole
// message.
constexpr const char* kPrefix = "Upload konnte nicht gelesen werden: ";

// Dereferences r, so callers assert first that a response arrived. A body without an "error" field
// yields an empty string rather than throwing.
std::string errorOf(const httpclient::Result& r) {
  return Json::parse(r->body).value("error", std::string());
}

// Names in the folder that a failed upload must not leave behind.
std::vector<std::string> leftovers(const TempDir& dir) {
  // rfind(..., 0) matches only at position 0, so an entry counts only if its name starts with
  // "alarm-sound". This covers the stored alarm-sound.wav and any other name sharing that prefix;
  // other files in the temp folder are ignored.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name.rfind("alarm-sound", 0) == 0) out.push_back(name);
  }
  return out;
}

httpclient::Result upload(ApiServer& s, const httpclient::FormItems& items) {
  return s.client()->Post("/api/audio", items);
}

// The "other" part has no filename and is skipped. The file part named Alarm.WAV is stored under
// the fixed name alarm-sound.wav with a lower-case extension, and the answer's config points at
// that path.
TEST(UploadTest, StoresTheFilePartAndAnswersTheState) {
  TempDir dir;
  ApiServer s(dir);
  // "RIFF" plus 100000 bytes of 0x01 gives 100004 bytes, far below any limit, so the stored bytes
  // can be compared exactly.
  const std::string sound = "RIFF" + std::string(100000, '\x01');
  auto r = upload(s, {{"other", "x", "", ""}, {"file", sound, "Alarm.WAV", "audio/wav"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["config"]["alerts"]["audioFile"], dir.File("alarm-sound.wav"));
  EXPECT_EQ(testing::readFile(dir.File("alarm-sound.wav")), sound);

  // Deleting removes both the audioFile setting and the file itself, leaving no "alarm-sound"
  // entry behind.
  auto removed = s.client()->Delete("/api/audio");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 200);
  EXPECT_FALSE(Json::parse(removed->body)["config"]["alerts"].contains("audioFile"));
  EXPECT_TRUE(leftovers(dir).empty());
}

// Neither form counts as a sound file: the first has a file under a field name other than "file",
// and the second has a "file" field with an empty filename.
TEST(UploadTest, RefusesFormsWithoutASoundFile) {
  TempDir dir;
  ApiServer s(dir);
  for (const httpclient::FormItems& items :
       {httpclient::FormItems{{"sound", "RIFF", "a.wav", "audio/wav"}},
        httpclient::FormItems{{"file", "RIFF", "", ""}}}) {
    auto r = upload(s, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(errorOf(r), "keine Audiodatei übermittelt");
  }
}

TEST(UploadTest, PassesOnTheApplicationsRefusal) {
  TempDir dir;
  ApiServer s(dir);
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"sound.ogg", "OggS", "nur WAV- oder MP3-Dateien werden als Alarmton unterstützt"},
      {"leer.mp3", "", "die Audiodatei ist leer"},
      {"gross.wav", std::string((20 << 20) + 1, 'x'), "Audiodatei ist zu groß (maximal 20 MB)"},
  };
  for (const Case& c : cases) {
    auto r = upload(s, {{"file", c.content, c.name, "application/octet-stream"}});
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(errorOf(r), c.error) << c.name;
  }
  // Refused uploads must neither leave files behind nor set the alarm sound in the state.
  EXPECT_TRUE(leftovers(dir).empty());
  EXPECT_FALSE(s.app().State().Config.Alerts.AudioFile.size() > 0);
}

TEST(UploadTest, RefusesBodiesThatAreNoReadableForm) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();

  auto plain = c->Post("/api/audio", "RIFF", "audio/wav");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  // A bare body with a non-form content type fails in the reader, before any field is looked at.
  EXPECT_EQ(errorOf(plain).rfind(kPrefix, 0), 0u) << errorOf(plain);

  // The part has headers and data but no closing "--XyZ--" boundary, so the form cannot be
  // completed.
  const std::string truncated =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\nRIFF";
  auto broken = c->Post("/api/audio", truncated, "multipart/form-data; boundary=XyZ");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_EQ(errorOf(broken).rfind(kPrefix, 0), 0u) << errorOf(broken);
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST(UploadTest, RefusesBodiesOver21MiB) {
  TempDir dir;
  ApiServer s(dir);
  // 25000000 bytes, well past the limit the reader enforces, so it answers with its own "request
  // body too large" instead of dropping the connection.
  const std::string big(25'000'000, 'x');
  auto declared = upload(s, {{"file", big, "a.wav", "audio/wav"}});
  ASSERT_TRUE(declared) << "the answer reaches the client";
  EXPECT_EQ(declared->status, 400);
  EXPECT_EQ(errorOf(declared), std::string(kPrefix) + "http: request body too large");

  // The same without a declared length: counted while it streams in.
  const std::string head =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n";
  const std::string tail = "\r\n--XyZ--\r\n";
  size_t sent = 0;
  // With a content provider and no length, the body is sent chunked. The first call writes the
  // head plus the first 65536-byte chunk. Later calls write further chunks until all 25000000
  // bytes are out, which takes 382 chunks with the last one short. The call after that writes the
  // closing boundary and ends the stream.
  auto chunked = s.client()->Post(
      "/api/audio",
      [&](size_t, httpclient::DataSink& sink) {
        if (sent == 0) sink.write(head.data(), head.size());
        if (sent < big.size()) {
          size_t n = std::min<size_t>(1 << 16, big.size() - sent);
          sink.write(big.data() + sent, n);
          sent += n;
        } else {
          sink.write(tail.data(), tail.size());
          sink.done();
        }
        // Returning true asks the client to keep calling. Ending the stream is left to
        // sink.done().
        return true;
      },
      "multipart/form-data; boundary=XyZ");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 400);
  EXPECT_EQ(errorOf(chunked), std::string(kPrefix) + "http: request body too large");
  EXPECT_TRUE(leftovers(dir).empty());
}

}  // namespace
}  // namespace orvitane::server
