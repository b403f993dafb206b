// Helpers of the sound tests (Linux): fixtures written with libsndfile, sound scenarios run in
// a child process whose ALSA "default" device records into a folder, and the analysis of what
// was recorded (bursts of sound, their length and frequency). A program that uses them links
// ALSA and libsndfile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvitane::testsupport {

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

// What a child plays in dir (its HOME and working directory); one line per sound call, "ok" or
// the error message, for the parent to check.
using SoundScenario = std::function<std::vector<std::string>(const std::filesystem::path& dir)>;

// In a process that RunSoundScenario started, registers the test SoundChild.Run, which runs
// the named scenario of `scenarios` (which must outlive the tests); elsewhere does nothing.
// Call once, from a static initialiser of the test program. True when registered.
bool RegisterSoundChild(const std::map<std::string, SoundScenario>* scenarios);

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

// The outcomes of a run, line by line: "{dir}" in a wanted line stands for dir, a trailing
// "*" matches any rest.
void ExpectOutcomes(const std::vector<std::string>& got, const std::vector<std::string>& want,
                    const std::filesystem::path& dir);

// What one channel of a recording must hold.
struct Heard {
  std::string recording;  // "<rate>-<channels>"
  int channel;
  int bursts;
  double freq;    // Hz
  double toneMs;  // length of each burst
  double gapMs;   // silence after each burst, the last one included
};

// Exactly the recordings named in `heard` were made in dir, each channel with its bursts
// (their bounds within a few 5 ms analysis windows, the frequency within 1 %).
void ExpectHeard(const std::filesystem::path& dir, const std::vector<Heard>& heard);

}  // namespace orvitane::testsupport
