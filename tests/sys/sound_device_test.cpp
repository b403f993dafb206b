// The Linux sound device, played in a child process whose ALSA "default" device records into
// a folder: what is heard, and which fault is reported with which cause.
#include "sys/sound_device.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sound_capture.h"
#include "support/temp_dir.h"
#include "sys/file_system.h"

namespace orvitane::sys {
namespace {

namespace fs = std::filesystem;
using testsupport::Device;

// "ok", or the fault's name and the cause: what the parent compares.
std::string outcome(const SoundError& err) {
  // Maps every SoundFault to the label the expected outcomes use; at() throws for a fault left out
  // of this map, so a new fault has to be added here.
  static const std::map<SoundFault, std::string> names = {
      {SoundFault::kNone, "ok"},
      {SoundFault::kFileUnreadable, "unreadable"},
      {SoundFault::kFileNotRegular, "not regular"},
      {SoundFault::kFileUndecodable, "undecodable"},
      {SoundFault::kDeviceUnavailable, "no device"},
      {SoundFault::kDeviceRefused, "refused"},
      {SoundFault::kPlaybackFailed, "playback failed"},
      {SoundFault::kSystemRefused, "system refused"},
  };
  // A success is just "ok", so its cause never reaches the compared text.
  if (err.ok()) return "ok";
  // For example, kFileNotRegular with its cause gives "not regular: " followed by the cause
  // message, which is the form the faults case expects.
  return names.at(err.fault) + ": " + err.cause.message();
}

// Counts calls to both hooks and is never reset, so the no-device case expects running totals of 2
// and then 3.
std::atomic<int> signals{0};
// The comma operator bumps the counter and then returns the hook's answer.
bool signalRings() { return ++signals, true; }
bool signalFails() { return ++signals, false; }

// Two identical 700/200/80 tones; the tones case expects a single Heard entry with those values
// and a 2 in its third field.
const Tone kPattern[] = {{700, 200, 80}, {700, 200, 80}};

// Each scenario gets the temp folder and returns its outcome strings in call order; the parent
// compares them one by one with SoundCase::outcomes.
const std::map<std::string, testsupport::SoundScenario>& scenarios() {
  static const std::map<std::string, testsupport::SoundScenario> all = {
      {"tones", [](const fs::path&) { return std::vector{outcome(PlayTones(kPattern))}; }},
      {"files",
       [](const fs::path& dir) {
         return std::vector{
             outcome(PlaySoundFile((dir / "ton.wav").string())),
             outcome(PlaySoundFile("Ton.MP3")),  // relative to the working directory
         };
       }},
      {"faults",
       [](const fs::path& dir) {
         const fs::path fifo = dir / "fifo.wav";
         // A single-entry result makes the size assertion in the test fail and show the log.
         if (::mkfifo(fifo.c_str(), 0600) != 0) return std::vector<std::string>{"mkfifo failed"};
         // A FIFO without a writer must not hold the device (and every later sound) for good;
         // a writer comes after a generous while, so that the test ends either way.
         auto first = std::async(std::launch::async,
                                 [&] { return outcome(PlaySoundFile(fifo.string())); });
         // Stays empty when the first call returns within ten seconds.
         std::string blocked;
         if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
           blocked = "blocked";
           // A non-blocking writer open on a FIFO succeeds only while a reader has it open, and
           // closing it right away gives the reader end of file.
           int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
           if (w >= 0) ::close(w);
         }
         // If the call was blocked, the comma operator waits for it and then yields "blocked",
         // which matches no expected outcome.
         std::vector<std::string> out{blocked.empty() ? first.get() : (first.wait(), blocked)};
         out.push_back(outcome(PlaySoundFile((dir / "fehlt.wav").string())));
         // A directory, and then /dev/null, are both expected to be reported as not regular.
         out.push_back(outcome(PlaySoundFile(dir.string())));
         out.push_back(outcome(PlaySoundFile("/dev/null")));
         // The text-only file written in SetUp is expected to fail decoding.
         out.push_back(outcome(PlaySoundFile((dir / "kaputt.wav").string())));
         ::chmod((dir / "ton.wav").c_str(), 0);
         out.push_back(outcome(PlaySoundFile((dir / "ton.wav").string())));
         return out;
       }},
      {"no-device",
       [](const fs::path& dir) {
         std::vector<std::string> out;
         // With the device missing, a hook that reports success lets PlayTones end as "ok", while
         // the file call still reports "no device".
         SetSignalForTesting(&signalRings);
         out.push_back(outcome(PlayTones(kPattern)));
         out.push_back(outcome(PlaySoundFile((dir / "ton.wav").string())));  // no stand-in
         out.push_back("signals: " + std::to_string(signals.load()));
         // With a failing hook, PlayTones now reports the missing device, and the count rises to
         // 3.
         SetSignalForTesting(&signalFails);
         out.push_back(outcome(PlayTones(kPattern)));
         out.push_back("signals: " + std::to_string(signals.load()));
         // Clears the hook once the scenario is done.
         SetSignalForTesting(nullptr);
         return out;
       }},
  };
  return all;
}

// The call runs during static initialisation; the flag only exists to force it.
[[maybe_unused]] const bool kChildRegistered = testsupport::RegisterSoundChild(&scenarios());

struct SoundCase {
  std::string scenario;
  Device device;
  std::vector<std::string> outcomes;
  std::vector<testsupport::Heard> heard;  // nothing else may have been played
};

// Makes gtest print the scenario name instead of the struct's bytes.
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.scenario; }

// The text after the colon is left as "*" for ExpectOutcomes to match.
const char* const kNoDevice = "no device: *";

std::vector<SoundCase> soundCases() {
  // A file without read permission is readable for root, which the tests may run as.
  const std::string denied = ::geteuid() == 0 ? "ok" : "unreadable: Permission denied";
  std::vector<testsupport::Heard> deniedHeard;
  // Running as root, the unreadable ton.wav plays, so its first channel at 440 Hz is heard.
  if (::geteuid() == 0) deniedHeard = {{"22050-2", 0, 1, 440, 300, 100}};
  return {
      {"tones", Device::kRecording, {"ok"}, {{"48000-1", 0, 2, 700, 200, 80}}},
      {"files",
       Device::kRecording,
       {"ok", "ok"},
       {{"22050-2", 0, 1, 440, 300, 100},
        {"22050-2", 1, 1, 660, 300, 100},
        {"44100-1", 0, 1, 523, 400, 100}}},
      {"faults",
       Device::kRecording,
       {"not regular: keine reguläre Datei", "unreadable: No such file or directory",
        "not regular: keine reguläre Datei", "not regular: keine reguläre Datei",
        "undecodable: *", denied},
       deniedHeard},
      {"no-device",
       Device::kMissing,
       {"ok", kNoDevice, "signals: 2", kNoDevice, "signals: 3"},
       {}},
  };
}

class SoundDeviceTest : public ::testing::TestWithParam<SoundCase> {
 protected:
  // Every test gets a fresh folder holding a two-channel WAV, a one-channel MP3 whose extension is
  // upper case, and a text file named as a WAV.
  void SetUp() override {
    const fs::path d = dir_.path();
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteToneFile(
        d / "ton.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, {440, 660}, 300, 100));
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteToneFile(
        d / "Ton.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, {523}, 400, 100));
    std::ofstream(d / "kaputt.wav") << "keine Audiodaten, nur Text\n";
  }

  testsupport::TempDir dir_;
};

TEST_P(SoundDeviceTest, PlaysWhatItShould) {
  const SoundCase& c = GetParam();
  const fs::path dir = dir_.path();
  testsupport::ChildRun run = testsupport::RunSoundScenario(dir, c.scenario, c.device);
  // The exit status is checked first, and the child's log is shown when it fails.
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  // The counts must match before the outcomes are compared element by element.
  ASSERT_EQ(run.outcomes.size(), c.outcomes.size()) << run.log;
  testsupport::ExpectOutcomes(run.outcomes, c.outcomes, dir);
  testsupport::ExpectHeard(dir, c.heard);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SoundDeviceTest, ::testing::ValuesIn(soundCases()),
                         [](const auto& info) {
                           std::string name = info.param.scenario;
                           // gtest parameter names may contain only letters, digits and
                           // underscores, so "no-device" becomes "nodevice".
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace orvitane::sys
