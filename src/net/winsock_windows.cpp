#include "net/internal/winsock.h"

namespace orvitane::net {

void EnsureWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;  // a failure shows in the first socket call
}

}  // namespace orvitane::net
