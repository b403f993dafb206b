// "POST /api/audio": the alarm-sound upload, a multipart form whose part "file" is streamed
// into the application's upload as it arrives (so no more than one piece of the body is
// held in memory).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "server/internal/json_io.h"
#include "server/internal/multipart.h"
#include "server/server.h"

namespace orvitane::server {

namespace {

// One MiB above the application's own limit on a sound file, for the form around it.
constexpr uint64_t kMaxUploadBody = app::kMaxAudioFileBytes + (1 << 20);

}  // namespace

void Server::handleUploadAudio(const Request& req, Response& res) const {
  // The body is left to the connection whenever the answer is known early: it reads the
  // rest (or closes), so the client's answer is never lost.
  auto unreadable = [&](std::string_view why) {
    WriteError(res, 400, std::string("Upload konnte nicht gelesen werden: ") + std::string(why));
  };
  Result<std::string> boundary = FormBoundary(req.headers.Get("Content-Type").value_or(""));
  if (!boundary.ok()) {
    unreadable(boundary.error().message());
    return;
  }
  BodyReader& body = *req.body;
  if (body.kind() == BodyKind::kLength && body.length() > kMaxUploadBody) {
    unreadable(kErrBodyTooLarge);
    return;
  }

  bool fileSeen = false;
  bool inFile = false;
  std::unique_ptr<app::AlarmAudioUpload> upload;
  Error beginErr;
  Error writeErr;
  MultipartReader form(
      *boundary,
      {.onPart =
           [&](const PartHeader& part) {
             // The first part named "file" that carries a file name is the sound; other
             // parts are read past.
             inFile = !fileSeen && part.name == "file" && !part.filename.empty();
             if (!inFile) return;
             fileSeen = true;
             Result<std::unique_ptr<app::AlarmAudioUpload>> begun =
                 app_.BeginAlarmAudio(part.filename);
             if (begun.ok()) {
               upload = std::move(*begun);
             } else {
               beginErr = begun.error();
             }
           },
       .onData =
           [&](std::string_view data) {
             if (inFile && upload && writeErr.ok()) writeErr = upload->Write(data);
           }});

  std::array<char, 64 << 10> chunk;
  uint64_t total = 0;
  Error formErr;
  for (;;) {
    Result<size_t> n = body.Read(chunk);
    if (!n.ok()) {
      formErr = Error(std::string(kErrBrokenForm));
      break;
    }
    if (*n == 0) {
      formErr = form.Finish();
      break;
    }
    total += *n;
    if (total > kMaxUploadBody) {
      upload.reset();  // removes its temporary file
      unreadable(kErrBodyTooLarge);
      return;
    }
    formErr = form.Feed(std::string_view(chunk.data(), *n));
    if (!formErr.ok()) break;
  }
  if (!formErr.ok()) {
    unreadable(formErr.message());
    return;
  }
  if (!fileSeen) {
    WriteError(res, 400, "keine Audiodatei übermittelt");
    return;
  }
  if (!beginErr.ok()) {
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
