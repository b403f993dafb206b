// What only the Windows program has: the default place of the configuration under
// %APPDATA% and sound through the tone generator and MCI. Under Wine, what Wine cannot do
// is skipped with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "alert/audio.h"
#include "sys/win32.h"
#include "config/store.h"
#include "platform/testutil_platform.h"
#include "support/error_matchers.h"
#include "sys/paths.h"
#include "sys/sound_device.h"

namespace orvitane {
namespace {

using platformtest::UmlautDir;
using platformtest::UnderWine;
using testsupport::IsOk;
using ::testing::Not;
using ::testing::StartsWith;

// Sets an environment variable for the test's duration (as UTF-16, so umlauts survive).
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::string& value) : name_(name) {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
    had_ = n > 0 && n < 32768;
    if (had_) old_.assign(buf, n);
    ::SetEnvironmentVariableW(name, Wide(value).c_str());
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

TEST(WindowsPathsTest, ConfigurationLivesUnderAppData) {
  UmlautDir dir;
  std::string appData = dir.File("Benutzer Jörg\\AppData\\Roaming");
  ScopedEnv env(L"APPDATA", appData);
  auto got = sys::UserConfigDir();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, appData);

  auto store = config::Store::New("");
  ASSERT_THAT(store, IsOk()) << store.error().message();
  EXPECT_EQ(store->Path(), appData + "\\Orvitane\\config.json");
  EXPECT_TRUE(std::filesystem::is_directory(sys::Utf8Path(appData + "\\Orvitane")));
}

TEST(WindowsPathsTest, NoAppDataIsAnError) {
  ScopedEnv env(L"APPDATA", "");
  ::SetEnvironmentVariableW(L"APPDATA", nullptr);
  auto store = config::Store::New("");
  ASSERT_THAT(store, Not(IsOk()));
  EXPECT_THAT(store.error().message(), StartsWith("Konfigurationsverzeichnis: "));
}

// A second of silence as an 8 kHz, 8-bit mono WAV file.
void writeWav(const std::string& path) {
  const uint32_t samples = 8000;
  std::string w = "RIFF";
  auto u32 = [&w](uint32_t v) { for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto u16 = [&w](uint16_t v) { for (int i = 0; i < 2; ++i) w += static_cast<char>((v >> (8 * i)) & 0xff); };
  u32(36 + samples);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  w += "data";
  u32(samples);
  w.append(samples, static_cast<char>(0x80));
  std::ofstream(sys::Utf8Path(path), std::ios::binary) << w;
}

TEST(WindowsSoundTest, ToneFileAndMissingFile) {
  // The tone generator, with the default sound as the fallback.
  Error tone = alert::Test("");
  if (!tone.ok() && UnderWine()) GTEST_SKIP() << "Wine has neither Beep nor MessageBeep here: " << tone.message();
  EXPECT_THAT(tone, IsOk());

  UmlautDir dir;
  Error missing = alert::Test(dir.File("fehlt.wav"));
  ASSERT_THAT(missing, Not(IsOk()));
  EXPECT_THAT(missing.message(), StartsWith("Audiodatei nicht lesbar: " + dir.File("fehlt.wav") + ": "));

  // Under Wine the test step points ALSA's default device at this file.
  const char* capture = std::getenv("ORVITANE_SOUND_CAPTURE");
  auto captured = [capture]() -> uintmax_t {
    std::error_code ec;
    uintmax_t n = capture != nullptr ? std::filesystem::file_size(capture, ec) : 0;
    return ec ? 0 : n;
  };
  uintmax_t before = captured();
  std::string wav = dir.File("Alarm-Töne.wav");
  writeWav(wav);
  Error played = alert::Test(wav);
  if (!played.ok() && UnderWine() && capture == nullptr && played.message().starts_with("MCI-Fehler ")) {
    GTEST_SKIP() << "Wine cannot play the file through MCI without a sound device (set "
                    "ORVITANE_SOUND_CAPTURE with an ALSA file device, as the test step does): "
                 << played.message();
  }
  EXPECT_THAT(played, IsOk());
  if (capture != nullptr) {
    EXPECT_GT(captured(), before) << "nothing reached the sound device";
  }
}

// The device tells a missing file, a folder and an impossible name apart, before MCI is asked.
TEST(WindowsSoundTest, FileFaults) {
  UmlautDir dir;
  struct Case {
    std::string path;
    sys::SoundFault fault;
    std::error_code code;  // empty: none expected
  };
  const Case cases[] = {
      {dir.File("fehlt.wav"), sys::SoundFault::kFileUnreadable,
       std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())},
      {dir.File("fehlt\\Ton.wav"), sys::SoundFault::kFileUnreadable,
       std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())},
      {dir.path(), sys::SoundFault::kFileNotRegular, {}},
      {std::string("C:\\a\0b.wav", 10), sys::SoundFault::kFileUnreadable,
       std::make_error_code(std::errc::invalid_argument)},
  };
  for (const Case& c : cases) {
    sys::SoundError got = sys::PlaySoundFile(c.path);
    EXPECT_EQ(got.fault, c.fault) << c.path << ": " << got.cause.message();
    EXPECT_THAT(got.cause, Not(IsOk())) << c.path;
    if (c.code) {
      EXPECT_EQ(got.cause.code(), c.code) << c.path << ": " << got.cause.message();
    }
  }
}

}  // namespace
}  // namespace orvitane
