// udp_load: simulated slaves on loopback, the reference echo loops and the measuring suite.
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "echo.h"
#include "generator.h"
#include "loopback.h"
#include "process.h"
#include "suite.h"

namespace {

using namespace orvitane::load;

// Printed after every usage error and for the help commands.
constexpr std::string_view kUsage = R"(Usage:
  udp_load run (--target=127.a.b.c:PORT | --echo=0|1) [--peers=N] [--rate=R] [--seconds=D]
               [--drain-ms=MS] [--require-all-peers]
      N slaves (each from its own address 127.b.c.d) send heartbeats at R a second over all
      (0: as fast as possible) for D seconds; prints acks, loss and round trips. --echo starts
      one of the echo loops below and loads it instead.
  udp_load echo [--batch=0|1] [--port=P]
      A reference echo loop on 127.0.0.1: answers each datagram with a 103-byte ack, one
      datagram per call or (--batch=1) with recvmmsg/sendmmsg. Prints the port it bound.
  udp_load suite [--program=PATH] [--quick] [--sizes=1000,10000] [--big=100000]
                 [--step-seconds=2] [--steps=6] [--tries=2] [--soak-seconds=60] [--soak-rate=20000]
                 [--prime-rate=20000] [--cpu-peers=10000] [--cpu-seconds=10] [--gets=20] [--keep]
      Measures the program (default: orvitane next to this tool) and both echo loops side by
      side and prints markdown tables. --quick shortens everything to a few seconds.
Only addresses in 127.0.0.0/8 are ever used.
)";

// The upper bound for the seconds options.
constexpr double kMaxSeconds = 3600;

// Exits with 2, the same code as running with no arguments.
[[noreturn]] void usageError(const std::string& msg) {
  fmt::print(stderr, "udp_load: {}\n\n{}", msg, kUsage);
  std::exit(2);
}

// --name=value and --name value; a flag alone is "1".
std::map<std::string, std::string> parseFlags(const std::vector<std::string>& args,
                                              const std::vector<std::string_view>& flags) {
  // Names listed in `flags` take no following value, so "--quick --keep" sets both to "1"; other
  // names without '=' take the next argument as it stands, even when it begins with "--". A
  // repeated name keeps its last value.
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Any bare word stops the parse with a usage error.
    if (a.substr(0, 2) != "--") usageError(fmt::format("unexpected argument {}", a));
    a.remove_prefix(2);
    std::string name(a.substr(0, a.find('=')));
    bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
    if (a.find('=') != std::string_view::npos) {
      out[name] = std::string(a.substr(a.find('=') + 1));
    } else if (isFlag) {
      out[name].assign(1, '1');  // not = "1": g++ 12 -O2 warns of a false overlap there
    } else if (i + 1 < args.size()) {
      out[name] = args[++i];
    } else {
      usageError(fmt::format("--{} needs a value", name));
    }
  }
  return out;
}

// Checks every name when it is constructed, so a misspelt option fails before anything is opened
// or started.
class Flags {
 public:
  Flags(const std::vector<std::string>& args, const std::vector<std::string_view>& known,
        const std::vector<std::string_view>& flags)
      : values_(parseFlags(args, flags)) {
    for (auto& [name, value] : values_) {
      if (std::find(known.begin(), known.end(), name) == known.end() &&
          std::find(flags.begin(), flags.end(), name) == flags.end()) {
        usageError(fmt::format("unknown option --{}", name));
      }
    }
  }
  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::string text(const std::string& name, std::string def) const {
    auto it = values_.find(name);
    return it == values_.end() ? def : it->second;
  }
  double number(const std::string& name, double def, double min, double max) const {
    auto it = values_.find(name);
    if (it == values_.end()) return def;
    double v = 0;
    auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    // The whole value must parse and lie within min..max, both included; "1e3" reads as 1000.
    if (ec != std::errc() || end != it->second.data() + it->second.size() || v < min || v > max) {
      usageError(fmt::format("--{}: a number from {} to {} is expected", name, min, max));
    }
    return v;
  }
  // Absent reads as "0", so only an absent flag or one set to "0" is false.
  bool flag(const std::string& name) const { return text(name, "0") != "0"; }

 private:
  std::map<std::string, std::string> values_;
};

std::string selfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path when /proc/self/exe cannot be read.
  return ec ? std::string() : p.string();
}

int runCommand(const std::vector<std::string>& args) {
  Flags f(args, {"target", "echo", "peers", "rate", "seconds", "drain-ms"}, {"require-all-peers"});
  // The target is checked first: nothing is opened or started for a refused one.
  std::optional<Target> target;
  if (f.has("target")) {
    std::string why;
    target = ParseTarget(f.text("target", ""), &why);
    if (!target) {
      fmt::print(stderr, "udp_load: {}\n", why);
      return 2;
    }
  } else if (!f.has("echo")) {
    usageError("run needs --target or --echo");
  }
  LoadPlan plan;
  // The peer count is bounded by kMaxPeers, the number of addresses PeerAddress can give.
  plan.peers = static_cast<uint32_t>(f.number("peers", 1000, 1, kMaxPeers));
  plan.rate = f.number("rate", 10000, 0, 1e8);
  plan.seconds = f.number("seconds", 5, 0, kMaxSeconds);
  plan.drain = std::chrono::milliseconds(static_cast<int64_t>(f.number("drain-ms", 300, 0, 60000)));
  // The heartbeats claim the peers booted an hour before now.
  plan.bootMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count() -
                3'600'000;

  Child echo;
  if (target) {
    plan.target = *target;
  } else {
    const bool batch = f.number("echo", 0, 0, 1) != 0;
    // Starts this same program as an echo child on port 0 and reads the port it prints, waiting up
    // to ReadLine's limit of 5000.
    echo = Spawn({selfPath(), "echo", batch ? "--batch=1" : "--batch=0", "--port=0"}, {}, "");
    int port = std::atoi(ReadLine(echo.stdoutFd, 5000).c_str());
    // atoi gives 0 for an empty or non-numeric line, so an echo that never printed its port counts
    // as not started.
    if (port <= 0) {
      fmt::print(stderr, "udp_load: the echo loop did not start\n");
      Stop(echo);
      return 1;
    }
    plan.target = Target{0x7f000001, static_cast<uint16_t>(port)};
  }

  LoadResult r = RunLoad(plan);
  // The echo child is stopped as soon as the load phase is over, before the report is printed.
  Stop(echo);
  fmt::print(
      "target {}:{}  peers {}  asked {:.0f}/s  sent {} in {:.2f} s ({:.0f}/s)  acks {} ({:.0f}/s)\n"
      "loss {:.3f} %  peers answered {}/{}  foreign {}  send errors {}\n"
      "round trip ms: p50 {:.3f}  p99 {:.3f}  max {:.3f}\n",
      IPv4Text(plan.target.addr), plan.target.port, plan.peers, plan.rate, r.sent, r.seconds,
      r.sendRate, r.acks, r.ackRate, r.loss * 100, r.peersAnswered, plan.peers, r.foreign,
      r.sendErrors, r.p50Ms, r.p99Ms, r.maxMs);
  // No ack at all fails the run; with --require-all-peers, a single peer without an ack fails it
  // too.
  if (r.acks == 0) {
    fmt::print(stderr, "udp_load: no ack came back\n");
    return 1;
  }
  if (f.flag("require-all-peers") && r.peersAnswered != plan.peers) {
    fmt::print(stderr, "udp_load: {} of {} peers got no ack\n", plan.peers - r.peersAnswered,
               plan.peers);
    return 1;
  }
  return 0;
}

int echoCommand(const std::vector<std::string>& args) {
  Flags f(args, {"batch", "port"}, {});
  // Port 0 lets the system choose.
  return RunEcho(f.number("batch", 0, 0, 1) != 0,
                 static_cast<uint16_t>(f.number("port", 0, 0, 65535)));
}

std::vector<uint32_t> parseSizes(const std::string& text) {
  std::vector<uint32_t> out;
  size_t start = 0;
  // Each comma-separated piece must be a count in 1..kMaxPeers; "1000,10000" gives {1000, 10000},
  // while an empty value or a trailing comma leaves an empty piece and fails.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + comma, v);
    if (ec != std::errc() || end != text.data() + comma || v < 1 || v > kMaxPeers) {
      usageError("--sizes: peer counts separated by commas are expected");
    }
    out.push_back(v);
    start = comma + 1;
  }
  return out;
}

int suiteCommand(const std::vector<std::string>& args) {
  Flags f(args,
          {"program", "sizes", "big", "step-seconds", "steps", "tries", "soak-seconds", "soak-rate",
           "prime-rate", "cpu-peers", "cpu-seconds", "gets"},
          {"quick", "keep"});
  SuiteOptions o;
  o.self = selfPath();
  // By default, the binary named orvitane in this tool's directory.
  o.program =
      f.text("program", (std::filesystem::path(o.self).parent_path() / "orvitane").string());
  // --quick only changes the defaults, and the explicit options below are read afterwards, so
  // "--quick --steps=4" still gives 4 steps.
  if (f.flag("quick")) {
    o.sizes = {1000};
    o.bigPeers = 5000;
    o.cpuPeers = 1000;
    o.stepSeconds = 0.5;
    o.steps = 2;
    o.tries = 1;
    o.soakSeconds = 2;
    o.cpuSeconds = 1;
    o.gets = 3;
  }
  // --sizes replaces the list entirely, including the one --quick set.
  if (f.has("sizes")) o.sizes = parseSizes(f.text("sizes", ""));
  o.bigPeers = static_cast<uint32_t>(f.number("big", o.bigPeers, 0, kMaxPeers));
  o.stepSeconds = f.number("step-seconds", o.stepSeconds, 0.1, 600);
  o.steps = static_cast<int>(f.number("steps", o.steps, 0, 30));
  o.tries = static_cast<int>(f.number("tries", o.tries, 1, 10));
  o.soakSeconds = f.number("soak-seconds", o.soakSeconds, 0, kMaxSeconds);
  o.soakRate = f.number("soak-rate", o.soakRate, 1, 1e7);
  o.primeRate = f.number("prime-rate", o.primeRate, 1, 1e7);
  o.cpuPeers = static_cast<uint32_t>(f.number("cpu-peers", o.cpuPeers, 0, kMaxPeers));
  o.cpuSeconds = f.number("cpu-seconds", o.cpuSeconds, 0.5, kMaxSeconds);
  o.gets = static_cast<int>(f.number("gets", o.gets, 0, 10000));
  o.keep = f.flag("keep");
  return RunSuite(o);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // No arguments print the usage to stderr and return 2; an explicit request for help prints it to
  // stdout and returns 0.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::fputs(kUsage.data(), args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  // The command word is removed so each command parses only its own options.
  args.erase(args.begin());
  if (command == "run") return runCommand(args);
  if (command == "echo") return echoCommand(args);
  if (command == "suite") return suiteCommand(args);
  // usageError does not return, so no return follows it.
  usageError(fmt::format("unknown command {}", command));
}
