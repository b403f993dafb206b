// Sound on Linux: libsndfile decodes WAV and MP3, ALSA plays on the "default" device; tones
// are synthesised and played as one stream; the terminal bell is the last resort.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sys/file_system.h"
#include "sys/internal/pcm_stream_posix.h"
#include "sys/internal/sound_device.h"
#include "sys/internal/sound_libs_posix.h"
#include "sys/sound_device.h"

namespace orvitane::sys {

namespace {

constexpr size_t kReadFrames = 4096;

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

SoundError unreadable(int err) { return {SoundFault::kFileUnreadable, Error::FromErrno(err)}; }

SoundError playSamples(std::span<const int16_t> samples, unsigned rate, unsigned channels) {
  std::unique_ptr<PcmStream> pcm;
  if (SoundError err = PcmStream::Open(rate, channels, &pcm); !err.ok()) return err;
  if (SoundError err = pcm->Write(samples); !err.ok()) return err;
  return pcm->Drain();
}

}  // namespace

// The terminal of the process, not standard output, which may be a log file.
bool ringSystemSignal() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "\a", 1) == 1;
  ::close(fd);
  return ok;
}

SoundError PlaySoundFile(const std::string& path) {
  // Opened here rather than by libsndfile so that a missing file or one we may not read is
  // told apart from one we cannot decode.
  // Without blocking: opening a FIFO would wait for a writer, and every later sound with it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return unreadable(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return {SoundFault::kFileNotRegular, kErrNotRegularFile};
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return unreadable(errno);
  }
  auto loaded = Sndfile();
  if (!loaded.ok()) return {SoundFault::kFileUndecodable, loaded.error()};
  const SndfileApi& sf = **loaded;
  SF_INFO info{};
  SndfilePtr snd(sf.open_fd(fd.get(), SFM_READ, &info, SF_FALSE), SndfileCloser{&sf});
  if (snd == nullptr) return {SoundFault::kFileUndecodable, Error(sf.strerror(nullptr))};
  if (info.channels <= 0 || info.samplerate <= 0) {
    return {SoundFault::kFileUndecodable, Error(sf.strerror(snd.get()))};
  }
  const auto channels = static_cast<unsigned>(info.channels);
  std::unique_ptr<PcmStream> pcm;
  if (SoundError err = PcmStream::Open(static_cast<unsigned>(info.samplerate), channels, &pcm);
      !err.ok()) {
    return err;
  }
  std::vector<int16_t> buf(kReadFrames * channels);
  for (;;) {
    sf_count_t n = sf.readf_short(snd.get(), buf.data(), static_cast<sf_count_t>(kReadFrames));
    if (n <= 0) break;
    if (SoundError err = pcm->Write(std::span(buf.data(), static_cast<size_t>(n) * channels));
        !err.ok()) {
      return err;
    }
  }
  if (sf.error(snd.get()) != SF_ERR_NO_ERROR) {
    return {SoundFault::kFileUndecodable, Error(sf.strerror(snd.get()))};
  }
  return pcm->Drain();
}

SoundError PlayTones(std::span<const Tone> tones) {
  std::vector<int16_t> samples = SynthesizeTones(tones);
  return SignalsForFailedTones(tones, playSamples(samples, kToneRate, 1), &RingSignal,
                               [](uint32_t ms) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                               });
}

}  // namespace orvitane::sys
