#include "sys/internal/pcm_stream_posix.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "sys/internal/sound_libs_posix.h"

namespace orvitane::sys {

namespace {

// How much sound ALSA may hold ahead of the speaker; short enough that a playback ends
// soon after its last sample.
constexpr unsigned kLatencyMicros = 100000;

// An ALSA error code (a negative errno or an ALSA-specific value) with ALSA's text.
Error alsaError(const AlsaApi& alsa, int err) {
  int code = -err;
  if (code > 0 && code < SND_ERROR_BEGIN) {
    return Error(alsa.strerror(err), std::error_code(code, std::generic_category()));
  }
  return Error(alsa.strerror(err));
}

}  // namespace

SoundError PcmStream::Open(unsigned rate, unsigned channels, std::unique_ptr<PcmStream>* out) {
  auto loaded = Alsa();
  if (!loaded.ok()) return {SoundFault::kDeviceUnavailable, loaded.error()};
  const AlsaApi& alsa = **loaded;
  snd_pcm_t* raw = nullptr;
  int err = alsa.pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) return {SoundFault::kDeviceUnavailable, alsaError(alsa, err)};
  std::unique_ptr<PcmStream> pcm(new PcmStream(&alsa, raw, channels));
  // Soft resampling lets ALSA play any file rate on any device.
  err = alsa.pcm_set_params(raw, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                           rate, 1, kLatencyMicros);
  if (err < 0) return {SoundFault::kDeviceRefused, alsaError(alsa, err)};
  *out = std::move(pcm);
  return {};
}

PcmStream::~PcmStream() { alsa_->pcm_close(pcm_); }

SoundError PcmStream::Write(std::span<const int16_t> samples) {
  const int16_t* p = samples.data();
  snd_pcm_uframes_t left = samples.size() / channels_;
  while (left > 0) {
    snd_pcm_sframes_t n = alsa_->pcm_writei(pcm_, p, left);
    if (n < 0) {
      // An underrun (the writer was late) or a suspend: prepare the stream again and go on.
      int err = alsa_->pcm_recover(pcm_, static_cast<int>(n), 1);
      if (err < 0) return {SoundFault::kPlaybackFailed, alsaError(*alsa_, err)};
      continue;
    }
    p += static_cast<size_t>(n) * channels_;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
  return {};
}

SoundError PcmStream::Drain() {
  int err = alsa_->pcm_drain(pcm_);
  // An underrun right at the end means everything has been played already.
  if (err < 0 && err != -EPIPE) return {SoundFault::kPlaybackFailed, alsaError(*alsa_, err)};
  return {};
}

}  // namespace orvitane::sys
