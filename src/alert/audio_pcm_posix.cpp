#include "alert/internal/audio_pcm.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace orvitane::alert {

namespace {

// How much sound ALSA may hold ahead of the speaker; short enough that a playback ends
// soon after its last sample.
constexpr unsigned kLatencyMicros = 100000;

// An ALSA error code (a negative errno or an ALSA-specific value) with ALSA's text.
Error alsaError(int err) {
  int code = -err;
  if (code > 0 && code < SND_ERROR_BEGIN) {
    return Error(snd_strerror(err), std::error_code(code, std::generic_category()));
  }
  return Error(snd_strerror(err));
}

}  // namespace

Result<std::unique_ptr<Pcm>> Pcm::Open(unsigned rate, unsigned channels) {
  snd_pcm_t* raw = nullptr;
  int err = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) return Error::Wrap("Audiogerät kann nicht geöffnet werden", alsaError(err));
  std::unique_ptr<Pcm> pcm(new Pcm(raw, channels));
  // Soft resampling lets ALSA play any file rate on any device.
  err = snd_pcm_set_params(raw, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                           rate, 1, kLatencyMicros);
  if (err < 0) return Error::Wrap("Audiogerät kann nicht eingerichtet werden", alsaError(err));
  return pcm;
}

Pcm::~Pcm() { snd_pcm_close(pcm_); }

Error Pcm::Write(std::span<const int16_t> samples) {
  const int16_t* p = samples.data();
  snd_pcm_uframes_t left = samples.size() / channels_;
  while (left > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
    if (n < 0) {
      // An underrun (the writer was late) or a suspend: prepare the stream again and go on.
      int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (err < 0) return Error::Wrap("Audiowiedergabe fehlgeschlagen", alsaError(err));
      continue;
    }
    p += static_cast<size_t>(n) * channels_;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
  return Error();
}

Error Pcm::Drain() {
  int err = snd_pcm_drain(pcm_);
  // An underrun right at the end means everything has been played already.
  if (err < 0 && err != -EPIPE) return Error::Wrap("Audiowiedergabe fehlgeschlagen", alsaError(err));
  return Error();
}

}  // namespace orvitane::alert
