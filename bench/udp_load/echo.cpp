#include "echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "loopback.h"

namespace orvitane::load {

namespace {

// An ack as the master sends it, of the master's usual size.
constexpr std::string_view kReply =
    R"({"v":1,"type":"ack","id":"master","ts":1765846800000,"boot":1765800000000,)"
    R"("intervalMs":5000,"missed":3})";
// Pins the reply at 103 bytes, the size the usage text states.
static_assert(kReply.size() == 103);

// At most this many datagrams per recvmmsg and per sendmmsg.
constexpr size_t kBatch = 64;
// recvfrom and recvmmsg discard any bytes of a datagram beyond this.
constexpr size_t kBufferSize = 2048;  // the master's receive buffer

bool fromLoopback(const sockaddr_in& sa) {
  // ntohl is needed because IsLoopback expects host byte order.
  return sa.sin_family == AF_INET && IsLoopback(ntohl(sa.sin_addr.s_addr));
}

// Reads errno, so it must be called right after the failing call.
int fail(const char* what) {
  std::fprintf(stderr, "udp_load echo: %s: %s\n", what, std::strerror(errno));
  return 1;
}

int plainLoop(int fd) {
  std::array<char, kBufferSize> buf;
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("recvfrom");
    }
    if (!fromLoopback(from)) continue;
    ::sendto(fd, kReply.data(), kReply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

int batchLoop(int fd) {
  std::vector<std::array<char, kBufferSize>> bufs(kBatch);
  std::vector<sockaddr_in> from(kBatch);
  std::vector<iovec> iovs(kBatch);
  std::vector<mmsghdr> in(kBatch);
  std::vector<mmsghdr> out(kBatch);
  iovec reply{const_cast<char*>(kReply.data()), kReply.size()};
  for (;;) {
    // The headers are rebuilt before every call because recvmmsg writes back msg_namelen and the
    // lengths; reusing them would shrink the room for the next sender's address.
    for (size_t i = 0; i < kBatch; ++i) {
      iovs[i] = {bufs[i].data(), bufs[i].size()};
      in[i] = {};
      in[i].msg_hdr.msg_name = &from[i];
      in[i].msg_hdr.msg_namelen = sizeof from[i];
      in[i].msg_hdr.msg_iov = &iovs[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE blocks for the first datagram, then takes only what is already queued, up to
    // 64.
    int n = ::recvmmsg(fd, in.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("recvmmsg");
    }
    unsigned m = 0;
    // Replies are collected only for loopback senders; m counts them, and each points at its
    // sender's address and at the single shared reply.
    for (int i = 0; i < n; ++i) {
      if (!fromLoopback(from[i])) continue;
      out[m] = {};
      out[m].msg_hdr.msg_name = &from[i];
      out[m].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
      out[m].msg_hdr.msg_iov = &reply;
      out[m].msg_hdr.msg_iovlen = 1;
      ++m;
    }
    // sendmmsg may send fewer than asked, so the loop resumes at the first unsent reply.
    for (unsigned done = 0; done < m;) {
      int sent = ::sendmmsg(fd, out.data() + done, m - done, 0);
      if (sent <= 0) break;  // a full queue drops the rest, as a lost reply would
      done += static_cast<unsigned>(sent);
    }
  }
}

}  // namespace

// Port 0 lets the system choose; getsockname then reads the port actually bound.
int RunEcho(bool batch, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail("getsockname");
  // The port is printed and flushed at once, because the parent in runCommand reads it as a line
  // before loading this server.
  std::printf("%u\n", ntohs(sa.sin_port));
  std::fflush(stdout);
  return batch ? batchLoop(fd) : plainLoop(fd);
}

}  // namespace orvitane::load
