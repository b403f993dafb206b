// A playback stream on ALSA's "default" device: 16-bit interleaved samples at the rate and
// channel count of the sound, converted by ALSA when the hardware needs another format.
// One object per playback; not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sys/sound_device.h"

typedef struct _snd_pcm snd_pcm_t;

namespace orvitane::sys {

struct AlsaApi;

class PcmStream {
 public:
  // Opens and sets up the default device into *out: kDeviceUnavailable when it (or ALSA)
  // cannot be opened, kDeviceRefused when it refuses the format.
  static SoundError Open(unsigned rate, unsigned channels, std::unique_ptr<PcmStream>* out);
  ~PcmStream();
  PcmStream(const PcmStream&) = delete;
  PcmStream& operator=(const PcmStream&) = delete;

  // Queues interleaved samples (a whole number of frames), blocking while the device is full.
  SoundError Write(std::span<const int16_t> samples);
  // Blocks until everything queued has been played.
  SoundError Drain();

 private:
  PcmStream(const AlsaApi* alsa, snd_pcm_t* pcm, unsigned channels)
      : alsa_(alsa), pcm_(pcm), channels_(channels) {}
  const AlsaApi* alsa_;
  snd_pcm_t* pcm_;
  unsigned channels_;
};

}  // namespace orvitane::sys
