#include "net/tls_server.h"

#include "common/format.h"
#include "sys/file_system.h"

namespace orvitane::net {

namespace {

// Far more than any certificate chain or key in PEM form.
constexpr size_t kMaxPemBytes = 1 << 20;

}  // namespace

bool StartsTlsHandshake(unsigned char first) { return first == kTlsHandshakeRecord; }

bool IsEncryptedPemKey(std::string_view pem) {
  // PKCS #8 says so in its label, the older per-algorithm form in a header line.
  return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
         pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

Result<std::shared_ptr<const TlsServerConfig>> TlsServerConfig::Load(const std::string& certFile,
                                                                     const std::string& keyFile) {
  sys::FileSystem* fs = sys::DefaultFileSystem();
  Result<std::string> cert = fs->ReadFile(certFile, kMaxPemBytes);
  if (!cert.ok()) return Error::Wrap("TLS-Zertifikat kann nicht gelesen werden", cert.error());
  Result<std::string> key = fs->ReadFile(keyFile, kMaxPemBytes);
  if (!key.ok()) return Error::Wrap("TLS-Schlüssel kann nicht gelesen werden", key.error());
  if (IsEncryptedPemKey(*key)) {
    return Error(fmt::format("TLS-Schlüssel {} ist mit einem Kennwort geschützt; nötig ist ein "
                             "Schlüssel ohne Kennwort",
                             Quoted(keyFile)));
  }
  return fromPem(*cert, *key, certFile, keyFile);
}

}  // namespace orvitane::net
