// Windows tests only: the throwaway CA of the test step added to the current user's trusted
// roots, so that SChannel accepts the loopback servers it signed.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "sys/paths.h"
#include "sys/win32.h"

#include <wincrypt.h>

namespace orvitane::testsupport {

// Adds the CA (DER) at derPath; false when the store refuses it.
inline bool TrustTestCa(const std::string& derPath) {
  std::ifstream in(sys::Utf8Path(derPath), std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT");
  if (root == nullptr) return false;
  BOOL ok = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                               reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(root, 0);
  return ok != FALSE;
}

}  // namespace orvitane::testsupport
