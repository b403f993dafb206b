#include "server/request_body.h"

#include <algorithm>
#include <cstdlib>

#include "server/connection.h"

namespace orvitane::server {

namespace {

// Raw bytes a body may take from the socket: the drain limit plus room for chunk framing.
constexpr uint64_t kMaxRawBytes = kMaxDrainBytes + (1 << 20);

// Limits the connection's reads for the scope of one body.
class ReadLimit {
 public:
  ReadLimit() : conn_(Connection::Current()) {
    if (conn_ != nullptr) conn_->LimitReads(kMaxRawBytes);
  }
  ~ReadLimit() {
    if (conn_ != nullptr) conn_->UnlimitReads();
  }
  ReadLimit(const ReadLimit&) = delete;
  ReadLimit& operator=(const ReadLimit&) = delete;

 private:
  Connection* conn_;
};

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

void CloseAfterAnswer() {
  if (Connection* c = Connection::Current()) c->CloseAfterAnswer();
}

void AnnounceClose(httplib::Response& res) {
  Connection* c = Connection::Current();
  if (c != nullptr && c->closeAfterAnswer()) {
    res.headers.erase("Connection");
    res.headers.emplace("Connection", "close");
  }
}

DeclaredBody Declared(const httplib::Request& req) {
  DeclaredBody d;
  if (req.has_header("Transfer-Encoding")) {
    if (equalFold(req.get_header_value("Transfer-Encoding"), "chunked")) {
      d.kind = BodyKind::kChunked;
      return d;
    }
    // A coding this server cannot frame: the body's end is unknown.
    CloseAfterAnswer();
    return d;
  }
  if (req.has_header("Content-Length")) {
    // The same reading of the header as the request parser's, so both agree on the length.
    d.length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (d.length > 0) d.kind = BodyKind::kLength;
  }
  return d;
}

BodyRead ReadBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  size_t keep) {
  BodyRead out;
  DeclaredBody d = Declared(req);
  if (d.kind == BodyKind::kNone) return out;
  if (d.kind == BodyKind::kLength && d.length > kMaxDrainBytes) {
    out.size = d.length;
    out.complete = false;
    CloseAfterAnswer();
    return out;
  }
  if (req.is_multipart_form_data()) {
    // The reader only hands out the parts of such a body, never its raw bytes.
    out.data = "--";
    out.complete =
        ReadMultipart(req, reader, [](const httplib::MultipartFormData&) { return true; },
                      [&](const char*, size_t n) {
                        out.size += n;
                        return true;
                      });
    return out;
  }
  bool ok;
  {
    ReadLimit limit;
    ok = reader([&](const char* data, size_t n) {
      if (out.data.size() < keep) out.data.append(data, std::min(n, keep - out.data.size()));
      out.size += n;
      return out.size <= kMaxDrainBytes;
    });
  }
  if (!ok) {
    out.complete = false;
    CloseAfterAnswer();
  }
  return out;
}

bool ReadMultipart(const httplib::Request& req, const httplib::ContentReader& reader,
                   const httplib::MultipartContentHeader& onPart,
                   const httplib::ContentReceiver& onData) {
  DeclaredBody d = Declared(req);
  if (d.kind == BodyKind::kLength && d.length > kMaxDrainBytes) {
    CloseAfterAnswer();
    return false;
  }
  if (d.kind == BodyKind::kNone) return false;  // no form at all
  uint64_t total = 0;
  bool ok;
  {
    ReadLimit limit;
    ok = reader(onPart, [&](const char* data, size_t n) {
      total += n;
      if (total > kMaxDrainBytes) return false;
      onData(data, n);
      return true;
    });
  }
  if (!ok) CloseAfterAnswer();
  return ok;
}

}  // namespace orvitane::server
