/*
 * Benchmarks the program as a UDP heartbeat master against two echo loops of this same tool,
 * printing Markdown tables to stdout and progress lines to stderr. For each peer count a fresh
 * Program runs in its own temporary directory: the Suite primes every peer, times state requests
 * and a 404, searches the highest rate each subject holds, then runs a soak with a state request
 * each second and a burst of parallel requests, sampling RSS between the stages. Optional runs
 * take memory for one larger peer count and the CPU share at one heartbeat per peer a second. All
 * figures are gathered in maps keyed by peer count before any table is printed.
 */
#include "suite.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "generator.h"
#include "process.h"

namespace orvitane::load {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A step is held when its loss stays below this fraction; the settings line prints it as a
// percentage.
constexpr double kMaxLoss = 0.01;
constexpr uint32_t kLocalhost = 0x7f000001;
// Number of simultaneous state requests in the last burst of each size.
constexpr int kParallelGets = 4;

template <typename... Args>
void progress(fmt::format_string<Args...> f, Args&&... args) {
  // Each message is one line, flushed at once so progress shows while a step runs.
  fmt::print(stderr, "{}\n", fmt::format(f, std::forward<Args>(args)...));
  std::fflush(stderr);
}

// Wall-clock milliseconds since the epoch, unlike the steady clock used for timing.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 123456 as "123 456".
std::string grouped(double value) {
  // Rounded to a whole number first; a space goes before each digit whose count of digits still to
  // come is a multiple of three, e.g. 1234567 becomes "1 234 567", and never right after a leading
  // minus.
  std::string digits = fmt::format("{:.0f}", value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out += ' ';
    out += digits[i];
  }
  return out;
}

// A dash is printed when the divisor is zero or less, e.g. a subject that held no rate.
std::string ratio(double a, double b) { return b > 0 ? fmt::format("{:.2f}", a / b) : "–"; }
// One decimal of MB; 0, which RssKb gives when RSS is unknown, prints a dash.
std::string mb(int64_t kb) { return kb > 0 ? fmt::format("{:.1f}", kb / 1024.0) : "–"; }
std::string ms(double v) { return fmt::format("{:.2f}", v); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program as a master on a free UDP port, with a private home and a config file of its own.
class Program {
 public:
  // opts_ is kept by reference, so the options must outlive the Program.
  Program(const SuiteOptions& opts, const std::string& name) : opts_(opts) {
    std::string tmpl = (fs::temp_directory_path() / ("orvitane-load-" + name + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in the string itself, which is why tmpl is passed as writable
    // data.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("udp_load: mkdtemp");
      std::exit(1);
    }
    dir_ = tmpl;
  }
  ~Program() {
    // The child is stopped before its directory is removed, since it writes its output file there.
    load::Stop(child_);
    if (!opts_.keep) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      progress("kept {}", dir_.string());
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Start(int intervalSeconds, int missedBeats) {
    // The port is chosen before the config is written, because the config names it.
    udpPort_ = FreeUdpPort();
    fs::create_directories(dir_ / "home");
    const fs::path config = dir_ / "config.json";
    {
      std::ofstream out(config);
      // Doubled braces are literal braces for fmt; the config starts the program as a master with
      // no slaves and every alert off.
      out << fmt::format(
          R"({{"mode":"master","intervalSeconds":{},"missedBeats":{},"autoStart":true,)"
          R"("master":{{"listenPort":{},"slaves":[]}},)"
          R"("alerts":{{"audio":false,"mail":false,"notifyRecovery":false,"notifyReboot":false,)"
          R"("repeatMinutes":0}}}})",
          intervalSeconds, missedBeats, udpPort_);
    }
    const fs::path home = dir_ / "home";
    child_ =
        Spawn({opts_.program, "-addr", "127.0.0.1:0", "-config", config.string(), "-no-browser"},
              {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
               "XDG_DATA_HOME=" + (home / "data").string()},
              output().string());
    // Ready when the banner names the page and the master reports its port.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      // The whole output file is read again every 50 ms until both markers have appeared.
      const std::string out = readFile(output());
      const std::string marker = "http://127.0.0.1:";
      size_t at = out.find(marker);
      if (at != std::string::npos && httpPort_ == 0) {
        // The port is taken once, from the first marker; atoi stops at the first non-digit after
        // it.
        httpPort_ = static_cast<uint16_t>(std::atoi(out.c_str() + at + marker.size()));
      }
      if (httpPort_ != 0 && out.find("Master gestartet") != std::string::npos) break;
      // Gives up after 20 seconds, or as soon as the failure text appears, printing the output
      // read so far.
      if (std::chrono::steady_clock::now() > deadline ||
          out.find("fehlgeschlagen") != std::string::npos) {
        fmt::print(stderr, "udp_load: the program did not start as a master:\n{}\n", out);
        std::exit(1);
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  void Stop() { load::Stop(child_); }
  pid_t Pid() const { return child_.pid; }
  uint16_t UdpPort() const { return udpPort_; }
  uint16_t HttpPort() const { return httpPort_; }
  // Read fresh from /proc on each call.
  int64_t Rss() const { return RssKb(child_.pid); }
  // What stays after requests: the last answer may still be on its way out when the client
  // has read it.
  int64_t SettledRss() const {
    std::this_thread::sleep_for(300ms);
    return Rss();
  }

 private:
  fs::path output() const { return dir_ / "output.txt"; }

  const SuiteOptions& opts_;
  fs::path dir_;
  Child child_;
  uint16_t udpPort_ = 0;
  uint16_t httpPort_ = 0;
};

struct Echo {
  Child child;
  uint16_t port = 0;
};

Echo startEcho(const SuiteOptions& opts, bool batch) {
  Echo e;
  // The echo loop is this tool itself in its echo mode; port 0 lets it bind any free port, which
  // it writes as its first stdout line.
  e.child = Spawn({opts.self, "echo", batch ? "--batch=1" : "--batch=0", "--port=0"}, {}, "");
  std::string line = ReadLine(e.child.stdoutFd, 5000);
  // A line missing after the 5-second wait reads as port 0 and ends the tool.
  e.port = static_cast<uint16_t>(std::atoi(line.c_str()));
  if (e.port == 0) {
    fmt::print(stderr, "udp_load: the echo loop did not start\n");
    std::exit(1);
  }
  return e;
}

// What a rate search needs of a process: a label for progress lines, the pid for CPU samples and
// the UDP port to load.
struct Subject {
  std::string name;
  pid_t pid;
  uint16_t port;
};

struct Rates {
  double saturation = 0;  // acks a second while sending as fast as possible
  double satSent = 0;     // what the tool managed to send meanwhile
  double satCpu = 0;      // the subject's CPU meanwhile, share of one core
  double sustained = 0;   // the highest send rate with under 1 % loss
  LoadResult half;        // at half the sustained rate
};

// CPU share of one process over the watched part of a load run.
struct CpuWatch {
  pid_t pid;
  double from;  // seconds into the run when sampling begins
  std::optional<std::pair<double, double>> first, last;  // (elapsed, cpu seconds)
  // Called with the seconds elapsed in a load run; samples before from are dropped so the start
  // doesn't count, and only the first and the latest kept samples are stored.
  void operator()(double elapsed) {
    if (elapsed < from) return;
    auto sample = std::make_pair(elapsed, CpuSeconds(pid));
    if (!first) first = sample;
    last = sample;
  }
  double share() const {
    // Fraction of one core over the sampled span, e.g. 1.5 CPU seconds between 0.5 s and 3.5 s
    // give 0.5; fewer than two distinct sample times give 0.
    if (!first || !last || last->first <= first->first) return 0;
    return (last->second - first->second) / (last->first - first->first);
  }
};

class Suite {
 public:
  // boot_ is fixed once, an hour before construction, and every plan gets the same value.
  explicit Suite(const SuiteOptions& opts) : opts_(opts), boot_(nowMs() - 3'600'000) {}

  // rates() calls this with rate 0 for its saturation run; the watch, if any, is handed to the
  // plan and called during the run.
  LoadResult run(uint16_t port, uint32_t peers, double rate, double seconds,
                 std::function<void(double)> watch = {}) {
    LoadPlan plan;
    plan.target = Target{kLocalhost, port};
    plan.peers = peers;
    plan.rate = rate;
    plan.seconds = seconds;
    plan.bootMs = boot_;
    plan.watch = std::move(watch);
    LoadResult r = RunLoad(plan);
    std::this_thread::sleep_for(200ms);  // queues empty before the next step
    return r;
  }

  // Every peer sends once; repeated while some peer's ack is missing. The count of peers
  // answered is over all passes.
  uint32_t prime(uint16_t port, uint32_t peers) {
    // One flag per peer, ORed over the passes, so a peer heard in any pass counts.
    std::vector<uint8_t> answered(peers);
    uint32_t count = 0;
    // At most three passes, ending early once every peer has answered; each pass waits 2 s for
    // late acks.
    for (int pass = 0; pass < 3 && count < peers; ++pass) {
      LoadPlan plan;
      plan.target = Target{kLocalhost, port};
      plan.peers = peers;
      plan.rate = opts_.primeRate;
      plan.count = peers;
      plan.drain = 2000ms;
      plan.bootMs = boot_;
      LoadResult r = RunLoad(plan);
      count = 0;
      for (uint32_t i = 0; i < peers; ++i) {
        answered[i] |= r.answered[i];
        count += answered[i];
      }
      progress("  heard: {} of {} peers answered", count, peers);
    }
    // Half a second of quiet before the caller samples RSS.
    std::this_thread::sleep_for(500ms);
    return count;
  }

  // The subjects take turns at every step, so that what else the machine does at a moment
  // weighs on all of them alike.
  std::vector<Rates> rates(const std::vector<Subject>& subjects, uint32_t peers) {
    struct Search {
      Rates out;
      double lo = 0;
      double hi = 0;  // 0: no failing rate yet
      double rate = 0;
    };
    std::vector<Search> searches(subjects.size());
    for (size_t k = 0; k < subjects.size(); ++k) {
      const Subject& s = subjects[k];
      Rates& out = searches[k].out;
      // CPU is sampled from 0.3 s into the run; std::ref lets the run update this local watch
      // rather than a copy inside the std::function.
      CpuWatch cpu{s.pid, 0.3, {}, {}};
      LoadResult sat = run(s.port, peers, 0, opts_.stepSeconds, std::ref(cpu));
      out.saturation = sat.ackRate;
      out.satSent = sat.sendRate;
      out.satCpu = cpu.share();
      progress("  {} N={}: saturation: sent {}/s, acks {}/s, CPU {:.0f} %", s.name, peers,
               grouped(sat.sendRate), grouped(sat.ackRate), out.satCpu * 100);
      // Up from the saturation figure by a quarter until a rate fails, then halving the
      // interval (the acks at saturation may lie below what is held when paced).
      searches[k].rate = std::max(sat.ackRate, 1000.0);
    }
    for (int i = 0; i < opts_.steps; ++i) {
      for (size_t k = 0; k < subjects.size(); ++k) {
        const Subject& s = subjects[k];
        Search& q = searches[k];
        // On a shared machine one stall of the process fills its receive queue; a rate counts
        // as held when one of the tries holds it.
        LoadResult r;
        bool pass = false;
        // Up to opts_.tries runs at the same rate, stopping at the first one held; a run that sent
        // nothing never holds.
        for (int t = 0; t < opts_.tries && !pass; ++t) {
          r = run(s.port, peers, q.rate, opts_.stepSeconds);
          pass = r.sent > 0 && r.loss < kMaxLoss;
          progress("  {} N={}: {}/s asked, {}/s sent, loss {:.2f} % -> {}", s.name, peers,
                   grouped(q.rate), grouped(r.sendRate), r.loss * 100, pass ? "held" : "lost");
        }
        if (pass) {
          // sustained keeps the highest rate actually sent in a held run, not the rate asked for.
          q.out.sustained = std::max(q.out.sustained, r.sendRate);
          q.lo = q.rate;
          // Example: from 8000/s a pass asks 10000/s; if that fails, hi becomes 10000 and the next
          // ask is 9000/s; a failure before any pass halves the rate, since lo is still 0.
          q.rate = q.hi > 0 ? (q.lo + q.hi) / 2 : q.rate * 1.25;
        } else {
          q.hi = q.rate;
          q.rate = (q.lo + q.hi) / 2;
        }
      }
    }
    std::vector<Rates> out;
    for (size_t k = 0; k < subjects.size(); ++k) {
      const Subject& s = subjects[k];
      Rates& r = searches[k].out;
      // A subject that never held a rate gets no latency run, and its half stays a default
      // LoadResult.
      if (r.sustained > 0) {
        r.half = run(s.port, peers, r.sustained / 2, opts_.stepSeconds);
        progress("  {} N={}: at {}/s p50 {} ms, p99 {} ms, max {} ms, loss {:.2f} %", s.name, peers,
                 grouped(r.sustained / 2), ms(r.half.p50Ms), ms(r.half.p99Ms), ms(r.half.maxMs),
                 r.half.loss * 100);
      }
      // Results keep the order of subjects, which RunSuite relies on when it indexes them.
      out.push_back(r);
    }
    return out;
  }

  double cpuShare(const Subject& s) {
    // The first two seconds warm up unsampled; asking cpuPeers heartbeats a second is one per peer
    // a second.
    const double warm = 2;
    CpuWatch cpu{s.pid, warm, {}, {}};
    LoadResult r =
        run(s.port, opts_.cpuPeers, opts_.cpuPeers, warm + opts_.cpuSeconds, std::ref(cpu));
    progress("  {}: {} peers at one a second: CPU {:.1f} %, loss {:.2f} %", s.name, opts_.cpuPeers,
             cpu.share() * 100, r.loss * 100);
    return cpu.share();
  }

  int64_t boot() const { return boot_; }

 private:
  const SuiteOptions& opts_;
  const int64_t boot_;
};

struct Memory {
  // RSS in kB at each stage, 0 when not measured; answered is how many peers priming heard.
  int64_t idle = 0, heard = 0, afterGets = 0, afterRates = 0, afterSoak = 0, afterParallel = 0;
  uint32_t answered = 0;
};

struct StateTimes {
  // bytes is the body size of the last successful idle state request; failures counts failed idle
  // and soak requests alike.
  size_t bytes = 0;
  double median = 0, max = 0;
  double soakMedian = 0, soakMax = 0;
  double connection = 0;  // median of a 404: a new connection and nothing else
  int failures = 0;
};

// Sorts a copy; the median is the upper middle for an even count, e.g. index 2 of 4; empty input
// leaves both outputs as they were.
void summarise(std::vector<double> v, double& median, double& max) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  median = v[v.size() / 2];
  max = v.back();
}

std::string header() {
  utsname u{};
  ::uname(&u);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  // The time is taken in UTC when the header is built, before any measurement.
  return fmt::format("{:%Y-%m-%d %H:%M} UTC, {} {}, {} cores, load average {:.2f} at the start",
                     fmt::gmtime(std::time(nullptr)), u.sysname, u.release,
                     std::thread::hardware_concurrency(), load[0]);
}

}  // namespace

int RunSuite(const SuiteOptions& opts) {
  // Exit status 2 when the program path isn't executable, before anything is started.
  if (::access(opts.program.c_str(), X_OK) != 0) {
    fmt::print(stderr, "udp_load: program {} not found (--program=PATH)\n", opts.program);
    return 2;
  }
  const std::string started = header();
  Suite suite(opts);
  // Both echo loops start once and serve as the reference for every peer count and the CPU runs.
  Echo plain = startEcho(opts, false);
  Echo batched = startEcho(opts, true);
  const Subject plainSubject{"plain echo", plain.child.pid, plain.port};
  const Subject batchedSubject{"batched echo", batched.child.pid, batched.port};

  std::map<uint32_t, std::map<std::string, Rates>> rates;
  std::map<uint32_t, Memory> memory;
  std::map<uint32_t, StateTimes> state;
  std::map<uint32_t, LoadResult> soak;

  for (uint32_t n : opts.sizes) {
    progress("== {} peers ==", n);
    // A new Program per size; its destructor at the end of the iteration stops it and removes its
    // directory unless keep is set.
    Program program(opts, std::to_string(n));
    program.Start(60, 3);  // no peer falls silent between the steps
    const Subject subject{"program", program.Pid(), program.UdpPort()};
    Memory& mem = memory[n];
    // A second of idling before the baseline RSS.
    std::this_thread::sleep_for(1s);
    mem.idle = program.Rss();
    mem.answered = suite.prime(program.UdpPort(), n);
    mem.heard = program.Rss();

    StateTimes& st = state[n];
    std::vector<double> times;
    for (int i = 0; i < opts.gets; ++i) {
      HttpTiming t = HttpGet(program.HttpPort(), "/api/state");
      if (!t.ok) {
        ++st.failures;
        progress("  GET /api/state: {}", t.error);
        continue;
      }
      // ok means status 200; failed requests are counted and left out of the times.
      st.bytes = t.bodyBytes;
      times.push_back(t.ms);
    }
    summarise(times, st.median, st.max);
    mem.afterGets = program.SettledRss();
    std::vector<double> floor;
    for (int i = 0; i < opts.gets; ++i) {
      HttpTiming t = HttpGet(program.HttpPort(), "/gibt-es-nicht");
      // Only 404 replies enter the connection figure; their maximum is not used.
      if (t.status == 404) floor.push_back(t.ms);
    }
    double floorMax = 0;
    summarise(floor, st.connection, floorMax);
    progress("  GET /api/state: {} bytes, median {} ms, max {} ms", st.bytes, ms(st.median),
             ms(st.max));

    // This order fixes the indices read below: program, plain echo, batched echo.
    std::vector<Rates> measured = suite.rates({subject, plainSubject, batchedSubject}, n);
    rates[n]["program"] = measured[0];
    rates[n]["plain"] = measured[1];
    rates[n]["batched"] = measured[2];
    mem.afterRates = program.Rss();

    std::vector<double> soakTimes;
    // The watch runs inside the load; each time another whole second has passed, from 1 s on, it
    // makes one blocking state request.
    double nextGet = 1;
    const double soakRate = opts.soakRate;
    soak[n] = suite.run(program.UdpPort(), n, soakRate, opts.soakSeconds, [&](double elapsed) {
      if (elapsed < nextGet) return;
      nextGet += 1;
      HttpTiming t = HttpGet(program.HttpPort(), "/api/state");
      if (t.ok) {
        soakTimes.push_back(t.ms);
      } else {
        ++st.failures;
      }
    });
    summarise(soakTimes, st.soakMedian, st.soakMax);
    mem.afterSoak = program.SettledRss();
    // A page open in a few tabs asks at the same moment; last, so the figures above stay apart.
    {
      // The jthreads join when the block ends, so all four requests are done before the RSS
      // sample.
      std::vector<std::jthread> clients;
      for (int i = 0; i < kParallelGets; ++i) {
        clients.emplace_back([&program] { HttpGet(program.HttpPort(), "/api/state"); });
      }
    }
    mem.afterParallel = program.SettledRss();
    progress("  {} s at {}/s with {} state requests: loss {:.2f} %, RSS {} MB", opts.soakSeconds,
             grouped(soakRate), soakTimes.size(), soak[n].loss * 100, mb(mem.afterSoak));
  }

  // For this size only idle and primed RSS are taken; the memory table leaves its other columns
  // blank.
  if (opts.bigPeers > 0) {
    progress("== {} peers heard once ==", opts.bigPeers);
    Program program(opts, std::to_string(opts.bigPeers));
    program.Start(60, 3);
    Memory& mem = memory[opts.bigPeers];
    std::this_thread::sleep_for(1s);
    mem.idle = program.Rss();
    mem.answered = suite.prime(program.UdpPort(), opts.bigPeers);
    mem.heard = program.Rss();
    progress("  RSS idle {} MB, heard {} MB", mb(mem.idle), mb(mem.heard));
  }

  std::map<std::string, double> cpu;
  if (opts.cpuPeers > 0) {
    progress("== CPU share, {} peers at one heartbeat a second ==", opts.cpuPeers);
    Program program(opts, "cpu");
    program.Start(1, 3);  // the timing the load has
    // Each subject gets its own cpuShare run, one after the other.
    cpu["program"] = suite.cpuShare({"program", program.Pid(), program.UdpPort()});
    cpu["plain"] = suite.cpuShare(plainSubject);
    cpu["batched"] = suite.cpuShare(batchedSubject);
  }
  // Stop waits for each echo loop to end and closes its pipe.
  Stop(plain.child);
  Stop(batched.child);

  // ---- tables ----
  fmt::print("# Orvitane under load\n\n{}\n\n", started);
  fmt::print(
      "Settings: {} s per step, {} search steps of up to {} tries, {} s of load at {}/s with a "
      "state request every "
      "second, state requests x{}, CPU window {} s. Loss limit {} %. Rates count heartbeats and "
      "acks a second over all peers; the load tool shares the machine.\n\n",
      opts.stepSeconds, opts.steps, opts.tries, opts.soakSeconds, grouped(opts.soakRate), opts.gets,
      opts.cpuSeconds, kMaxLoss * 100);

  for (uint32_t n : opts.sizes) {
    // operator[] yields a default Rates for a missing entry, which prints as zeros and dashes.
    const Rates& p = rates[n]["program"];
    const Rates& a = rates[n]["plain"];
    const Rates& b = rates[n]["batched"];
    fmt::print("## Heartbeats, {} peers\n\n", grouped(n));
    fmt::print(
        "| | sustained (< 1 % loss) /s | × plain echo | × batched echo | saturation acks/s | "
        "× plain echo | × batched echo | sent/s meanwhile | CPU at saturation | "
        "p50 / p99 / max ms at half sustained |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // Each row divides its figures by those of the two echo loops, so an echo row shows 1.00
    // against itself.
    for (auto [name, r] : {std::pair<const char*, const Rates*>{"program", &p},
                           {"plain echo (recvfrom/sendto)", &a},
                           {"batched echo (recvmmsg/sendmmsg)", &b}}) {
      fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} | {:.0f} % | {} / {} / {} |\n", name,
                 grouped(r->sustained), ratio(r->sustained, a.sustained),
                 ratio(r->sustained, b.sustained), grouped(r->saturation),
                 ratio(r->saturation, a.saturation), ratio(r->saturation, b.saturation),
                 grouped(r->satSent), r->satCpu * 100, ms(r->half.p50Ms), ms(r->half.p99Ms),
                 ms(r->half.maxMs));
    }
    fmt::print("\n");
  }

  fmt::print("## Memory of the program (VmRSS, MB)\n\n");
  fmt::print(
      "| peers | idle | heard once | after {} state requests | after the rate tests | after {} s "
      "at {}/s with a state request a second | then {} state requests at once | heard / answered "
      "|\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|\n",
      opts.gets, opts.soakSeconds, grouped(opts.soakRate), kParallelGets);
  // std::map runs in ascending peer count.
  for (auto& [n, m] : memory) {
    // A peer count not in opts.sizes comes from the bigPeers run.
    const bool big = std::find(opts.sizes.begin(), opts.sizes.end(), n) == opts.sizes.end();
    fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} |\n", grouped(n), mb(m.idle), mb(m.heard),
               big ? "" : mb(m.afterGets), big ? "" : mb(m.afterRates), big ? "" : mb(m.afterSoak),
               big ? "" : mb(m.afterParallel), grouped(m.answered));
  }
  fmt::print("\n");

  fmt::print("## GET /api/state\n\n");
  fmt::print(
      "| peers | body bytes | median ms (x{}, idle) | max ms | median ms under load | max ms under "
      "load | failed | median ms of a 404 (the connection alone) |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|\n",
      opts.gets);
  for (auto& [n, s] : state) {
    fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} |\n", grouped(n),
               grouped(static_cast<double>(s.bytes)), ms(s.median), ms(s.max), ms(s.soakMedian),
               ms(s.soakMax), s.failures, ms(s.connection));
  }
  fmt::print("\n");

  if (!cpu.empty()) {
    fmt::print("## CPU, {} peers at one heartbeat a second ({}/s)\n\n", grouped(opts.cpuPeers),
               grouped(opts.cpuPeers));
    fmt::print("| | % of one core | × plain echo | × batched echo |\n|---|---:|---:|---:|\n");
    for (auto [name, key] : {std::pair<const char*, const char*>{"program", "program"},
                             {"plain echo", "plain"},
                             {"batched echo", "batched"}}) {
      // cpu[key] reads 0 for a subject not measured; a ratio against an echo loop with 0 prints a
      // dash.
      fmt::print("| {} | {:.1f} | {} | {} |\n", name, cpu[key] * 100, ratio(cpu[key], cpu["plain"]),
                 ratio(cpu[key], cpu["batched"]));
    }
    fmt::print("\n");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace orvitane::load
