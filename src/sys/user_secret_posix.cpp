// Protection on Linux: AES-256-GCM under a per-user key file.
#include "sys/user_secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "sys/atomic_file.h"
#include "sys/paths.h"

namespace orvitane::sys {

namespace {

// A protected value is plain.size() + 28 bytes: a 12-byte nonce and a 16-byte tag frame the
// ciphertext, under the 32-byte AES-256 key.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key file's folder, or "." for a bare name such as "key".
std::string dirOf(const std::string& path) {
  std::filesystem::path parent = Utf8Path(path).parent_path();
  return parent.empty() ? std::string(".") : PathUtf8(parent);
}

// The key; created first when `create` is set and there is none.
Result<std::string> loadKey(const std::string& keyPath, FileSystem* fs, bool create) {
  if (keyPath.empty()) return Error("kein Ort für die Schlüsseldatei bekannt");
  // Two rounds: when another process wins the race to create the key, the second round reads that
  // key instead.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // At most kKeySize bytes are read; a larger file gives file_too_large, and it counts as
    // damaged, as does a short file.
    Result<std::string> key = fs->ReadFile(keyPath, kKeySize);
    const bool tooLong = !key.ok() && key.error().code() == std::errc::file_too_large;
    if (tooLong || (key.ok() && key->size() != kKeySize)) {
      return Error(fmt::format("Schlüsseldatei {} ist beschädigt", keyPath));
    }
    if (key.ok()) return key;
    // Only a missing file leads on to creating one; any other read error is returned.
    if (key.error().code() != std::errc::no_such_file_or_directory) {
      return Error::Wrap("Schlüsseldatei lesen", key.error());
    }
    if (!create) return Error(fmt::format("Schlüsseldatei {} fehlt", keyPath));

    std::string dir = dirOf(keyPath);
    if (Error err = fs->MakeDirs(dir, 0700); !err.ok()) return Error::Wrap("Schlüsselverzeichnis anlegen", err);
    std::string fresh(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(kKeySize)) != 1) {
      return Error("Zufallszahlen für den Schlüssel nicht verfügbar");
    }
    auto file = AtomicFile::Create(dir, kKeyTempPattern, 0600, fs);
    if (!file.ok()) return Error::Wrap("Schlüsseldatei anlegen", file.error());
    if (Error err = file->Write(fresh); !err.ok()) return Error::Wrap("Schlüsseldatei anlegen", err);
    // Never replace a key: a process that raced us may already have protected data with its own.
    Error err = file->Commit(keyPath, /*replace=*/false);
    if (err.ok()) return fresh;
    // Only a name taken at the rename, which means another process created the key first, loops
    // back; every other failure is returned.
    if (err.code() != std::errc::file_exists || file->FailedStep() != AtomicFile::Step::kRename) {
      return Error::Wrap("Schlüsseldatei anlegen", err);
    }
  }
  // Reached when the second round also found no key and again lost the rename race.
  return Error(fmt::format("Schlüsseldatei {} ist nicht lesbar", keyPath));
}

}  // namespace

UserSecret::Method UserSecret::NativeMethod() { return Method::kKeyFile; }

UserSecret::UserSecret(std::string keyPath, FileSystem* fs) : keyPath_(std::move(keyPath)), fs_(fs) {}

Result<std::string> UserSecret::Protect(std::string_view plain, std::string_view purpose) const {
  Result<std::string> key = loadKey(keyPath_, fs_, true);
  if (!key.ok()) return key.error();

  // One buffer laid out as nonce | ciphertext | tag; GCM's ciphertext is as long as the plain
  // text, so 5 plain bytes give 12 + 5 + 16 = 33.
  std::string raw(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  auto* ct = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return Error("Zufallszahlen für die Verschlüsselung nicht verfügbar");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  // The chain stops at the first failed step. Passing the purpose with a null output makes it
  // GCM's additional data, which is authenticated but not stored, so Unprotect must be given the
  // same purpose.
  bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + total, &len) == 1;
  total += len;
  // The encrypted byte count must equal the plain size; the tag is then written directly after the
  // ciphertext.
  ok = ok && static_cast<size_t>(total) == plain.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), ct + total) == 1;
  if (!ok) return Error(kErrProtect);
  return raw;
}

Result<std::string> UserSecret::Unprotect(std::string_view raw, std::string_view purpose) const {
  // Anything shorter than nonce plus tag is refused before the key is read; a 28-byte value holds
  // an empty plain text.
  if (raw.size() < kNonceSize + kTagSize) return Error(kErrUnprotect);
  Result<std::string> key = loadKey(keyPath_, fs_, false);
  if (!key.ok()) return key.error();

  const auto* nonce = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* ct = nonce + kNonceSize;
  size_t ctLen = raw.size() - kNonceSize - kTagSize;
  // The last 16 bytes are the tag, copied out for EVP_CTRL_GCM_SET_TAG.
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
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, ct, static_cast<int>(ctLen)) == 1;
  total = len;
  // The expected tag is set before the final step, which compares it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                 tag.data()) == 1;
  // The final step checks the tag: a wrong key or changed bytes fail here.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + total, &len) == 1;
  if (!ok) return Error(kErrUnprotect);
  // The plain text keeps the byte count reported by the update and final steps.
  plain.resize(static_cast<size_t>(total + len));
  return plain;
}

}  // namespace orvitane::sys
