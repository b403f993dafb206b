/*
 * Turns a boot time in milliseconds into display text, with a fixed word below 1.
 */
#include "heartbeat/boot_label.h"

#include "common/format.h"

namespace orvitane::heartbeat {

std::string BootTimeLabel(int64_t ms) {
  if (ms < 1) return "unbekannt";
  return FormatLocalDate(ms);
}

}  // namespace orvitane::heartbeat
