// Sound on Linux: libsndfile decodes WAV and MP3, ALSA plays on the "default" device (which
// desktops route to PipeWire or PulseAudio); tones are synthesised; the terminal bell is the
// last resort.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "alert/internal/audio_internal.h"
#include "alert/internal/audio_posix.h"
#include "alert/internal/audio_pcm.h"
#include "alert/internal/sound_libs_posix.h"

namespace orvitane::alert {

namespace {

constexpr unsigned kToneRate = 48000;
constexpr double kToneAmplitude = 0.4 * 32767;
// Raised-cosine edges keep the tones from clicking without changing their length.
constexpr double kFadeSeconds = 0.005;
constexpr size_t kReadFrames = 4096;

// The terminal of the process, not standard output, which may be a log file.
bool terminalBell() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "\a", 1) == 1;
  ::close(fd);
  return ok;
}

std::atomic<BellFunc> bellFunc{&terminalBell};

std::error_code errnoCode(int err) { return std::error_code(err, std::generic_category()); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct SndfileCloser {
  const SndfileApi* sf;
  void operator()(SNDFILE* f) const { sf->close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// The samples of a tone pattern, mono at kToneRate, pauses as silence so that the pattern
// keeps its rhythm in one stream.
std::vector<int16_t> synthesize(std::span<const Tone> tones) {
  std::vector<int16_t> out;
  for (const Tone& t : tones) {
    size_t n = static_cast<size_t>(kToneRate) * t.durationMs / 1000;
    size_t fade = std::min(static_cast<size_t>(kFadeSeconds * kToneRate), n / 2);
    for (size_t i = 0; i < n; ++i) {
      double gain = 1.0;
      size_t edge = std::min(i, n - 1 - i);
      if (edge < fade) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
      double phase = 2 * std::numbers::pi * t.freq * static_cast<double>(i) / kToneRate;
      out.push_back(static_cast<int16_t>(std::lround(kToneAmplitude * gain * std::sin(phase))));
    }
    out.resize(out.size() + static_cast<size_t>(kToneRate) * t.pauseMs / 1000, 0);
  }
  return out;
}

Error playSamples(std::span<const int16_t> samples, unsigned rate, unsigned channels) {
  ASSIGN_OR_RETURN(auto pcm, Pcm::Open(rate, channels));
  RETURN_IF_ERROR(pcm->Write(samples));
  return pcm->Drain();
}

}  // namespace

BellFunc SetBellForTesting(BellFunc bell) {
  return bellFunc.exchange(bell != nullptr ? bell : &terminalBell);
}

Error playFileLocked(const std::string& file) {
  auto abs = absoluteAudioPath(file);
  if (!abs.ok()) return abs.error();
  // Opened here rather than by libsndfile so that a missing file or one we may not read is
  // told apart from one we cannot decode.
  // Without blocking: opening a FIFO would wait for a writer, with the sound lock held.
  FileDescriptor fd(::open(abs->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return unreadableAudioFile(*abs, errnoCode(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadableAudioFile(*abs, errnoCode(errno));
  if (!S_ISREG(st.st_mode)) return irregularAudioFile(*abs);
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return unreadableAudioFile(*abs, errnoCode(errno));
  }
  auto loaded = Sndfile();
  if (!loaded.ok()) return Error::Wrap("Audiodatei kann nicht dekodiert werden", loaded.error());
  const SndfileApi& sf = **loaded;
  SF_INFO info{};
  SndfilePtr snd(sf.open_fd(fd.get(), SFM_READ, &info, SF_FALSE), SndfileCloser{&sf});
  if (snd == nullptr) {
    return Error::Wrap("Audiodatei kann nicht dekodiert werden", Error(sf.strerror(nullptr)));
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    return Error::Wrap("Audiodatei kann nicht dekodiert werden", Error(sf.strerror(snd.get())));
  }
  const auto channels = static_cast<unsigned>(info.channels);
  auto pcm = Pcm::Open(static_cast<unsigned>(info.samplerate), channels);
  if (!pcm.ok()) return pcm.error();
  std::vector<int16_t> buf(kReadFrames * channels);
  for (;;) {
    sf_count_t n = sf.readf_short(snd.get(), buf.data(), static_cast<sf_count_t>(kReadFrames));
    if (n <= 0) break;
    if (Error err = (*pcm)->Write(std::span(buf.data(), static_cast<size_t>(n) * channels)); !err.ok()) {
      return err;
    }
  }
  if (sf.error(snd.get()) != SF_ERR_NO_ERROR) {
    return Error::Wrap("Audiodatei kann nicht dekodiert werden", Error(sf.strerror(snd.get())));
  }
  return (*pcm)->Drain();
}

Error playTonesLocked(std::span<const Tone> tones) {
  std::vector<int16_t> samples = synthesize(tones);
  Error err = playSamples(samples, kToneRate, 1);
  if (err.ok()) return err;
  // No device: a bell per tone in the pattern's rhythm; only when that fails too does the
  // caller hear of the device's error.
  for (const Tone& t : tones) {
    if (!bellFunc.load()()) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(t.pauseMs));
  }
  return Error();
}

}  // namespace orvitane::alert
