// Mutes, acknowledgements and flapping peers as the state report, the API and the mutes file
// know them, and
// the rules that turn a request into a mute. A peer is named by its alarm key, the key of the
// per-slave alarm switch: on a master a slave's configured entry (or its address), on a slave
// its master's configured host. The empty key stands for the whole program (maintenance).
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace orvitane::app {

// The longest mute: a little over a year, in minutes.
inline constexpr int64_t kMaxMuteMinutes = 366 * 24 * 60;
// Mutes kept at most; a client cannot grow the file and the report without end.
inline constexpr size_t kMaxMutes = 1000;
// Who acknowledged from the machine itself; a remote client is named by its address.
inline constexpr const char* kLocalCaller = "lokal";

// The alarms of one peer, or of the whole program, held back for a while.
struct Mute {
  std::string Peer;          // the alarm key; "" for the whole program
  int64_t UntilMs = 0;       // when it ends (Unix ms); 0: only when the peer is next online
  bool UntilOnline = false;  // it also ends when the peer is next online
  bool operator==(const Mute&) const = default;
};

// An offline peer whose repeated alarms stop for the rest of its outage.
struct Acknowledgement {
  std::string Peer;  // the alarm key
  int64_t AtMs = 0;  // when (Unix ms)
  std::string By;    // kLocalCaller, or the address of the remote client
  bool operator==(const Acknowledgement&) const = default;
};

// A peer whose alarms are held back because it keeps going offline and coming back.
struct FlappingPeer {
  std::string Peer;     // the alarm key
  int64_t SinceMs = 0;  // when it began to flap (Unix ms)
  bool operator==(const FlappingPeer&) const = default;
};

// How long a mute that someone asks for lasts: minutes from now, or until a time, and/or
// until the peer is next online.
struct MuteSpan {
  std::optional<int64_t> Minutes;
  std::optional<int64_t> UntilMs;
  bool UntilOnline = false;
};

// The mute of peer (blanks around it removed) that span asks for at nowMs, or the German
// message why there is none.
Result<Mute> MakeMute(const std::string& peer, const MuteSpan& span, int64_t nowMs);
// The peer key with blanks around it removed, when it is "" or a valid key; else the error
// "ungültiger Peer %q".
Result<std::string> CheckPeerKey(const std::string& peer);

// The peer as log lines name it: its key, or "alle" for the whole program.
std::string MuteSubject(const std::string& peer);
// How a mute ends, for "Alarme für %s stumm bis %s": the local date, "wieder online", or both
// joined by " oder ".
std::string MuteEnd(const Mute& m);

}  // namespace orvitane::app
