/*
 * Builds the TLS test certificates with OpenSSL. MakeTestCerts makes a new P-256 key for each
 * certificate, creates two self-signed CAs through makeCA and two server certificates signed by
 * the first CA through makeServer, and writes each certificate and server key as PEM into the
 * given folder. makeCert sets the version, serial, validity window, subject and issuer names and
 * extensions, then signs with SHA-256. Most OpenSSL results go through check, so a failing step
 * throws std::runtime_error naming it, and the unique_ptr deleters free keys and certificates on
 * that path too.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_certs.h"

namespace orvitane::testsupport {

namespace {

// Deleters that let unique_ptr release OpenSSL keys and certificates, so a throw from check
// partway through frees what was already made.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The message ends with the failed step, e.g. "certificate setup failed: sign".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate setup failed: ") + what);
}

// A null result from EVP_EC_gen throws here, so callers always get a usable key.
Key newKey() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key");
  return k;
}

// Adds one X.509v3 extension written in OpenSSL's config-string form. The context names both
// issuer and subject because values such as "hash" (subject key identifier) and "keyid" (authority
// key identifier) are computed from their keys; the nodb setup leaves no config database to
// resolve references against.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  check(X509_add_ext(cert, ext, -1) == 1, value);
  // X509_add_ext appends its own copy, so the local extension is freed after adding.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when issuer is null.
Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
              const std::vector<std::pair<int, const char*>>& exts) {
  Cert c(X509_new());
  check(c != nullptr, "x509");
  // Version value 2 means X.509 v3, which the extensions require.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Valid from one hour back to two days ahead, so a checking clock slightly behind the signing
  // moment still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 2 * 86400);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A null issuer makes the certificate its own signer: issuer name equals subject name and
  // extensions refer to its own key.
  X509* signer = issuer != nullptr ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
  // The public key has to be in place before the extensions, since "hash" is computed from it.
  check(X509_set_pubkey(c.get(), key) == 1, "pubkey");
  for (const auto& [nid, value] : exts) addExt(c.get(), signer, nid, value);
  // X509_sign returns the signature length, so only a positive result counts as success.
  check(X509_sign(c.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return c;
}

void writeCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open");
  bool ok = PEM_write_X509(f, cert) == 1;
  // Closed before the result is checked, so a failed write does not keep the handle open.
  std::fclose(f);
  check(ok, "write cert");
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open");
  // No cipher and no passphrase: the key is written unencrypted so the tests can load it directly.
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "write key");
}

// Both CAs take serial 1; the server certificates from the first CA take 2 and 3, so no two
// certificates of one issuer share a serial.
Cert makeCA(EVP_PKEY* key, const char* cn) {
  return makeCert(key, cn, nullptr, nullptr, 1,
                  {{NID_basic_constraints, "critical,CA:TRUE"},
                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                   {NID_subject_key_identifier, "hash"}});
}

// A leaf for TLS servers: not a CA, keys only for signatures, server-auth purpose, the names in
// san given as OpenSSL's "DNS:...,IP:..." list, and an authority key identifier matching the CA's
// subject key identifier.
Cert makeServer(EVP_PKEY* key, X509* ca, EVP_PKEY* caKey, long serial, const char* san) {
  return makeCert(key, "Orvitane Test Server", ca, caKey, serial,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature"},
                   {NID_ext_key_usage, "serverAuth"},
                   {NID_subject_alt_name, san},
                   {NID_authority_key_identifier, "keyid"}});
}

}  // namespace

// All six paths are set before anything is made; a throw partway leaves the files written so far
// in the folder.
TestCerts MakeTestCerts(const std::string& dir) {
  TestCerts t;
  t.caFile = dir + "/ca.pem";
  t.otherCaFile = dir + "/other-ca.pem";
  t.serverCert = dir + "/server.pem";
  t.serverKey = dir + "/server.key";
  t.wrongNameCert = dir + "/wrong-name.pem";
  t.wrongNameKey = dir + "/wrong-name.key";

  Key caKey = newKey();
  Cert ca = makeCA(caKey.get(), "Orvitane Test CA");
  writeCert(t.caFile, ca.get());

  Key otherKey = newKey();
  Cert other = makeCA(otherKey.get(), "Orvitane Other CA");
  writeCert(t.otherCaFile, other.get());

  Key serverKey = newKey();
  Cert server = makeServer(serverKey.get(), ca.get(), caKey.get(), 2,
                           "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1");
  writeCert(t.serverCert, server.get());
  writeKey(t.serverKey, serverKey.get());

  Key wrongKey = newKey();
  // Same CA and chain as the good server certificate, only the alternative name differs, so a test
  // failing on it isolates host name checking.
  Cert wrong = makeServer(wrongKey.get(), ca.get(), caKey.get(), 3, "DNS:mail.example.org");
  writeCert(t.wrongNameCert, wrong.get());
  writeKey(t.wrongNameKey, wrongKey.get());
  return t;
}

}  // namespace orvitane::testsupport
