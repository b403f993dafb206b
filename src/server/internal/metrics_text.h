// The /metrics answer in the Prometheus text exposition format, version 0.0.4: one family
// per measure with its HELP and TYPE lines, peers told apart by the labels peer and addr.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "sys/bulk_memory.h"

namespace orvitane::server {

inline constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the format writes it between its quotes: backslash, double quote and
// line feed escaped, invalid UTF-8 replaced.
std::string EscapeLabelValue(std::string_view value);

sys::BulkString FormatMetrics(const app::Metrics& m);

}  // namespace orvitane::server
