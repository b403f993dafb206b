// How the C library's allocator keeps memory, for a process that runs for months.
#pragma once

namespace orvitane::sys {

// Call once at the start of the program, before other threads exist. Keeps freed memory
// from piling up per thread (the HTTP server serves each busy connection on a thread of its
// own) and hands large blocks, such as a state report with thousands of peers, back to the
// system when they are freed. Nothing where the allocator needs no such advice.
void TuneAllocator();

}  // namespace orvitane::sys
