// Cost of the password hash at the iteration count calibrated on this machine (aimed at
// 100 ms), and of checking the lightly hashed token.
#include <benchmark/benchmark.h>

#include <chrono>

#include "sys/password_hash.h"

namespace {

namespace sys = orvitane::sys;

void BM_CheckPassword(benchmark::State& state) {
  const uint32_t iterations = sys::CalibratedIterations(std::chrono::milliseconds(100));
  auto stored = sys::HashSecret("korrekt pferd batterie", iterations);
  if (!stored.ok()) {
    state.SkipWithError("hash failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(sys::VerifySecret(*stored, "korrekt pferd batterie"));
  state.counters["iterations"] = iterations;
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CheckToken(benchmark::State& state) {
  auto stored = sys::HashSecret(std::string(64, 'a'), 1000);
  if (!stored.ok()) {
    state.SkipWithError("hash failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(sys::VerifySecret(*stored, std::string(64, 'a')));
}
BENCHMARK(BM_CheckToken)->Unit(benchmark::kMicrosecond);

}  // namespace
