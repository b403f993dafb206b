// The master's work that grows with the number of slaves: one supervision pass, the snapshot,
// and writing the state report.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "heartbeat/master.h"

namespace {

using namespace std::chrono_literals;
using orvitane::Error;
using orvitane::JsonWriter;
using orvitane::MonoClock;
using orvitane::Result;
using orvitane::heartbeat::Master;
using orvitane::heartbeat::MasterOptions;
using orvitane::heartbeat::PeerInfo;

std::vector<std::string> addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255));
  return out;
}

// A started engine (on a port the system chooses) that supervises n listed slaves.
std::unique_ptr<Master> engine(int n) {
  MasterOptions o;
  o.Expected = addresses(n);
  o.Interval = 1h;
  // The lookup maps each listed entry to itself.
  o.Lookup = [](const std::string& entry) -> Result<std::string> { return entry; };
  auto m = std::make_unique<Master>(std::move(o));
  // A failed Start yields nullptr, which each benchmark turns into SkipWithError.
  if (Error err = m->Start(); !err.ok()) return nullptr;
  return m;
}

void BM_SupervisionPass(benchmark::State& state) {
  auto m = engine(static_cast<int>(state.range(0)));
  if (!m) return state.SkipWithError("start failed");
  // The time is read once, outside the loop, so each pass gets the same time and reading the clock
  // is not measured.
  const auto now = MonoClock::now();
  for (auto _ : state) m->checkPeers(now);
}
// Each Arg becomes state.range(0), the number of listed slaves.
BENCHMARK(BM_SupervisionPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state) {
  auto m = engine(static_cast<int>(state.range(0)));
  if (!m) return state.SkipWithError("start failed");
  for (auto _ : state) benchmark::DoNotOptimize(m->Snapshot());
}
BENCHMARK(BM_Snapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The body of GET /api/state with n peers, as the server writes it.
void BM_WriteState(benchmark::State& state) {
  orvitane::app::State s;
  orvitane::heartbeat::MasterState master;
  for (const std::string& addr : addresses(static_cast<int>(state.range(0)))) {
    PeerInfo p;
    p.Addr = addr;
    p.ID = "pc-" + addr;
    p.Key = addr;
    // Every peer gets the same flags and fixed timestamps, so only the count and the address
    // lengths change the size of the output.
    p.Expected = p.Seen = p.Online = true;
    p.LastSeenMs = p.FirstSeenMs = 1'765'000'000'000;
    p.BootMs = 1'764'000'000'000;
    master.Peers.push_back(p);
  }
  s.Master = std::move(master);
  size_t bytes = 0;
  for (auto _ : state) {
    orvitane::sys::BulkString text;
    // Reserves 16384 bytes plus 256 per peer, e.g. 272,384 for 1000 peers, so growing the buffer
    // stays out of the timing while the output fits.
    text.reserve(16384 + 256 * s.Master->Peers.size());
    {
      // The writer lives in its own block and is destroyed before the size is read.
      JsonWriter w(&text);
      s.WriteJson(w);
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Reports the output size of the last pass.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteState)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
