// FIFOs in the place of the program's files (POSIX): a reader that opens one waits for a
// writer, and the other way round, so a call that must not wait is run on a thread of its
// own. Should it wait anyway, the test fails and the FIFO's other end is opened, so that the
// call, and with it the test program, goes on.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace orvitane::testsupport {

inline void MakeFifo(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// The FIFO's other end for a call that reads from it, and for one that writes to it.
inline constexpr int kWriterEnd = O_WRONLY;
inline constexpr int kReaderEnd = O_RDONLY;

template <typename T>
T WithoutWaitingOn(const std::string& fifo, int otherEnd, std::function<T()> call,
                   std::chrono::seconds deadline = std::chrono::seconds(20)) {
  auto result = std::async(std::launch::async, std::move(call));
  if (result.wait_for(deadline) == std::future_status::timeout) {
    ADD_FAILURE() << "waited on the FIFO " << fifo;
    int fd = ::open(fifo.c_str(), otherEnd | O_CLOEXEC);
    T out = result.get();
    if (fd >= 0) ::close(fd);
    return out;
  }
  return result.get();
}

}  // namespace orvitane::testsupport
