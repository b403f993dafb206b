// A small blocking HTTP/1.1 client for the tests, over plain sockets: one connection per
// request ("Connection: close"), the answer read to the end. It sends bodies of a declared
// length, chunked bodies and multipart forms. Loopback addresses only.
// Header-only, so that every test program can use it. One Client per thread.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvitane::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Compares two strings ignoring ASCII letter case only, so "content-length" matches
// "Content-Length". The four-iterator std::equal also checks both ends, so strings of different
// lengths never match.
inline bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  // Returns the value of the first header whose name matches without regard to case, or an empty
  // string when none does, so an absent header and an empty one look the same.
  std::string get_header_value(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (equalFold(k, name)) return v;
    }
    return "";
  }
  // Counts the matching headers, so a test can tell a header sent once from a repeated one.
  size_t get_header_value_count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                             [&](const auto& h) { return equalFold(h.first, name); }));
  }
};

// Empty when no answer came.
using Result = std::optional<Response>;

// One part of a multipart form.
struct FormItem {
  std::string name;
  std::string content;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: none sent
};
using FormItems = std::vector<FormItem>;

// Hands out the pieces of a chunked body.
class DataSink {
 public:
  // The callback sends one framed chunk and reports whether it went out; the sink never touches
  // the socket itself.
  explicit DataSink(std::function<bool(const std::string&)> send) : send_(std::move(send)) {}
  // Frames n bytes as one chunk: hex size, CRLF, data, CRLF. For n = 300 it sends "12c\r\n", the
  // data, then "\r\n". A zero-length write is skipped and reported as success, because a chunk of
  // size 0 would end the body early.
  bool write(const char* data, size_t n) {
    if (n == 0) return true;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    // Counted before sending, so bytes of a failed send still count; this total is the provider's
    // next offset.
    written_ += n;
    return send_(size + std::string(data, n) + "\r\n");
  }
  // Only marks the body as finished; Client::Post sends the terminating zero-size chunk after its
  // provider loop ends.
  void done() { done_ = true; }
  bool isDone() const { return done_; }
  size_t written() const { return written_; }

 private:
  std::function<bool(const std::string&)> send_;
  bool done_ = false;
  size_t written_ = 0;
};
using ContentProvider = std::function<bool(size_t offset, DataSink& sink)>;

// Connects to host:port (a numeric address), from the loopback address `source` when one is
// given; -1 on failure. Reads give up after `wait`.
inline int connectTo(const std::string& host, int port, int waitSeconds = 60,
                     const std::string& source = "") {
  // AI_NUMERICHOST and AI_NUMERICSERV keep getaddrinfo from doing any name lookup, so "localhost"
  // fails here; only the first address found is tried.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // The same wait bounds every recv and every send on the socket, so against a silent server
    // recvAll returns what it has after waitSeconds.
    timeval tv{waitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    addrinfo* from = nullptr;
    // Binding the source with service "0" lets the kernel pick the local port; with no source,
    // connect lets the kernel choose both address and port.
    bool bound = source.empty() ||
                 (::getaddrinfo(source.c_str(), "0", &hints, &from) == 0 &&
                  ::bind(fd, from->ai_addr, from->ai_addrlen) == 0);
    if (from != nullptr) ::freeaddrinfo(from);
    if (!bound || ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

inline bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. A
    // partial send loops on the remainder, while 0 or -1, including a send timeout, ends with
    // false.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes (or the wait runs out).
inline std::string recvAll(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is the peer's close and -1 an error or the receive timeout; both end the read with
    // whatever has arrived.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The first answer in raw bytes; empty when there is none. A HEAD answer has no body.
inline Result parseResponse(const std::string& raw, bool head) {
  size_t end = raw.find("\r\n\r\n");
  // Needs the status-line prefix and the blank line that ends the head; anything else, including
  // an empty read, gives no answer.
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return std::nullopt;
  Response r;
  size_t eol = raw.find("\r\n");
  // The status code sits at bytes 9 to 11 of a line such as "HTTP/1.1 404 Not Found", giving 404.
  r.status = std::atoi(raw.substr(9, 3).c_str());
  for (size_t pos = eol + 2; pos < end;) {
    size_t next = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, next - pos);
    // Split at the first colon, so a value may itself hold colons. Lines without a colon are
    // dropped, and only the leading spaces of a value are trimmed.
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = next + 2;
  }
  if (!head) {
    // The body is everything after the head, cut to Content-Length when that header is present:
    // with 10 bytes received and a length of 4, it keeps 4. A chunked answer keeps its framing,
    // because nothing here decodes it.
    r.body = raw.substr(end + 4);
    std::string length = r.get_header_value("Content-Length");
    if (!length.empty()) r.body.resize(std::min<size_t>(r.body.size(), std::stoull(length)));
  }
  return r;
}

class Client {
 public:
  // Each request opens its own connection with the stored host, port, wait and source; nothing is
  // kept between requests.
  Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
  void set_read_timeout(int seconds) { wait_ = seconds; }
  void set_write_timeout(int) {}
  // Connections come from this loopback address (a "remote" client to the server).
  void set_source(std::string address) { source_ = std::move(address); }

  Result Get(const std::string& path, const Headers& h = {}) { return send("GET", path, h); }
  Result Head(const std::string& path, const Headers& h = {}) { return send("HEAD", path, h); }
  Result Options(const std::string& path) { return send("OPTIONS", path, {}); }
  Result Delete(const std::string& path, const Headers& h = {}) { return send("DELETE", path, h); }
  // Sends no body at all and so no Content-Length header, unlike Post with an empty string, which
  // sends Content-Length: 0.
  Result Post(const std::string& path) { return send("POST", path, {}); }
  Result Post(const std::string& path, const std::string& body, const std::string& type) {
    return send("POST", path, {}, body, type);
  }
  Result Post(const std::string& path, const Headers& h, const std::string& body,
              const std::string& type) {
    return send("POST", path, h, body, type);
  }
  Result Put(const std::string& path, const std::string& body, const std::string& type) {
    return send("PUT", path, {}, body, type);
  }
  Result Put(const std::string& path, const Headers& h, const std::string& body,
             const std::string& type) {
    return send("PUT", path, h, body, type);
  }
  Result Patch(const std::string& path, const std::string& body, const std::string& type) {
    return send("PATCH", path, {}, body, type);
  }
  Result Post(const std::string& path, const FormItems& items) { return Post(path, {}, items); }
  Result Post(const std::string& path, const Headers& h, const FormItems& items) {
    // A fixed boundary; part contents are copied as they are, so they must not contain it.
    const std::string boundary = "----OrvitaneTestForm7MA4YWxkTrZu0gW";
    std::string body;
    for (const FormItem& item : items) {
      // Each part is a boundary line, then Content-Disposition with the name, an optional filename
      // and an optional Content-Type, a blank line, and the content with CRLF. The body ends with
      // the boundary followed by "--".
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
      if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
      body += "\r\n";
      if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
      body += "\r\n" + item.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return send("POST", path, h, body, "multipart/form-data; boundary=" + boundary);
  }
  // A chunked body, piece by piece from the provider until it calls done().
  Result Post(const std::string& path, const ContentProvider& provider, const std::string& type) {
    int fd = connectTo(host_, port_, wait_, source_);
    if (fd < 0) return std::nullopt;
    bool ok = sendAll(fd, head("POST", path, {}) + "Content-Type: " + type +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n");
    DataSink sink([fd](const std::string& piece) { return sendAll(fd, piece); });
    while (ok && !sink.isDone()) ok = provider(sink.written(), sink);
    // The terminating zero-size chunk goes out only when every piece was sent; the answer is read
    // either way.
    if (ok) sendAll(fd, "0\r\n\r\n");
    Result r = parseResponse(recvAll(fd), false);
    ::close(fd);
    return r;
  }

 private:
  // Builds the request line and headers without the closing blank line, which callers add after
  // their own headers.
  std::string head(const std::string& method, const std::string& path, const Headers& h) const {
    std::string out = method + " " + path + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [k, v] : h) {
      out += k + ": " + v + "\r\n";
      // A Host header from the caller replaces the default one.
      host |= equalFold(k, "Host");
    }
    if (!host) {
      // A colon in the host marks an IPv6 literal, which needs brackets: host "::1" with port 8080
      // gives "Host: [::1]:8080".
      bool v6 = host_.find(':') != std::string::npos;
      out += "Host: " + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "\r\n";
    }
    // Connection: close makes the server end the connection after its answer, and that close is
    // what lets recvAll stop.
    return out + "Connection: close\r\n";
  }

  Result send(const std::string& method, const std::string& path, const Headers& h,
              const std::optional<std::string>& body = std::nullopt,
              const std::string& type = "") {
    int fd = connectTo(host_, port_, wait_, source_);
    if (fd < 0) return std::nullopt;
    std::string req = head(method, path, h);
    // A present body, even an empty one, gets Content-Length; Content-Type is added only when a
    // type is given.
    if (body) {
      if (!type.empty()) req += "Content-Type: " + type + "\r\n";
      req += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    }
    req += "\r\n";
    if (body) req += *body;
    sendAll(fd, req);  // an answer may come early even when not all could be sent
    // A HEAD answer may carry a Content-Length with no body bytes, so no body is taken from it.
    Result r = parseResponse(recvAll(fd), method == "HEAD");
    ::close(fd);
    return r;
  }

  std::string host_;
  int port_;
  std::string source_;
  // Seconds used for both the receive and the send timeout on each new connection;
  // set_read_timeout changes it.
  int wait_ = 60;
};

}  // namespace orvitane::httpclient
