/*
 * Builds the shared error values for file-system calls and formats byte counts for their messages.
 */
#include "sys/file_system.h"

#include <fmt/format.h>

namespace orvitane::sys {

Error PathError(std::string_view op, std::string_view path, int err) {
  // Keeps err as a generic-category code, so callers can compare it with std::errc values.
  std::error_code code(err, std::generic_category());
  return Error(fmt::format("{} {}: {}", op, path, code.message()), code);
}

Error NotRegularFileError(std::string_view op, std::string_view path) {
  return Error::Wrap(fmt::format("{} {}", op, path), Error(kErrNotRegularFile));
}

Error FileTooLargeError(std::string_view path, size_t maxBytes) {
  return Error(fmt::format("read {}: Datei ist größer als {}", path, ByteSize(maxBytes)),
               std::make_error_code(std::errc::file_too_large));
}

std::string ByteSize(size_t bytes) {
  constexpr size_t kKiB = 1024;
  constexpr size_t kMiB = kKiB * kKiB;
  // Picks the largest unit that divides exactly: 1048576 gives "1 MiB", 65536 gives "64 KiB", 1536
  // gives "1536 Bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} Bytes", bytes);
}

}  // namespace orvitane::sys
