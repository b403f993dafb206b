// A TCP client connection for the mail client: connect with a time limit, non-blocking
// reads and writes, and waits that end at a deadline. The TLS layer drives it through
// TryRead/TryWrite. One connection belongs to one thread; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "net/net_error.h"

namespace orvitane::net {

// The server closed the connection while an answer was awaited.
inline constexpr ErrorKind kErrConnectionClosed{"Verbindung vom Server geschlossen"};

// The outcome of one non-blocking attempt: `n` bytes moved, or the call would block, or
// an error. A read with n == 0, no error and wouldBlock false is the end of the stream.
struct IoStep {
  size_t n = 0;
  bool wouldBlock = false;
  Error err;
};

class TcpStream {
 public:
  // Resolves `host` and connects to its addresses in turn until one answers; the whole
  // attempt ends at `deadline` (kErrTimeout). The error of the first address is returned.
  static Result<std::unique_ptr<TcpStream>> Connect(const std::string& host, uint16_t port,
                                                    MonoTime deadline);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  IoStep TryRead(char* buf, size_t n);
  IoStep TryWrite(const char* buf, size_t n);
  // Waits until a TryRead (TryWrite) can make progress; kErrTimeout at the deadline.
  Error WaitReadable(MonoTime deadline);
  Error WaitWritable(MonoTime deadline);

 private:
  explicit TcpStream(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace orvitane::net
