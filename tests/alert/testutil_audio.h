// Helpers of the sound tests: fixtures written with libsndfile, sound scenarios run in a child
// process whose ALSA "default" device records into a folder, and the analysis of what was
// recorded (bursts of sound, their length and frequency).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvitane::alert::testutil {

// The environment variable that names the scenario a child process runs.
inline constexpr const char* kScenarioEnv = "ORVITANE_TEST_SOUND_SCENARIO";

// A sine tone per channel for toneMs, then silenceMs of silence, written with libsndfile in
// `format` (an SF_FORMAT_* combination); WAV and MP3 alike.
void WriteToneFile(const std::filesystem::path& file, int format, int rate,
                   const std::vector<double>& channelFreqs, int toneMs, int silenceMs);

enum class Device {
  kRecording,  // "default" records raw samples into <dir>/out-<rate>-<channels>.raw
  kPaced,      // the same, but taking the samples at the pace of a real device
  kMissing,    // "default" cannot be opened
};

struct ChildRun {
  int exitStatus = -1;                // 0 when the child's checks passed
  std::vector<std::string> outcomes;  // one line per sound call: "ok" or the error message
  std::string log;                    // the child's output, for failure messages
};

// Runs the scenario in a fresh copy of this test program with HOME = dir (where the ALSA
// configuration is written) and dir as the working directory. The child writes its outcomes
// to <dir>/outcomes.txt.
ChildRun RunSoundScenario(const std::filesystem::path& dir, const std::string& scenario,
                          Device device);

// The names of the recordings in dir, e.g. "48000-1" for out-48000-1.raw, sorted.
std::vector<std::string> Recordings(const std::filesystem::path& dir);

// One channel of a recording.
std::vector<int16_t> ReadChannel(const std::filesystem::path& dir, int rate, int channels,
                                 int channel);

struct Burst {
  double startMs;
  double endMs;
  double freq;  // Hz, from the zero crossings inside the burst
};

// The stretches of sound separated by silence, found by energy in 5 ms windows.
std::vector<Burst> FindBursts(const std::vector<int16_t>& samples, int rate);

}  // namespace orvitane::alert::testutil
