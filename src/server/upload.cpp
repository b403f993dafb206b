// "POST /api/audio": the alarm-sound upload, a multipart form whose part "file" is streamed
// into the application's upload as it arrives (so no more than one chunk is held in memory).
#include <cstdint>
#include <memory>
#include <string>

#include "server/connection.h"
#include "server/json_io.h"
#include "server/request_body.h"
#include "server/server.h"

namespace orvitane::server {

namespace {

// One MiB above the application's own limit on a sound file.
constexpr uint64_t kMaxUploadBody = 21 << 20;

constexpr std::string_view kErrNotMultipart = "request Content-Type isn't multipart/form-data";
constexpr std::string_view kErrNoBoundary = "no multipart boundary param in Content-Type";
constexpr std::string_view kErrBrokenForm = "multipart: NextPart: EOF";

}  // namespace

void Server::handleUploadAudio(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader* reader) const {
  auto unreadable = [&](std::string_view why) {
    WriteError(res, 400, std::string("Upload konnte nicht gelesen werden: ") + std::string(why));
  };
  if (!req.is_multipart_form_data()) {
    (void)ReadBody(req, *reader, 0);
    unreadable(kErrNotMultipart);
    return;
  }
  if (req.get_header_value("Content-Type").find("boundary=") == std::string::npos) {
    // Without a boundary the body cannot be framed, so it cannot be drained either.
    CloseAfterAnswer();
    unreadable(kErrNoBoundary);
    return;
  }
  DeclaredBody declared = Declared(req);
  if (declared.kind == BodyKind::kLength && declared.length > kMaxUploadBody) {
    (void)ReadBody(req, *reader, 0);
    unreadable(kErrBodyTooLarge);
    return;
  }

  bool fileSeen = false;
  bool inFile = false;
  bool tooLarge = false;
  uint64_t total = 0;
  std::unique_ptr<app::AlarmAudioUpload> upload;
  Error beginErr;
  Error writeErr;
  bool formOk = ReadMultipart(
      req, *reader,
      [&](const httplib::MultipartFormData& part) {
        // The first part named "file" that carries a file name is the sound; other parts
        // are read past.
        inFile = !fileSeen && part.name == "file" && !part.filename.empty();
        if (inFile) {
          fileSeen = true;
          Result<std::unique_ptr<app::AlarmAudioUpload>> begun = app_.BeginAlarmAudio(part.filename);
          if (begun.ok()) {
            upload = std::move(*begun);
          } else {
            beginErr = begun.error();
          }
        }
        return true;
      },
      [&](const char* data, size_t n) {
        total += n;
        if (total > kMaxUploadBody) {
          tooLarge = true;
          upload.reset();  // removes its temporary file
          return true;
        }
        if (inFile && upload && !writeErr) writeErr = upload->Write(std::string_view(data, n));
        return true;
      });
  Connection* conn = Connection::Current();
  if (tooLarge || (conn != nullptr && conn->LimitHit())) {
    unreadable(kErrBodyTooLarge);
    return;
  }
  if (!formOk) {
    unreadable(kErrBrokenForm);
    return;
  }
  if (!fileSeen) {
    WriteError(res, 400, "keine Audiodatei übermittelt");
    return;
  }
  if (beginErr) {
    WriteError(res, 400, beginErr.message());
    return;
  }
  Result<std::string> stored = upload->Finish();
  if (!stored.ok()) {
    WriteError(res, 400, stored.error().message());
    return;
  }
  writeState(res);
}

}  // namespace orvitane::server
