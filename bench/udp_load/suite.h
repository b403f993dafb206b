// The suite: the program and both echo loops measured side by side with one procedure, in one
// run, printed as markdown tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvitane::load {

struct SuiteOptions {
  std::string program;  // the orvitane executable
  std::string self;     // this tool, for the echo loops
  std::vector<uint32_t> sizes{1000, 10000};
  uint32_t bigPeers = 100000;  // only heard once, for the memory line
  double stepSeconds = 2;      // one step of the rate search, the saturation and the p99 run
  int steps = 6;               // steps of the rate search
  int tries = 2;               // runs of a step before its rate counts as not held
  double soakSeconds = 60;     // load with a state request every second
  double soakRate = 20000;
  double primeRate = 20000;   // first heartbeats of all peers
  uint32_t cpuPeers = 10000;  // one heartbeat a second each
  double cpuSeconds = 10;
  int gets = 20;
  bool keep = false;  // keep the temporary folders with the program's output
};

int RunSuite(const SuiteOptions& opts);

}  // namespace orvitane::load
