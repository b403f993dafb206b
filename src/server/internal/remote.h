// Who is a remote client: a peer whose address is not loopback (127.0.0.0/8, ::1, and
// IPv4-mapped loopback). A client on the machine itself is served without login; one from
// another computer must be let in. Tests never leave loopback, so they name loopback
// addresses that count as remote all the same ($ORVITANE_TEST_REMOTE_PEERS, a comma-separated
// list such as "127.0.0.2,127.0.0.3"; nothing else sets it).
// An immutable value; safe from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvitane::server {

// True for a loopback address in text form; false for any other text, also one that is no
// address at all.
bool IsLoopbackAddress(std::string_view address);

class RemotePolicy {
 public:
  // Loopback is local, everything else remote.
  RemotePolicy() = default;
  // And the given loopback addresses are remote too.
  explicit RemotePolicy(std::set<std::string> treatedAsRemote)
      : treatedAsRemote_(std::move(treatedAsRemote)) {}
  // From $ORVITANE_TEST_REMOTE_PEERS.
  static RemotePolicy FromEnvironment();

  // Whether `peer` (Request::peer) is remote. A request that came over no network (an empty
  // peer) is local.
  bool IsRemote(std::string_view peer) const;

 private:
  std::set<std::string> treatedAsRemote_;
};

}  // namespace orvitane::server
