// What the Windows files of the network layer share (included only by them): Winsock
// started once per process, and the last socket error as an Error.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/error.h"
#include "sys/win32.h"

namespace orvitane::net {

// Starts Winsock 2.2 on the first call; later calls do nothing. Winsock stays started for
// the life of the process.
void EnsureWinsock();

// The error of the last failed Winsock call on this thread.
inline Error LastSocketError() { return WindowsError(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace orvitane::net
