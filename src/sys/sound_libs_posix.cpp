/*
 * Loads libsndfile and ALSA with dlopen on the first request and binds the functions the sound
 * code calls into a table. Each library is loaded once, inside a function-local static, so every
 * later call returns the same table or the same stored error. The library handle is never closed,
 * which keeps the bound pointers valid.
 */
#include "sys/internal/sound_libs_posix.h"

#include <dlfcn.h>

#include "sys/internal/sound_device.h"

namespace orvitane::sys {

namespace {

template <typename Api>
struct Loaded {
  Api api{};
  Error err;
};

// Looks up one function; the first failure is kept.
template <typename Fn>
void bind(void* lib, const char* name, Fn* out, Error* err) {
  // After the first failure, every later bind is skipped, so the error names the first missing
  // function.
  if (!err->ok()) return;
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) {
    *err = FunctionMissing(name);
    return;
  }
  *out = reinterpret_cast<Fn>(sym);
}

void* open(const char* soname, Error* err) {
  // RTLD_NOW resolves all symbols at once, so a library with unresolvable symbols fails here
  // rather than at a later call.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    *err = LibraryNotLoadable(soname, why != nullptr ? why : "?");
  }
  return lib;
}

}  // namespace

Result<const SndfileApi*> Sndfile() {
  static const Loaded<SndfileApi> loaded = [] {
    Loaded<SndfileApi> l;
    void* lib = open("libsndfile.so.1", &l.err);
    if (lib == nullptr) return l;
    bind(lib, "sf_open_fd", &l.api.open_fd, &l.err);
    bind(lib, "sf_close", &l.api.close, &l.err);
    bind(lib, "sf_readf_short", &l.api.readf_short, &l.err);
    bind(lib, "sf_error", &l.api.error, &l.err);
    bind(lib, "sf_strerror", &l.api.strerror, &l.err);
    return l;
  }();
  if (!loaded.err.ok()) return loaded.err;
  return &loaded.api;
}

Result<const AlsaApi*> Alsa() {
  static const Loaded<AlsaApi> loaded = [] {
    Loaded<AlsaApi> l;
    void* lib = open("libasound.so.2", &l.err);
    if (lib == nullptr) return l;
    bind(lib, "snd_pcm_open", &l.api.pcm_open, &l.err);
    bind(lib, "snd_pcm_set_params", &l.api.pcm_set_params, &l.err);
    bind(lib, "snd_pcm_close", &l.api.pcm_close, &l.err);
    bind(lib, "snd_pcm_writei", &l.api.pcm_writei, &l.err);
    bind(lib, "snd_pcm_recover", &l.api.pcm_recover, &l.err);
    bind(lib, "snd_pcm_drain", &l.api.pcm_drain, &l.err);
    bind(lib, "snd_strerror", &l.api.strerror, &l.err);
    return l;
  }();
  if (!loaded.err.ok()) return loaded.err;
  return &loaded.api;
}

}  // namespace orvitane::sys
