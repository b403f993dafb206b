// A playback stream on ALSA's "default" device: 16-bit interleaved samples at the rate and
// channel count of the sound, converted by ALSA when the hardware needs another format.
// One object per playback; not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"

typedef struct _snd_pcm snd_pcm_t;

namespace orvitane::alert {

struct AlsaApi;

class Pcm {
 public:
  // Opens and sets up the default device; German errors for a device that cannot be opened
  // or that refuses the format.
  static Result<std::unique_ptr<Pcm>> Open(unsigned rate, unsigned channels);
  ~Pcm();
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;

  // Queues interleaved samples (a whole number of frames), blocking while the device is full.
  Error Write(std::span<const int16_t> samples);
  // Blocks until everything queued has been played.
  Error Drain();

 private:
  Pcm(const AlsaApi* alsa, snd_pcm_t* pcm, unsigned channels)
      : alsa_(alsa), pcm_(pcm), channels_(channels) {}
  const AlsaApi* alsa_;
  snd_pcm_t* pcm_;
  unsigned channels_;
};

}  // namespace orvitane::alert
