/*
 * Tests the alert sounds in two ways. The first is a table check that soundError turns each
 * SoundFault and its cause into the expected German text while keeping the cause's error code. The
 * second runs each named scenario in a child process against a recording, paced or missing sound
 * device. The parent then compares the child's outcome lines with patterns and what was recorded
 * with the expected tones. SetUp writes fresh sound files into a temporary folder before each run.
 */
#include "alert/audio.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alert/internal/audio_internal.h"
#include "support/error_matchers.h"
#include "support/sound_capture.h"
#include "support/temp_dir.h"
#include "sys/file_system.h"
#include "sys/sound_device.h"

namespace orvitane::alert {
namespace {

using testsupport::IsOk;

using ::testing::Not;

namespace fs = std::filesystem;
using testsupport::Device;
using ::testing::StartsWith;

// ---- The words for what the sound device reports ----

TEST(AudioWordsTest, EachFaultHasItsText) {
  using sys::SoundFault;
  // The path holds non-ASCII letters, and the expected texts show them passed through unchanged.
  const std::string path = "/home/jörg/Töne/Alarm.wav";
  struct Case {
    SoundFault fault;
    Error cause;
    std::string want;  // empty: no error
  };
  // One shared error lets the expected texts be built from its own message.
  const Error io = Error::FromErrno(EIO);
  const Case cases[] = {
      {SoundFault::kNone, Error(), ""},
      {SoundFault::kFileUnreadable, Error::FromErrno(ENOENT),
       "Audiodatei nicht lesbar: " + path + ": No such file or directory"},
      {SoundFault::kFileNotRegular, sys::kErrNotRegularFile,
       "Audiodatei nicht lesbar: " + path + ": keine reguläre Datei"},
      {SoundFault::kFileUndecodable, Error("Format unbekannt"),
       "Audiodatei kann nicht dekodiert werden: Format unbekannt"},
      {SoundFault::kDeviceUnavailable, Error("libasound.so.2 nicht ladbar: fehlt"),
       "Audiogerät kann nicht geöffnet werden: libasound.so.2 nicht ladbar: fehlt"},
      {SoundFault::kDeviceRefused, io,
       "Audiogerät kann nicht eingerichtet werden: " + io.message()},
      {SoundFault::kPlaybackFailed, io, "Audiowiedergabe fehlgeschlagen: " + io.message()},
      // The system's player and tone generator speak for themselves.
      {SoundFault::kSystemRefused, Error("MCI-Fehler 263"), "MCI-Fehler 263"},
  };
  for (const Case& c : cases) {
    // Only the file faults put the path into the text; device and playback faults quote just the
    // cause.
    Error got = soundError({c.fault, c.cause}, path);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
      continue;
    }
    // An ASSERT here leaves the whole test, so the remaining cases go unchecked; the streamed text
    // names the failing one.
    ASSERT_THAT(got, Not(IsOk())) << c.want;
    EXPECT_EQ(got.message(), c.want);
    // The system's code survives the wording, so callers can still tell a missing file.
    EXPECT_EQ(got.code(), c.cause.code()) << c.want;
  }
}

// ---- Sound scenarios: played in a child process, recorded through ALSA ----

std::string outcome(const Error& err) { return err.ok() ? "ok" : err.message(); }

// A global counter is never reset, so the second reading in no-device includes the first one's
// rings.
std::atomic<int> bells{0};
// The comma operator counts the ring, then reports success; bellFails reports failure the same
// way.
bool bellRings() { return ++bells, true; }
bool bellFails() { return ++bells, false; }

// What each child plays; every call's outcome becomes one line for the parent to check.
const std::map<std::string, testsupport::SoundScenario>& scenarios() {
  // The map is built once, on first use; each lambda gets the scenario's folder.
  static const std::map<std::string, testsupport::SoundScenario> all = {
      {"alarm", [](const fs::path&) { return std::vector{outcome(Alarm(""))}; }},
      {"signal", [](const fs::path&) { return std::vector{outcome(Test(""))}; }},
      {"files",
       [](const fs::path& dir) {
         return std::vector{
             outcome(Test("ton.wav")),  // relative to the working directory
             outcome(Test((dir / "Ton.MP3").string())),
             outcome(Alarm((dir / "ton.wav").string())),  // the file, not the tones
         };
       }},
      {"broken-files",
       [](const fs::path& dir) {
         // Both Alarm calls on a missing or undecodable file fall back to the tones; the parent
         // expects six tone repeats, twice the three of a single alarm. The "./sub/../fehlt.mp3"
         // case must be reported as {dir}/fehlt.mp3, made absolute and with "sub/.." removed.
         return std::vector{
             outcome(Alarm((dir / "fehlt.wav").string())),
             outcome(Test((dir / "fehlt.wav").string())),
             outcome(Test("./sub/../fehlt.mp3")),
             outcome(Test((dir / "kaputt.wav").string())),
             outcome(Alarm((dir / "kaputt.wav").string())),
         };
       }},
      {"irregular-files",
       [](const fs::path& dir) {
         const fs::path fifo = dir / "fifo.wav";
         // On failure there is a single line, so the parent's count check against four lines
         // reports it.
         if (::mkfifo(fifo.c_str(), 0600) != 0) return std::vector<std::string>{"mkfifo failed"};
         // Today's fault: opening the FIFO waits for a writer forever, with the sound lock
         // held. A writer comes after a generous while, so that the test ends either way.
         auto first = std::async(std::launch::async, [&] { return outcome(Test(fifo.string())); });
         std::string blocked;
         // If the first call has not returned after 10 s, a non-blocking write open of the FIFO
         // gives it a writer so that it can return. The line then reads "blocked", which no
         // expected outcome matches.
         if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
           blocked = "blocked";
           int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
           if (w >= 0) ::close(w);
         }
         // On the blocked path the future is still waited for, so the thread has ended before
         // "blocked" is used in place of its result.
         std::vector<std::string> out{blocked.empty() ? first.get() : (first.wait(), blocked)};
         // A directory and /dev/null exist but are not regular files; both must be refused like
         // the FIFO.
         out.push_back(outcome(Test(dir.string())));
         out.push_back(outcome(Test("/dev/null")));
         out.push_back(outcome(Alarm(fifo.string())));  // the tones instead
         return out;
       }},
      {"two-alarms",
       [](const fs::path&) {
         // The latch releases both threads together, so the two alarms overlap; both must succeed
         // and both be heard, six repeats in all.
         std::latch start(2);
         std::string first, second;
         std::thread other([&] {
           start.arrive_and_wait();
           second = outcome(Alarm(""));
         });
         start.arrive_and_wait();
         first = outcome(Alarm(""));
         other.join();
         return std::vector{first, second};
       }},
      {"no-device",
       [](const fs::path& dir) {
         std::vector<std::string> out;
         // With no device, the calls without a file use this substitute signal; after three calls
         // the counter must read 4, and the file call must report the device error.
         sys::SetSignalForTesting(&bellRings);
         out.push_back(outcome(Test("")));
         out.push_back(outcome(Alarm("")));
         out.push_back(outcome(Test((dir / "ton.wav").string())));  // no fallback
         out.push_back("bells: " + std::to_string(bells.load()));
         // With a failing bell the next two calls report the device error, and the counter must
         // rise by two to 6.
         sys::SetSignalForTesting(&bellFails);
         out.push_back(outcome(Test("")));
         out.push_back(outcome(Alarm((dir / "ton.wav").string())));
         out.push_back("bells: " + std::to_string(bells.load()));
         // The substitute is cleared before the scenario returns.
         sys::SetSignalForTesting(nullptr);
         return out;
       }},
  };
  return all;
}

// Registration runs during static initialisation, before any test; the value itself is only there
// to force that.
[[maybe_unused]] const bool kChildRegistered = testsupport::RegisterSoundChild(&scenarios());

// The parent's side: what must have been said and heard.
struct SoundCase {
  std::string scenario;
  Device device;
  // "{dir}" stands for the scenario's folder; a trailing "*" matches any rest.
  std::vector<std::string> outcomes;
  std::vector<testsupport::Heard> heard;  // nothing else may have been played
};

// Test names and failure reports show the scenario name instead of the raw bytes of the struct.
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.scenario; }

// The trailing "*" accepts whatever cause the missing device reports.
const char* const kNoDevice = "Audiogerät kann nicht geöffnet werden: *";

// The "files" entries mirror the sample rates, tones and timings given to WriteToneFile in SetUp;
// the two tones of ton.wav are heard as entries 0 and 1 of 2.
const SoundCase kSoundCases[] = {
    {"alarm", Device::kRecording, {"ok"}, {{"48000-1", 0, 3, 880, 250, 120}}},
    {"signal", Device::kRecording, {"ok"}, {{"48000-1", 0, 1, 1000, 300, 0}}},
    {"files",
     Device::kRecording,
     {"ok", "ok", "ok"},
     {{"22050-2", 0, 2, 440, 300, 100},
      {"22050-2", 1, 2, 660, 300, 100},
      {"44100-1", 0, 1, 523, 400, 100}}},
    {"broken-files",
     Device::kRecording,
     {"ok", "Audiodatei nicht lesbar: {dir}/fehlt.wav: No such file or directory",
      "Audiodatei nicht lesbar: {dir}/fehlt.mp3: No such file or directory",
      "Audiodatei kann nicht dekodiert werden: *", "ok"},
     {{"48000-1", 0, 6, 880, 250, 120}}},
    {"irregular-files",
     Device::kRecording,
     {"Audiodatei nicht lesbar: {dir}/fifo.wav: keine reguläre Datei",
      "Audiodatei nicht lesbar: {dir}: keine reguläre Datei",
      "Audiodatei nicht lesbar: /dev/null: keine reguläre Datei", "ok"},
     {{"48000-1", 0, 3, 880, 250, 120}}},
    {"two-alarms", Device::kPaced, {"ok", "ok"}, {{"48000-1", 0, 6, 880, 250, 120}}},
    {"no-device",
     Device::kMissing,
     {"ok", "ok", kNoDevice, "bells: 4", kNoDevice, kNoDevice, "bells: 6"},
     {}},
};

class AudioPlaybackTest : public ::testing::TestWithParam<SoundCase> {
 protected:
  // A failed write stops SetUp with a fatal failure, and the test body is then skipped.
  void SetUp() override {
    const fs::path d = dir_.path();
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteToneFile(d / "ton.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                    22050, {440, 660}, 300, 100));
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteToneFile(
        d / "Ton.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, {523}, 400, 100));
    // Plain text with no audio header, so decoding must fail with "kann nicht dekodiert werden".
    std::ofstream(d / "kaputt.wav") << "keine Audiodaten, nur Text\n";
  }

  testsupport::TempDir dir_;
};

TEST_P(AudioPlaybackTest, PlaysWhatItShould) {
  const SoundCase& c = GetParam();
  const fs::path dir = dir_.path();
  testsupport::ChildRun run = testsupport::RunSoundScenario(dir, c.scenario, c.device);
  // The child's log is printed on any failure, since its own output is otherwise lost.
  ASSERT_EQ(run.exitStatus, 0) << run.log;

  // The counts are checked first, so that ExpectOutcomes compares matching pairs of lines.
  ASSERT_EQ(run.outcomes.size(), c.outcomes.size()) << run.log;
  testsupport::ExpectOutcomes(run.outcomes, c.outcomes, dir);
  testsupport::ExpectHeard(dir, c.heard);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AudioPlaybackTest, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) {
                           std::string name = info.param.scenario;
                           // Parameter names may contain only letters, digits and underscores, so
                           // "two-alarms" becomes "twoalarms".
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace orvitane::alert
