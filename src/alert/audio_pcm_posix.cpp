#include "alert/internal/audio_pcm.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "alert/internal/sound_libs_posix.h"

namespace orvitane::alert {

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

Result<std::unique_ptr<Pcm>> Pcm::Open(unsigned rate, unsigned channels) {
  auto loaded = Alsa();
  if (!loaded.ok()) return Error::Wrap("Audiogerät kann nicht geöffnet werden", loaded.error());
  const AlsaApi& alsa = **loaded;
  snd_pcm_t* raw = nullptr;
  int err = alsa.pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) return Error::Wrap("Audiogerät kann nicht geöffnet werden", alsaError(alsa, err));
  std::unique_ptr<Pcm> pcm(new Pcm(&alsa, raw, channels));
  // Soft resampling lets ALSA play any file rate on any device.
  err = alsa.pcm_set_params(raw, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                           rate, 1, kLatencyMicros);
  if (err < 0) {
    return Error::Wrap("Audiogerät kann nicht eingerichtet werden", alsaError(alsa, err));
  }
  return pcm;
}

Pcm::~Pcm() { alsa_->pcm_close(pcm_); }

Error Pcm::Write(std::span<const int16_t> samples) {
  const int16_t* p = samples.data();
  snd_pcm_uframes_t left = samples.size() / channels_;
  while (left > 0) {
    snd_pcm_sframes_t n = alsa_->pcm_writei(pcm_, p, left);
    if (n < 0) {
      // An underrun (the writer was late) or a suspend: prepare the stream again and go on.
      int err = alsa_->pcm_recover(pcm_, static_cast<int>(n), 1);
      if (err < 0) return Error::Wrap("Audiowiedergabe fehlgeschlagen", alsaError(*alsa_, err));
      continue;
    }
    p += static_cast<size_t>(n) * channels_;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
  return Error();
}

Error Pcm::Drain() {
  int err = alsa_->pcm_drain(pcm_);
  // An underrun right at the end means everything has been played already.
  if (err < 0 && err != -EPIPE) {
    return Error::Wrap("Audiowiedergabe fehlgeschlagen", alsaError(*alsa_, err));
  }
  return Error();
}

}  // namespace orvitane::alert
