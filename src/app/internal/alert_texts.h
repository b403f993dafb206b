// The target and detail texts, and the facts for push messages, that the engine callbacks
// hand to the alert manager, and the alarm key of a slave.
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "alert/manager.h"
#include "config/config.h"
#include "heartbeat/peer_info.h"
#include "heartbeat/slave_state.h"

namespace orvitane::app {

// The role that raises an alarm, as the mails name it.
inline constexpr const char* kRoleMaster = "Master";
inline constexpr const char* kRoleSlave = "Slave";

// The slave's alarm key: its configured entry, or its address when it matched none.
inline const std::string& peerKey(const heartbeat::PeerInfo& p) {
  return p.Key.empty() ? p.Addr : p.Key;
}
// The slave's address, or "ID (address)" when it has an ID of its own.
std::string peerTarget(const heartbeat::PeerInfo& p);
// Why a slave counts as silent, with the interval and timeout of cfg in whole seconds.
std::string peerDetail(const heartbeat::PeerInfo& p, const config::Config& cfg);
// Why the master counts as silent, with the slave's interval and timeout in force.
std::string slaveDetail(const heartbeat::SlaveState& s);
// "Master " followed by the master's address and port.
std::string masterTarget(const heartbeat::SlaveState& s);

// What the push messages tell of a slave (its ID or address), and of a slave's master (its
// configured host and the address in use).
alert::PeerFacts slaveFacts(const heartbeat::PeerInfo& p);
alert::PeerFacts masterFacts(const std::string& host, const heartbeat::SlaveState& s);

}  // namespace orvitane::app
