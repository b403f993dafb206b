/*
 * Drives the sound tests across two processes. The parent writes an .asoundrc into a folder, then
 * reruns this test binary with HOME set to that folder and the scenario's name in kScenarioEnv. In
 * the child, RegisterSoundChild has registered SoundChild.Run, which plays the scenario and writes
 * one outcome line per sound call to outcomes.txt, while ALSA pipes what is played into
 * out-<rate>-<channels>.raw. Back in the parent, RunSoundScenario collects the exit status, log
 * and outcomes, and ExpectHeard splits each recorded channel into bursts with FindBursts and
 * checks their length, gap and frequency.
 */
#include "support/sound_capture.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern char** environ;

namespace orvitane::testsupport {

namespace fs = std::filesystem;

void WriteToneFile(const fs::path& file, int format, int rate,
                   const std::vector<double>& channelFreqs, int toneMs, int silenceMs) {
  const int channels = static_cast<int>(channelFreqs.size());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* snd = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(snd, nullptr) << sf_strerror(nullptr);
  // At 48000 Hz, toneMs 250 gives 12000 tone frames and silenceMs 100 adds 4800 zero frames. The
  // vector holds frames times channels interleaved samples, and an amplitude of 12000 stays well
  // inside int16.
  const sf_count_t toneFrames = static_cast<sf_count_t>(rate) * toneMs / 1000;
  const sf_count_t frames = toneFrames + static_cast<sf_count_t>(rate) * silenceMs / 1000;
  std::vector<int16_t> samples(static_cast<size_t>(frames * channels), 0);
  for (sf_count_t i = 0; i < toneFrames; ++i) {
    for (int c = 0; c < channels; ++c) {
      double phase = 2 * std::numbers::pi * channelFreqs[c] * static_cast<double>(i) / rate;
      samples[static_cast<size_t>(i * channels + c)] =
          static_cast<int16_t>(std::lround(12000 * std::sin(phase)));
    }
  }
  EXPECT_EQ(sf_writef_short(snd, samples.data(), frames), frames);
  EXPECT_EQ(sf_close(snd), 0);
}

namespace {

// Appends stdin to a file in 10 ms steps at the pace of a sound card, so that playbacks that
// overlap in time also overlap in the recording.
constexpr std::string_view kPacer = R"(import os, sys, time
path, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
bytes_per_second = rate * channels * 2
out = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
start, sent = time.monotonic(), 0
while True:
    data = sys.stdin.buffer.read(bytes_per_second // 100)
    if not data:
        break
    os.write(out, data)
    sent += len(data)
    delay = start + sent / bytes_per_second - time.monotonic()
    if delay > 0:
        time.sleep(delay)
)";

std::string asoundrc(const fs::path& dir, Device device) {
  // For kMissing no file plugin is set up, so nothing is recorded.
  if (device == Device::kMissing) return "pcm.!default { type hw; card 97 }\n";
  // Through a pipe that appends, so that every playback of a run lands in the recording (a
  // plain file would be truncated at each open); %r and %c name the rate and channel count.
  const std::string out = fmt::format("'{}'", (dir / "out-%r-%c.raw").string());
  // The single quotes keep the path as one word for the shell that runs the pipe command.
  std::string sink = fmt::format("cat >> {}", out);
  if (device == Device::kPaced) {
    std::ofstream(dir / "pace.py") << kPacer;
    sink = fmt::format("/usr/bin/python3 '{}' {} %r %c", (dir / "pace.py").string(), out);
  }
  // Doubled braces are literal braces for fmt; the null slave discards the sound after the file
  // plugin has passed it to the pipe.
  return fmt::format(
      "pcm.!default {{\n"
      "  type file\n"
      "  slave.pcm {{ type null }}\n"
      "  file \"|{}\"\n"
      "  format \"raw\"\n"
      "}}\n",
      sink);
}

// The parent's environment for the child, without what could lead ALSA to another
// configuration or split the child's single test into shards.
std::vector<std::string> childEnvironment(const fs::path& dir, const std::string& scenario) {
  // Each prefix ends in "=", so only the exact variable is dropped: "HOME=" removes HOME but keeps
  // HOMEDIR.
  static constexpr std::string_view kDropped[] = {
      "HOME=", "XDG_CONFIG_HOME=", "ALSA_CONFIG_PATH=", "GTEST_SHARD_INDEX=",
      "GTEST_TOTAL_SHARDS=", "GTEST_OUTPUT=", "ORVITANE_TEST_SOUND_SCENARIO="};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var(*e);
    bool dropped = false;
    for (std::string_view prefix : kDropped) dropped = dropped || var.starts_with(prefix);
    if (!dropped) env.emplace_back(var);
  }
  // HOME points ALSA at the .asoundrc written into dir, and SoundChild reads dir back from it.
  env.push_back("HOME=" + dir.string());
  env.push_back(std::string(kScenarioEnv) + "=" + scenario);
  return env;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The child's side: exists only in a process started with the scenario's name.
class SoundChild : public ::testing::Test {
 public:
  SoundChild(const std::map<std::string, SoundScenario>* scenarios, std::string name)
      : scenarios_(scenarios), name_(std::move(name)) {}
  void TestBody() override {
    auto it = scenarios_->find(name_);
    // With an unknown name the test fails before outcomes.txt is created, so the parent reads no
    // outcomes.
    ASSERT_NE(it, scenarios_->end()) << name_;
    const fs::path dir = std::getenv("HOME");
    std::ofstream out(dir / "outcomes.txt");
    for (const std::string& line : it->second(dir)) out << line << '\n';
  }

 private:
  const std::map<std::string, SoundScenario>* scenarios_;
  std::string name_;
};

}  // namespace

bool RegisterSoundChild(const std::map<std::string, SoundScenario>* scenarios) {
  const char* name = std::getenv(kScenarioEnv);
  // Only a process started by RunSoundScenario has the variable, so a normal run registers
  // nothing.
  if (name == nullptr) return false;
  ::testing::RegisterTest("SoundChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          [scenarios, n = std::string(name)]() -> ::testing::Test* {
                            // The name is captured as a copy; Google Test takes ownership of each
                            // test object the factory returns.
                            return new SoundChild(scenarios, n);
                          });
  return true;
}

ChildRun RunSoundScenario(const fs::path& dir, const std::string& scenario, Device device) {
  ChildRun run;
  std::ofstream(dir / ".asoundrc") << asoundrc(dir, device);

  std::vector<std::string> env = childEnvironment(dir, scenario);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe reruns this very binary, and the filter limits it to the registered child test.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SoundChild.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  const std::string logPath = (dir / "child.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order, so the log is opened before the chdir into dir, and a relative log
  // path resolves as it does for this process; stderr is then joined to the same log.
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On a failed spawn, exitStatus stays -1 and outcomes stay empty.
  if (err != 0) {
    run.log = std::string("posix_spawn: ") + std::strerror(err);
    return run;
  }
  int status = 0;
  // waitpid is retried only when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A normal exit gives its exit code; a death by signal gives 128 plus the signal number, so
  // SIGABRT (6) gives 134.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.log = readFile(logPath);
  std::istringstream outcomes(readFile(dir / "outcomes.txt"));
  for (std::string line; std::getline(outcomes, line);) run.outcomes.push_back(line);
  return run;
}

std::vector<std::string> Recordings(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("out-") && name.ends_with(".raw")) {
      // Drops the four-character "out-" and ".raw", so "out-48000-1.raw" becomes "48000-1"; other
      // files in dir, such as child.log, are skipped.
      names.push_back(name.substr(4, name.size() - 8));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int16_t> ReadChannel(const fs::path& dir, int rate, int channels, int channel) {
  std::string raw = readFile(dir / ("out-" + std::to_string(rate) + "-" +
                                    std::to_string(channels) + ".raw"));
  // Frames are 2 bytes per channel, a trailing partial frame is ignored, and a missing file gives
  // no samples. With 2 channels, channel 1 of frame 3 starts at byte 2 * (3 * 2 + 1) = 14.
  const size_t frames = raw.size() / (2 * static_cast<size_t>(channels));
  std::vector<int16_t> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    // The file plugin writes the stream's format: 16-bit little-endian on this host.
    std::memcpy(&out[i], raw.data() + 2 * (i * channels + channel), 2);
  }
  return out;
}

std::vector<Burst> FindBursts(const std::vector<int16_t>& samples, int rate) {
  // One window is 5 ms of samples, 240 at 48000 Hz; samples after the last whole window are not
  // examined.
  const size_t window = static_cast<size_t>(rate) / 200;
  const double threshold = 1500;  // RMS; the tones are far louder, silence is 0
  auto loud = [&](size_t w) {
    double sum = 0;
    for (size_t i = w * window; i < (w + 1) * window; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / window) > threshold;
  };
  auto toMs = [&](size_t sample) { return 1000.0 * static_cast<double>(sample) / rate; };

  std::vector<Burst> bursts;
  const size_t windows = samples.size() / window;
  for (size_t w = 0; w < windows;) {
    if (!loud(w)) {
      ++w;
      continue;
    }
    // A burst is a run of loud windows; last is one past its final sample.
    size_t end = w;
    while (end < windows && loud(end)) ++end;
    size_t first = w * window, last = end * window;
    // Upward zero crossings away from the edges, where the tone fades in and out; the time
    // from the first to the last one, interpolated between samples, spans whole periods.
    size_t margin = std::min<size_t>(2 * window, (last - first) / 4);
    // The margin is two windows, or a quarter of a short burst: a 250 ms burst at 48000 Hz spans
    // 12000 samples, so the margin is min(480, 3000) = 480.
    int crossings = 0;
    double firstAt = 0, lastAt = 0;
    for (size_t i = first + margin + 1; i < last - margin; ++i) {
      if (samples[i - 1] < 0 && samples[i] >= 0) {
        // Linear interpolation between the two samples: -300 followed by 500 puts the crossing 300
        // / 800 = 0.375 of a sample after i - 1.
        double at = static_cast<double>(i - 1) +
                    static_cast<double>(-samples[i - 1]) / (samples[i] - samples[i - 1]);
        if (crossings++ == 0) firstAt = at;
        lastAt = at;
      }
    }
    // Crossings minus one whole periods lie between the first and the last crossing, so 101
    // crossings spanning 10909.1 samples at 48000 Hz give 100 * 48000 / 10909.1 ≈ 440 Hz. Fewer
    // than two crossings give 0.
    double freq = crossings > 1 ? (crossings - 1) * rate / (lastAt - firstAt) : 0;
    bursts.push_back({toMs(first), toMs(last), freq});
    // Scanning resumes at the first quiet window after the burst.
    w = end;
  }
  return bursts;
}

void ExpectOutcomes(const std::vector<std::string>& got, const std::vector<std::string>& want,
                    const fs::path& dir) {
  // The ASSERT stops the check before indexing when the counts differ.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::string w = want[i];
    // Only the first "{dir}" in a line is replaced.
    if (auto at = w.find("{dir}"); at != std::string::npos) w.replace(at, 5, dir.string());
    if (w.ends_with('*')) {
      EXPECT_THAT(got[i], ::testing::StartsWith(w.substr(0, w.size() - 1))) << "call " << i;
    } else {
      EXPECT_EQ(got[i], w) << "call " << i;
    }
  }
}

void ExpectHeard(const fs::path& dir, const std::vector<Heard>& heard) {
  std::vector<std::string> wantRecordings;
  for (const Heard& h : heard) wantRecordings.push_back(h.recording);
  std::sort(wantRecordings.begin(), wantRecordings.end());
  // Several Heard entries may name channels of the same recording, so duplicates are removed
  // before comparing with the sorted Recordings list.
  wantRecordings.erase(std::unique(wantRecordings.begin(), wantRecordings.end()),
                       wantRecordings.end());
  ASSERT_EQ(Recordings(dir), wantRecordings);

  for (const Heard& h : heard) {
    SCOPED_TRACE(h.recording + " channel " + std::to_string(h.channel));
    // stoi stops at the '-', so "48000-2" gives rate 48000, and the text after '-' gives 2
    // channels.
    const int rate = std::stoi(h.recording);
    const int channels = std::stoi(h.recording.substr(h.recording.find('-') + 1));
    std::vector<int16_t> samples = ReadChannel(dir, rate, channels, h.channel);
    std::vector<Burst> bursts = FindBursts(samples, rate);
    ASSERT_EQ(static_cast<int>(bursts.size()), h.bursts);
    const double totalMs = 1000.0 * static_cast<double>(samples.size()) / rate;
    for (size_t i = 0; i < bursts.size(); ++i) {
      SCOPED_TRACE("burst " + std::to_string(i));
      const Burst& b = bursts[i];
      // The gap after the last burst runs to the end of the recording.
      const double nextMs = i + 1 < bursts.size() ? bursts[i + 1].startMs : totalMs;
      // Bounds of a few 5 ms analysis windows; the frequency within 1 %.
      EXPECT_NEAR(b.endMs - b.startMs, h.toneMs, 15);
      EXPECT_NEAR(nextMs - b.endMs, h.gapMs, 15);
      EXPECT_NEAR(b.freq, h.freq, h.freq * 0.01);
    }
  }
}

}  // namespace orvitane::testsupport
