// The display form of a boot time in log lines and alert texts.
#pragma once

#include <cstdint>
#include <string>

namespace orvitane::heartbeat {

// "unbekannt" below 1, else the local time as dd.mm.yyyy hh:mm:ss.
std::string BootTimeLabel(int64_t ms);

}  // namespace orvitane::heartbeat
