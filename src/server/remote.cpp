/*
 * Decides whether a request's peer address counts as remote. A peer counts as remote when it is
 * listed in ORVITANE_TEST_REMOTE_PEERS, given as comma-separated items, or when its address is not
 * loopback.
 */
#include "server/internal/remote.h"

#include <boost/asio/ip/address.hpp>

#include <cstdlib>

namespace orvitane::server {

namespace asio = boost::asio;

bool IsLoopbackAddress(std::string_view address) {
  boost::system::error_code ec;
  asio::ip::address a = asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
  }
  return a.is_loopback();
}

RemotePolicy RemotePolicy::FromEnvironment() {
  const char* value = std::getenv("ORVITANE_TEST_REMOTE_PEERS");
  std::set<std::string> peers;
  std::string_view rest = value == nullptr ? std::string_view() : std::string_view(value);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!item.empty()) peers.emplace(item);
  }
  return RemotePolicy(std::move(peers));
}

bool RemotePolicy::IsRemote(std::string_view peer) const {
  // An empty peer address counts as local.
  if (peer.empty()) return false;
  if (treatedAsRemote_.count(std::string(peer)) != 0) return true;
  return !IsLoopbackAddress(peer);
}

}  // namespace orvitane::server
