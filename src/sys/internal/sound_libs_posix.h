// The sound libraries, opened at the first sound instead of at the start of the program:
// ALSA, and libsndfile with the decoders it pulls in, take about 1 MB of memory that a
// master which never sounds does not need. Safe from any thread; each library is opened
// once and kept to the end.
#pragma once

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include "common/error.h"

namespace orvitane::sys {

struct SndfileApi {
  decltype(&::sf_open_fd) open_fd;
  decltype(&::sf_close) close;
  decltype(&::sf_readf_short) readf_short;
  decltype(&::sf_error) error;
  decltype(&::sf_strerror) strerror;
};

struct AlsaApi {
  decltype(&::snd_pcm_open) pcm_open;
  decltype(&::snd_pcm_set_params) pcm_set_params;
  decltype(&::snd_pcm_close) pcm_close;
  decltype(&::snd_pcm_writei) pcm_writei;
  decltype(&::snd_pcm_recover) pcm_recover;
  decltype(&::snd_pcm_drain) pcm_drain;
  decltype(&::snd_strerror) strerror;
};

// The library's functions, or why it could not be opened (the same answer every time).
Result<const SndfileApi*> Sndfile();
Result<const AlsaApi*> Alsa();

}  // namespace orvitane::sys
