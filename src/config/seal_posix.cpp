// Sealing on Linux: AES-256-GCM under a per-user key file.
#include "config/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "sys/atomic_file.h"
#include "sys/paths.h"

namespace orvitane::config {

namespace {

// Raw sealed bytes are nonce | ciphertext | tag. GCM ciphertext is as long as the plain text, so a
// 5-byte password gives 12 + 5 + 16 = 33 bytes.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a sealed value to its purpose: a value sealed for something else does not open.
constexpr std::string_view kAad = "orvitane mail password v1";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A bare file name such as "secret.key" has no parent, so "." is used as its folder.
std::string dirOf(const std::string& path) {
  std::filesystem::path parent = sys::Utf8Path(path).parent_path();
  return parent.empty() ? std::string(".") : sys::PathUtf8(parent);
}

}  // namespace

std::string_view Sealer::nativePrefix() { return kSealedPrefix; }

// Reads the key, and when asked, creates it when missing. A new key is written to a temporary file
// (0600) and committed without replacing anything. If another process committed its key first, the
// loop runs once more to read that key instead.
Result<std::string> Sealer::loadKey(bool create) const {
  if (keyPath_.empty()) return Error("kein Ort für die Schlüsseldatei bekannt");
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<std::string> key = fs_->ReadFile(keyPath_, kKeySize);
    // A file_too_large error or a short read (say 31 bytes) counts as a damaged key, not a missing
    // one, so no new key is made over it.
    const bool tooLong = !key.ok() && key.error().code() == std::errc::file_too_large;
    if (tooLong || (key.ok() && key->size() != kKeySize)) {
      return Error(fmt::format("Schlüsseldatei {} ist beschädigt", keyPath_));
    }
    if (key.ok()) return key;
    if (key.error().code() != std::errc::no_such_file_or_directory) {
      return Error::Wrap("Schlüsseldatei lesen", key.error());
    }
    // Unseal passes create=false, so opening a value never makes a key, which could not open it
    // anyway.
    if (!create) return Error(fmt::format("Schlüsseldatei {} fehlt", keyPath_));

    std::string dir = dirOf(keyPath_);
    if (Error err = fs_->MakeDirs(dir, 0700); !err.ok()) return Error::Wrap("Schlüsselverzeichnis anlegen", err);
    std::string fresh(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(kKeySize)) != 1) {
      return Error("Zufallszahlen für den Schlüssel nicht verfügbar");
    }
    auto file = sys::AtomicFile::Create(dir, kKeyTempPattern, 0600, fs_);
    if (!file.ok()) return Error::Wrap("Schlüsseldatei anlegen", file.error());
    if (Error err = file->Write(fresh); !err.ok()) return Error::Wrap("Schlüsseldatei anlegen", err);
    // Never replace a key: a process that raced us may already have sealed with its own.
    Error err = file->Commit(keyPath_, /*replace=*/false);
    if (err.ok()) return fresh;
    // Only an existing file found at the rename step means another writer won; any other failure
    // ends the attempt.
    if (err.code() != std::errc::file_exists || file->FailedStep() != sys::AtomicFile::Step::kRename) {
      return Error::Wrap("Schlüsseldatei anlegen", err);
    }
  }
  // This is reached when the rename clashed on both attempts.
  return Error(fmt::format("Schlüsseldatei {} ist nicht lesbar", keyPath_));
}

Result<std::string> Sealer::sealRaw(std::string_view plain) const {
  Result<std::string> key = loadKey(true);
  if (!key.ok()) return key.error();

  std::string raw(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  auto* ct = nonce + kNonceSize;
  // Each seal draws a fresh nonce, since the same key seals every value.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return Error("Zufallszahlen für die Verschlüsselung nicht verfügbar");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  // The chain stops at the first failing call. The additional data goes in with a null output
  // buffer, and it must come before the plain text.
  bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                        static_cast<int>(kAad.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + total, &len) == 1;
  total += len;
  // The tag is written right after the ciphertext and fills the last 16 bytes of raw.
  ok = ok && static_cast<size_t>(total) == plain.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), ct + total) == 1;
  if (!ok) return Error("Passwort kann nicht verschlüsselt werden");
  return raw;
}

Result<std::string> Sealer::unsealRaw(std::string_view raw) const {
  // Fewer than 28 bytes cannot hold nonce and tag. This is refused before the key file is read.
  if (raw.size() < kNonceSize + kTagSize) return Error(kErrUnseal);
  Result<std::string> key = loadKey(false);
  if (!key.ok()) return key.error();

  const auto* nonce = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* ct = nonce + kNonceSize;
  // Using the example above, 33 raw bytes give ctLen 5, and the tag starts at byte 17.
  size_t ctLen = raw.size() - kNonceSize - kTagSize;
  // The tag is copied because the ctrl call takes a non-const pointer, while raw is read-only.
  std::string tag(raw.substr(kNonceSize + ctLen));
  std::string plain(ctLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                        static_cast<int>(kAad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, ct, static_cast<int>(ctLen)) == 1;
  total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                 tag.data()) == 1;
  // The final step checks the tag: a wrong key or changed bytes fail here.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + total, &len) == 1;
  if (!ok) return Error(kErrUnseal);
  // The size is trimmed to the bytes the calls actually produced.
  plain.resize(static_cast<size_t>(total + len));
  return plain;
}

}  // namespace orvitane::config
