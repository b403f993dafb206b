// The rules of the sound device, checked on every system with the system calls replaced:
// the MCI command texts and the order of a playback, the synthesis of tones, and when the
// last-resort signal stands in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "support/error_matchers.h"
#include "sys/internal/sound_device.h"
#include "sys/sound_device.h"

namespace orvitane::sys {
namespace {

using testsupport::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// ---- MCI ----

TEST(SoundMciTest, DeviceTypeFollowsTheExtension) {
  struct Case {
    std::string path;
    std::string_view want;
  };
  // Only a final .mp3 extension, in any letter case, picks mpegvideo; no extension, a longer
  // suffix such as .mp3x, or a dot inside a folder name all fall back to waveaudio.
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
  for (const Case& c : cases) EXPECT_EQ(MciDeviceType(c.path), c.want) << c.path;
}

TEST(SoundMciTest, OpenCommandQuotesTheAbsolutePath) {
  // The path is quoted so that a space in it, as in "Alarm Ton", does not split the command; the
  // type comes from the extension, and open, close and play all name the same alias.
  EXPECT_EQ(MciOpenCommand("C:\\Users\\Jörg\\Alarm Ton.MP3"),
            "open \"C:\\Users\\Jörg\\Alarm Ton.MP3\" type mpegvideo alias orvitanealarm");
  EXPECT_EQ(MciOpenCommand("C:\\a\\Ton.wav"),
            "open \"C:\\a\\Ton.wav\" type waveaudio alias orvitanealarm");
  EXPECT_EQ(kMciClose, "close orvitanealarm");
  EXPECT_EQ(kMciPlay, "play orvitanealarm wait");
  // The error text carries only the MCI number it was given.
  EXPECT_EQ(MciError(263).message(), "MCI-Fehler 263");
}

TEST(SoundMciTest, CommandsAreSentAsUtf16) {
  // Each valid UTF-8 sequence becomes its UTF-16 form, the four-byte one as a surrogate pair, and
  // the trailing invalid byte becomes U+FFFD instead of failing the conversion.
  auto ok = MciCommandUtf16("play \xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x94 \xFF");  // ä € 🔔, invalid
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, u"play \u00E4\u20AC\U0001F514 \uFFFD");

  // The explicit length keeps the NUL and the x in the string; without it the literal would stop
  // at "play". An embedded NUL fails with invalid_argument.
  auto nul = MciCommandUtf16(std::string("play\0x", 6));
  ASSERT_THAT(nul, Not(IsOk()));
  EXPECT_EQ(nul.error().code(), std::errc::invalid_argument);
}

TEST(SoundMciTest, PlaybackClosesTheAliasOnEveryWayOutOnceOpened) {
  const std::string open = MciOpenCommand("C:\\Töne\\Alarm.mp3");
  const std::string close(kMciClose), play(kMciPlay);
  struct Case {
    const char* what;
    std::string failing;  // the command that fails with MCI-Fehler 277; empty: none
    std::vector<std::string> sent;
    std::string want;  // empty: success
  };
  // The leading close runs before every open, and its failure is ignored. Once open has succeeded,
  // the final close follows even when play fails. A failed open ends the sequence with no close.
  const Case cases[] = {
      {"played", "", {close, open, play, close}, ""},
      // The first close only clears what an aborted playback left; its failure is normal.
      {"nothing left open", close, {close, open, play, close}, ""},
      {"open fails", open, {close, open}, "MCI-Fehler 277"},
      {"play fails", play, {close, open, play, close}, "MCI-Fehler 277"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sent;
    // Only the first send of the failing command fails. In "nothing left open" the leading close
    // fails, but the final close, which sends the same text, succeeds.
    bool failedOnce = false;
    SoundError got = PlayThroughMci("C:\\Töne\\Alarm.mp3", [&](std::string_view command) {
      sent.emplace_back(command);
      if (command == c.failing && !failedOnce) {
        failedOnce = true;
        return MciError(277);
      }
      return Error();
    });
    EXPECT_THAT(sent, ElementsAreArray(c.sent)) << c.what;
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.cause.message();
    } else {
      // A refused command surfaces as kSystemRefused, carrying the fake's MCI error as its cause.
      EXPECT_EQ(got.fault, SoundFault::kSystemRefused) << c.what;
      EXPECT_EQ(got.cause.message(), c.want) << c.what;
    }
  }
}

// ---- tones ----

// Upward zero crossings in samples [from, to).
int upwardCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
  int n = 0;
  // A crossing is a negative sample followed by one at or above zero; starting at from + 1 keeps i
  // - 1 inside the range.
  for (size_t i = from + 1; i < to; ++i) n += s[i - 1] < 0 && s[i] >= 0;
  return n;
}

TEST(SoundTonesTest, SynthesisKeepsLengthsFrequencyAndSoftEdges) {
  const Tone tones[] = {{880, 250, 120}, {1000, 300, 0}};
  std::vector<int16_t> s = SynthesizeTones(tones);
  // Lengths in samples are duration × kToneRate / 1000: 250 ms is a quarter of kToneRate, the 120
  // ms pause 0.12 and 300 ms 0.3; the last tone's zero pause adds nothing.
  const size_t tone1 = kToneRate / 4, pause1 = kToneRate * 120 / 1000, tone2 = kToneRate * 3 / 10;
  ASSERT_EQ(s.size(), tone1 + pause1 + tone2);

  // The pause is silence; a tone sounds at the chosen level.
  for (size_t i = tone1; i < tone1 + pause1; ++i) ASSERT_EQ(s[i], 0) << i;
  auto peak = [&](size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::abs(int{s[i]}));
    return p;
  };
  // Both tones peak at 0.4 of full scale, allowing 2 for rounding.
  EXPECT_NEAR(peak(0, tone1), 0.4 * 32767, 2);
  EXPECT_NEAR(peak(tone1 + pause1, s.size()), 0.4 * 32767, 2);

  // Whole periods: 220 of 880 Hz in 250 ms, 300 of 1000 Hz in 300 ms (give or take the edges).
  EXPECT_NEAR(upwardCrossings(s, 0, tone1), 220, 1);
  EXPECT_NEAR(upwardCrossings(s, tone1 + pause1, s.size()), 300, 1);

  // The 5 ms edges rise and fall gently: no click at either end of a tone.
  const size_t fade = kToneRate / 200;
  // The first sample is exactly zero and the first tone's last sample is near zero. Within a
  // quarter fade of either edge the level stays under a fifth of the peak, and between one and two
  // fades in it exceeds 90 %.
  EXPECT_EQ(s[0], 0);
  EXPECT_LT(std::abs(int{s[tone1 - 1]}), 50);
  EXPECT_LT(peak(0, fade / 4), 0.4 * 32767 * 0.2);
  EXPECT_LT(peak(tone1 - fade / 4, tone1), 0.4 * 32767 * 0.2);
  EXPECT_GT(peak(fade, 2 * fade), 0.4 * 32767 * 0.9);
}

TEST(SoundTonesTest, VeryShortAndEmptyTones) {
  const Tone empty[] = {{440, 0, 0}};
  // A tone with zero duration and zero pause yields no samples; a 10 ms pause alone yields
  // kToneRate / 100 silent samples.
  EXPECT_TRUE(SynthesizeTones(empty).empty());
  const Tone pauseOnly[] = {{440, 0, 10}};
  EXPECT_EQ(SynthesizeTones(pauseOnly), std::vector<int16_t>(kToneRate / 100, 0));
  // Shorter than two fades: the edges meet in the middle.
  const Tone blip[] = {{440, 2, 0}};
  // 2 ms gives kToneRate / 500 samples, fewer than two 5 ms fades, so the tone never reaches full
  // level and its end is held only loosely, under 500.
  std::vector<int16_t> s = SynthesizeTones(blip);
  ASSERT_EQ(s.size(), kToneRate / 500);
  EXPECT_EQ(s.front(), 0);
  EXPECT_LT(std::abs(int{s.back()}), 500);
}

// Three equal 880 Hz, 250 ms tones; their pauses of 120, 60 and 0 ms reappear as the recorded
// sleeps.
const Tone kThree[] = {{880, 250, 120}, {880, 250, 60}, {880, 250, 0}};

TEST(SoundTonesTest, SignalsStandInForAPatternThatCannotPlay) {
  struct Case {
    const char* what;
    bool played;
    int signalsThatWork;  // the signal fails from then on
    int wantSignals;
    std::vector<uint32_t> wantSleeps;
    bool wantOk;
  };
  // After a successful playback no signal rings. Otherwise one signal stands in per tone, each
  // followed by a sleep of that tone's pause. The first signal that fails ends the run at once,
  // without its sleep, and the device error is returned.
  const Case cases[] = {
      {"played", true, 9, 0, {}, true},
      {"signals in the rhythm", false, 9, 3, {120, 60, 0}, true},
      {"no signal either", false, 0, 1, {}, false},
      {"signal gives out", false, 2, 3, {120, 60}, false},
  };
  const Error deviceErr("kein Gerät");
  for (const Case& c : cases) {
    int signals = 0;
    std::vector<uint32_t> sleeps;
    SoundError played = c.played ? SoundError{}
                                 : SoundError{SoundFault::kDeviceUnavailable, deviceErr};
    // Every attempt is counted, so the first signalsThatWork signals succeed and every later one
    // fails.
    SoundError got = SignalsForFailedTones(
        kThree, played, [&] { return ++signals <= c.signalsThatWork; },
        [&](uint32_t ms) { sleeps.push_back(ms); });
    EXPECT_EQ(signals, c.wantSignals) << c.what;
    EXPECT_EQ(sleeps, c.wantSleeps) << c.what;
    EXPECT_EQ(got.ok(), c.wantOk) << c.what;
    if (!c.wantOk) {
      // The caller hears of the device, not of the signal.
      EXPECT_EQ(got.fault, SoundFault::kDeviceUnavailable) << c.what;
      EXPECT_EQ(got.cause.message(), "kein Gerät") << c.what;
    }
  }
}

TEST(SoundTonesTest, ToneByToneTheSignalStandsInForEachFailedTone) {
  // The system category's own text for code 5, so the expectation follows the platform's wording.
  const std::string denied = std::error_code(5, std::system_category()).message();
  struct Case {
    const char* what;
    std::vector<ToneCall> calls;  // the generator's answer per tone
    bool signalWorks;
    int wantTones;
    int wantSignals;
    std::vector<uint32_t> wantSleeps;
    std::string want;  // empty: success
  };
  // The signal is called only for a tone that failed, and here only the 120 and 60 ms pauses are
  // slept. When the signal also fails, the run stops: the error is the tone's system error if it
  // gave a code, otherwise a fixed text.
  const Case cases[] = {
      {"all tones", {{true, 0}, {true, 0}, {true, 0}}, false, 3, 0, {120, 60}, ""},
      {"second by the signal", {{true, 0}, {false, 5}, {true, 0}}, true, 3, 1, {120, 60}, ""},
      {"neither, system error", {{true, 0}, {false, 5}}, false, 2, 1, {120}, denied},
      {"neither, no code", {{false, 0}}, false, 1, 1, {},
       "Windows-Signalton ist nicht verfügbar"},
  };
  for (const Case& c : cases) {
    int tones = 0, signals = 0;
    std::vector<uint32_t> sleeps;
    SoundError got = TonesOneByOne(
        kThree,
        [&](const Tone& t) {
          EXPECT_EQ(t.freq, 880u);
          EXPECT_EQ(t.durationMs, 250u);
          // at() throws if the function under test asks for more tones than the case lists.
          return c.calls.at(static_cast<size_t>(tones++));
        },
        [&] { return ++signals, c.signalWorks; }, [&](uint32_t ms) { sleeps.push_back(ms); });
    EXPECT_EQ(tones, c.wantTones) << c.what;
    EXPECT_EQ(signals, c.wantSignals) << c.what;
    EXPECT_EQ(sleeps, c.wantSleeps) << c.what;
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.cause.message();
      continue;
    }
    EXPECT_EQ(got.fault, SoundFault::kSystemRefused) << c.what;
    EXPECT_EQ(got.cause.message(), c.want) << c.what;
    // Only a tone that reported a code must leave it in the cause as a system error_code.
    if (c.calls.back().code != 0) {
      EXPECT_EQ(got.cause.code(), std::error_code(5, std::system_category())) << c.what;
    }
  }
}

// ---- the signal seam and the library texts ----

int fakeSignals = 0;
bool fakeSignal() { return ++fakeSignals, true; }

TEST(SoundSignalTest, TheSeamReplacesTheSystemsSignal) {
  // The seam returns the hook it replaces: nullptr at first, then the fake when reset. The test
  // therefore leaves the seam as it found it.
  EXPECT_EQ(SetSignalForTesting(&fakeSignal), nullptr);
  EXPECT_TRUE(RingSignal());
  EXPECT_TRUE(RingSignal());
  EXPECT_EQ(fakeSignals, 2);
  EXPECT_EQ(SetSignalForTesting(nullptr), &fakeSignal);
}

TEST(SoundLibrariesTest, Texts) {
  // Both texts embed the given names verbatim in a fixed German frame.
  EXPECT_EQ(LibraryNotLoadable("libasound.so.2", "cannot open shared object file").message(),
            "libasound.so.2 nicht ladbar: cannot open shared object file");
  EXPECT_EQ(FunctionMissing("snd_pcm_open").message(), "Funktion snd_pcm_open fehlt");
}

}  // namespace
}  // namespace orvitane::sys
