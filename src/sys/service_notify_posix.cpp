/*
 * Sends service-manager notifications as single datagrams on a Unix socket whose address the
 * notifier holds. It also tells whether standard output is the journal stream, by passing the
 * device and inode of standard output, with the JOURNAL_STREAM variable, to IsJournalStream.
 * Notify opens a fresh socket for each message and closes it before returning.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sys/service_notify.h"

namespace orvitane::sys {

uint64_t CurrentProcessId() { return static_cast<uint64_t>(::getpid()); }

bool StandardOutputIsJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return IsJournalStream(value, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

Error ServiceNotifier::Notify(std::string_view message) const {
  if (!enabled()) return Error();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // An address exactly as long as sun_path is accepted: no terminating NUL is needed, because the
  // length given to sendto counts only the address bytes.
  if (address_.size() > sizeof sa.sun_path) return Error("NOTIFY_SOCKET: Name zu lang");
  std::memcpy(sa.sun_path, address_.data(), address_.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::Wrap("socket", Error::FromErrno(errno));
  ssize_t n = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&sa), len);
  // errno is saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (n < 0) return Error::Wrap("sendto NOTIFY_SOCKET", Error::FromErrno(err));
  return Error();
}

}  // namespace orvitane::sys
