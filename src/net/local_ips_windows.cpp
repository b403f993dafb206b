/*
 * Windows detection for LocalIPv4s. The outbound address comes from a connected UDP socket, and
 * the interface addresses come from GetAdaptersAddresses restricted to IPv4 adapters that are up.
 * EnsureWinsock must run before either, which LocalIPv4s does.
 */
#include "net/internal/winsock.h"  // first: the other system headers need it

#include <iphlpapi.h>

#include <vector>

#include "net/internal/sockaddr_windows.h"
#include "net/local_ips.h"

namespace orvitane::net {

namespace {

// The address the system would send from towards the internet.
std::optional<uint32_t> outboundIPv4() {
  // The socket is not inherited by child processes; it is closed before returning on every path.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  sockaddr_in to = ToSockaddr(kOutboundProbe);
  std::optional<uint32_t> out;
  // As on POSIX, connecting a datagram socket only fixes the route and source address.
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_storage local{};
    int len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      out = IPv4Of(IpAddressOf(reinterpret_cast<const sockaddr&>(local)));
    }
  }
  ::closesocket(s);
  return out;
}

std::vector<uint32_t> interfaceIPv4s() {
  std::vector<uint32_t> out;
  // GetAdaptersAddresses writes the needed size into `size` when it returns ERROR_BUFFER_OVERFLOW,
  // so the next try resizes to that.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the calls; a few tries settle it.
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // Covers other failures, and an overflow still left after three tries; both give an empty list.
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    // Adapters that are down still list addresses, which the display should not show.
    if (a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (auto a = IPv4Of(IpAddressOf(*sa))) out.push_back(*a);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> LocalIPv4s() {
  // Winsock must be started before WSASocketW and the adapter query.
  EnsureWinsock();
  return OrderLocalIPv4s(outboundIPv4(), interfaceIPv4s());
}

}  // namespace orvitane::net
