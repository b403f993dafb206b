// Test seam of the Linux sound output: the last-resort signal when no tone can be played.
// Safe from any thread.
#pragma once

namespace orvitane::alert {

// Rings the signal once; false when it cannot.
using BellFunc = bool (*)();

// Replaces the terminal bell (BEL on /dev/tty) and returns the one it replaced; nullptr
// restores the terminal bell.
BellFunc SetBellForTesting(BellFunc bell);

}  // namespace orvitane::alert
