#include "sys/file_system.h"

#include <fmt/format.h>

namespace orvitane::sys {

Error PathError(std::string_view op, std::string_view path, int err) {
  std::error_code code(err, std::generic_category());
  return Error(fmt::format("{} {}: {}", op, path, code.message()), code);
}

}  // namespace orvitane::sys
