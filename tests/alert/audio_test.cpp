#include "alert/audio.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "alert/internal/audio_posix.h"
#include "alert/internal/audio_mci.h"
#include "alert/testutil_audio.h"
#include "support/temp_dir.h"
#include "support/error_matchers.h"

namespace orvitane::alert {
namespace {

using testsupport::IsOk;

using ::testing::Not;

namespace fs = std::filesystem;
using testutil::Device;
using ::testing::StartsWith;

// ---- The MCI command texts (used on Windows, checked everywhere) ----

TEST(AudioMciTest, DeviceTypeFollowsTheExtension) {
  struct Case {
    std::string path;
    std::string_view want;
  };
  const Case cases[] = {
      {"C:\\Sounds\\Ton.MP3", "mpegvideo"},
      {"C:\\Sounds\\ton.mp3", "mpegvideo"},
      {"C:\\Sounds\\Ton.mP3", "mpegvideo"},
      {"C:\\Sounds\\Ton.wav", "waveaudio"},
      {"C:\\Sounds\\Ton.ogg", "waveaudio"},
      {"C:\\Sounds\\Ton", "waveaudio"},
      {"C:\\Sounds\\Ton.mp3x", "waveaudio"},
      {"C:\\Sounds.mp3\\Ton", "waveaudio"},  // the dot belongs to a folder
      {"/home/x/sounds.mp3/Ton", "waveaudio"},
      {"C:\\Sounds\\Ton.wav.mp3", "mpegvideo"},
  };
  for (const Case& c : cases) EXPECT_EQ(mciDeviceType(c.path), c.want) << c.path;
}

TEST(AudioMciTest, OpenCommandQuotesTheAbsolutePath) {
  EXPECT_EQ(mciOpenCommand("C:\\Users\\Jörg\\Alarm Ton.MP3"),
            "open \"C:\\Users\\Jörg\\Alarm Ton.MP3\" type mpegvideo alias orvitanealarm");
  EXPECT_EQ(mciOpenCommand("C:\\a\\Ton.wav"),
            "open \"C:\\a\\Ton.wav\" type waveaudio alias orvitanealarm");
  EXPECT_EQ(kMciClose, "close orvitanealarm");
  EXPECT_EQ(kMciPlay, "play orvitanealarm wait");
}

TEST(AudioMciTest, CommandsAreSentAsUtf16) {
  auto ok = mciCommandUtf16("play \xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x94 \xFF");  // ä € 🔔, invalid
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, u"play \u00E4\u20AC\U0001F514 \uFFFD");

  auto nul = mciCommandUtf16(std::string("play\0x", 6));
  ASSERT_THAT(nul, Not(IsOk()));
  EXPECT_EQ(nul.error().code(), std::errc::invalid_argument);
}

// ---- Sound scenarios: played in a child process, recorded through ALSA ----

std::string outcome(const Error& err) { return err.ok() ? "ok" : err.message(); }

std::atomic<int> bells{0};
bool bellRings() { return ++bells, true; }
bool bellFails() { return ++bells, false; }

// What each child plays; every call's outcome becomes one line for the parent to check.
using Scenario = std::function<std::vector<std::string>(const fs::path& dir)>;
const std::map<std::string, Scenario>& scenarios() {
  static const std::map<std::string, Scenario> all = {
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
         if (::mkfifo(fifo.c_str(), 0600) != 0) return std::vector<std::string>{"mkfifo failed"};
         // Today's fault: opening the FIFO waits for a writer forever, with the sound lock
         // held. A writer comes after a generous while, so that the test ends either way.
         auto first = std::async(std::launch::async, [&] { return outcome(Test(fifo.string())); });
         std::string blocked;
         if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
           blocked = "blocked";
           int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
           if (w >= 0) ::close(w);
         }
         std::vector<std::string> out{blocked.empty() ? first.get() : (first.wait(), blocked)};
         out.push_back(outcome(Test(dir.string())));
         out.push_back(outcome(Test("/dev/null")));
         out.push_back(outcome(Alarm(fifo.string())));  // the tones instead
         return out;
       }},
      {"two-alarms",
       [](const fs::path&) {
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
         SetBellForTesting(&bellRings);
         out.push_back(outcome(Test("")));
         out.push_back(outcome(Alarm("")));
         out.push_back(outcome(Test((dir / "ton.wav").string())));  // no fallback
         out.push_back("bells: " + std::to_string(bells.load()));
         SetBellForTesting(&bellFails);
         out.push_back(outcome(Test("")));
         out.push_back(outcome(Alarm((dir / "ton.wav").string())));
         out.push_back("bells: " + std::to_string(bells.load()));
         SetBellForTesting(nullptr);
         return out;
       }},
  };
  return all;
}

// The child's side: exists only in a process started with the scenario's name.
class AudioChild : public ::testing::Test {
 public:
  explicit AudioChild(std::string scenario) : scenario_(std::move(scenario)) {}
  void TestBody() override {
    auto it = scenarios().find(scenario_);
    ASSERT_NE(it, scenarios().end()) << scenario_;
    const fs::path dir = std::getenv("HOME");
    std::ofstream out(dir / "outcomes.txt");
    for (const std::string& line : it->second(dir)) out << line << '\n';
  }

 private:
  std::string scenario_;
};

[[maybe_unused]] const bool kChildRegistered = [] {
  const char* scenario = std::getenv(testutil::kScenarioEnv);
  if (scenario == nullptr) return false;
  ::testing::RegisterTest("AudioChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          [name = std::string(scenario)]() -> ::testing::Test* {
                            return new AudioChild(name);
                          });
  return true;
}();

// The parent's side: what must have been said and heard.
struct Heard {
  std::string recording;  // "<rate>-<channels>"
  int channel;
  int bursts;
  double freq;    // Hz
  double toneMs;  // length of each burst
  double gapMs;   // silence after each burst, the last one included
};

struct SoundCase {
  std::string scenario;
  Device device;
  // "{dir}" stands for the scenario's folder; a trailing "*" matches any rest.
  std::vector<std::string> outcomes;
  std::vector<Heard> heard;  // nothing else may have been played
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.scenario; }

const char* const kNoDevice = "Audiogerät kann nicht geöffnet werden: *";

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
  void SetUp() override {
    const fs::path d = dir_.path();
    ASSERT_NO_FATAL_FAILURE(testutil::WriteToneFile(d / "ton.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                    22050, {440, 660}, 300, 100));
    ASSERT_NO_FATAL_FAILURE(testutil::WriteToneFile(
        d / "Ton.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, {523}, 400, 100));
    std::ofstream(d / "kaputt.wav") << "keine Audiodaten, nur Text\n";
  }

  testsupport::TempDir dir_;
};

TEST_P(AudioPlaybackTest, PlaysWhatItShould) {
  const SoundCase& c = GetParam();
  const fs::path dir = dir_.path();
  testutil::ChildRun run = testutil::RunSoundScenario(dir, c.scenario, c.device);
  ASSERT_EQ(run.exitStatus, 0) << run.log;

  ASSERT_EQ(run.outcomes.size(), c.outcomes.size()) << run.log;
  for (size_t i = 0; i < c.outcomes.size(); ++i) {
    std::string want = c.outcomes[i];
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.string());
    if (want.ends_with('*')) {
      EXPECT_THAT(run.outcomes[i], StartsWith(want.substr(0, want.size() - 1))) << "call " << i;
    } else {
      EXPECT_EQ(run.outcomes[i], want) << "call " << i;
    }
  }

  std::vector<std::string> wantRecordings;
  for (const Heard& h : c.heard) wantRecordings.push_back(h.recording);
  std::sort(wantRecordings.begin(), wantRecordings.end());
  wantRecordings.erase(std::unique(wantRecordings.begin(), wantRecordings.end()),
                       wantRecordings.end());
  ASSERT_EQ(testutil::Recordings(dir), wantRecordings);

  for (const Heard& h : c.heard) {
    SCOPED_TRACE(h.recording + " channel " + std::to_string(h.channel));
    const int rate = std::stoi(h.recording);
    const int channels = std::stoi(h.recording.substr(h.recording.find('-') + 1));
    std::vector<int16_t> samples = testutil::ReadChannel(dir, rate, channels, h.channel);
    std::vector<testutil::Burst> bursts = testutil::FindBursts(samples, rate);
    ASSERT_EQ(static_cast<int>(bursts.size()), h.bursts);
    const double totalMs = 1000.0 * static_cast<double>(samples.size()) / rate;
    for (size_t i = 0; i < bursts.size(); ++i) {
      SCOPED_TRACE("burst " + std::to_string(i));
      const testutil::Burst& b = bursts[i];
      const double nextMs = i + 1 < bursts.size() ? bursts[i + 1].startMs : totalMs;
      // Bounds of a few 5 ms analysis windows; the frequency within 1 %.
      EXPECT_NEAR(b.endMs - b.startMs, h.toneMs, 15);
      EXPECT_NEAR(nextMs - b.endMs, h.gapMs, 15);
      EXPECT_NEAR(b.freq, h.freq, h.freq * 0.01);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AudioPlaybackTest, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) {
                           std::string name = info.param.scenario;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace orvitane::alert
