/*
 * Checks that SortPeers puts listed peers first, then online ones, then orders by address compared
 * as text, and that each record moves whole. The second test builds random peers from seeded stems
 * and compares SortPeers against std::sort over plain tuple keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "heartbeat/peer_info.h"

namespace orvitane::heartbeat {
namespace {

using Key = std::tuple<bool, bool, std::string>;  // not listed, offline, address

// Expected and Online are negated so that ascending tuple order (false before true) puts listed
// and online peers first.
std::vector<Key> keysOf(const sys::BulkVector<PeerInfo>& peers) {
  std::vector<Key> out;
  for (const PeerInfo& p : peers) out.emplace_back(!p.Expected, !p.Online, p.Addr);
  return out;
}

PeerInfo peer(std::string addr, bool expected, bool online) {
  PeerInfo p;
  p.Addr = std::move(addr);
  // The ID is derived from the address so the tests can tell that a whole record moved, not just
  // its key fields.
  p.ID = "id-" + p.Addr;
  p.Expected = expected;
  p.Online = online;
  return p;
}

TEST(SortPeers, ListedThenOnlineThenAddressAsText) {
  sys::BulkVector<PeerInfo> peers = {
      peer("127.0.0.9", true, true),   peer("10.0.0.1", false, true),
      peer("127.0.0.10", true, true),  peer("127.0.0.2", true, false),
      peer("127.0.0.1", false, false), peer("127.0.0.100", true, true),
  };
  SortPeers(peers);
  std::vector<std::string> order;
  for (const PeerInfo& p : peers) order.push_back(p.Addr);
  EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.10", "127.0.0.100", "127.0.0.9",
                                             "127.0.0.2", "10.0.0.1", "127.0.0.1"}));
  // Each record moved whole.
  for (const PeerInfo& p : peers) EXPECT_EQ(p.ID, "id-" + p.Addr);
}

// The packed keys against the plain comparison, with texts that share long prefixes, run
// past 15 bytes, or are prefixes of one another.
TEST(SortPeers, MatchesTheWholeComparison) {
  // The fixed seed gives the same peers on every run.
  std::mt19937 rng(7);
  const std::string stems[] = {"", "1", "10.0.0.", "192.168.100.10", "192.168.100.100",
                               "192.168.100.1000", "a-very-long-host-name-"};
  for (size_t n : {0u, 1u, 2u, 17u, 1000u, 5000u}) {
    sys::BulkVector<PeerInfo> peers;
    for (size_t i = 0; i < n; ++i) {
      std::string addr = stems[rng() % std::size(stems)] + std::to_string(rng() % 300);
      peers.push_back(peer(std::move(addr), rng() % 2 == 0, rng() % 3 != 0));
    }
    std::vector<Key> want = keysOf(peers);
    std::sort(want.begin(), want.end());
    SortPeers(peers);
    EXPECT_EQ(keysOf(peers), want) << n << " peers";
    for (const PeerInfo& p : peers) ASSERT_EQ(p.ID, "id-" + p.Addr);
  }
}

}  // namespace
}  // namespace orvitane::heartbeat
