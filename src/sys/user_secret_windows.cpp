// Protection on Windows: the system's data protection (DPAPI), bound to the current user
// account. The blob carries everything needed to open it again; no key file is used.
#include "sys/win32.h"  // first: the other system headers need it

#include <wincrypt.h>
#include <dpapi.h>

#include <utility>

#include "sys/user_secret.h"

namespace orvitane::sys {

namespace {

DATA_BLOB blobOf(std::string_view s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// Takes the system's output buffer over and frees it.
std::string takeBlob(DATA_BLOB& out) {
  std::string s(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return s;
}

}  // namespace

UserSecret::Method UserSecret::NativeMethod() { return Method::kDpapi; }

UserSecret::UserSecret(std::string keyPath, FileSystem* fs) : keyPath_(std::move(keyPath)), fs_(fs) {}

Result<std::string> UserSecret::Protect(std::string_view plain, std::string_view purpose) const {
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB entropy = blobOf(purpose);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"Orvitane", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Error::Wrap(kErrProtect, WindowsError(::GetLastError()));
  }
  return takeBlob(out);
}

Result<std::string> UserSecret::Unprotect(std::string_view data, std::string_view purpose) const {
  DATA_BLOB in = blobOf(data);
  DATA_BLOB entropy = blobOf(purpose);
  DATA_BLOB out{};
  // Another user's blob, a damaged one or one made for another purpose all fail here.
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    return Error(kErrUnprotect);
  }
  return takeBlob(out);
}

}  // namespace orvitane::sys
