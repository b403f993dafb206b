// Cost of building and reading one heartbeat datagram.
#include <benchmark/benchmark.h>

#include "protocol/message.h"

namespace {

using orvitane::protocol::Decode;
using orvitane::protocol::NewHeartbeat;

void BM_EncodeHeartbeat(benchmark::State& state) {
  auto msg = NewHeartbeat("buero-pc-12", 1'700'000'000'123, 1'699'990'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(msg.Encode());
}
BENCHMARK(BM_EncodeHeartbeat);

void BM_DecodeHeartbeat(benchmark::State& state) {
  std::string wire = NewHeartbeat("buero-pc-12", 1'700'000'000'123, 1'699'990'000'000).Encode();
  for (auto _ : state) {
    auto got = Decode(wire);
    if (!got.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_DecodeHeartbeat);

// A peer's heartbeat with capital keys, blanks and a non-ASCII ID takes the tolerant paths.
void BM_DecodeTolerant(benchmark::State& state) {
  std::string wire =
      R"({ "V": 1, "Type": "heartbeat", "ID": "Büro-PC \u00fc", "ts": 1700000000123, "x": [1, 2] })";
  for (auto _ : state) {
    auto got = Decode(wire);
    if (!got.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_DecodeTolerant);

}  // namespace
