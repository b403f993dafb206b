// One accepted HTTP connection as the server reads and writes it: an httplib stream over
// the socket with a small read buffer, plus what the request handlers need to keep the
// connection sound:
//  - a byte budget for reads (the request header, or a body being drained), beyond which
//    reads fail, so that no client can make the server buffer without bound;
//  - a deadline for the request header (5 s from its first byte);
//  - "close after the answer", for a request whose body was left unread or cut off, so that
//    its leftover bytes are never taken for the next request.
// Thread-safety: everything runs on the connection's own thread, except Shutdown, which any
// thread may call while the connection is registered with its server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvitane::server {

class Connection : public httplib::Stream {
 public:
  struct Timeouts {
    std::chrono::milliseconds read{5000};   // one wait for bytes
    std::chrono::milliseconds write{5000};  // one wait for room to write
  };

  Connection(int fd, Timeouts timeouts);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // Waits up to `idle` for the next request's first byte; false when the peer closed, the
  // wait ran out or the connection was shut down.
  bool WaitForRequest(std::chrono::milliseconds idle);

  // A new request begins: its header may take `headerBytes` bytes and `headerTime`.
  void BeginRequest(uint64_t headerBytes, std::chrono::milliseconds headerTime);
  // The header has been read and a handler runs: no header limits any more.
  void BeginHandler();

  // Reads may take at most n more bytes; then they fail and LimitHit() turns true.
  void LimitReads(uint64_t n);
  void UnlimitReads();
  bool LimitHit() const { return limitHit_; }

  // No further request is read from this connection once the current answer is written.
  void CloseAfterAnswer() { closeAfterAnswer_ = true; }
  bool closeAfterAnswer() const { return closeAfterAnswer_ || limitHit_; }

  // Cuts the connection from another thread: blocked reads and writes return at once.
  void Shutdown();

  // The connection served on the calling thread, or nullptr outside a request.
  static Connection* Current();

  // Makes c the calling thread's current connection for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(Connection* c);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Connection* previous_;
  };

 private:
  // Milliseconds to wait for the socket, limited by the header deadline; 0 when it passed.
  int waitMillis(std::chrono::milliseconds timeout) const;

  const int fd_;
  const Timeouts timeouts_;
  std::vector<char> buf_;
  size_t bufOff_ = 0;
  size_t bufLen_ = 0;
  std::optional<uint64_t> budget_;
  bool limitHit_ = false;
  bool closeAfterAnswer_ = false;
  std::optional<std::chrono::steady_clock::time_point> headerDeadline_;
};

}  // namespace orvitane::server
