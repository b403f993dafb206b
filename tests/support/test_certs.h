// Throwaway certificates for the TLS tests (Linux, made with OpenSSL): a test CA, an
// unrelated CA and two server certificates signed by the first. Made once per test run
// into a folder of the test's own; the files are PEM.
#pragma once

#include <string>

namespace orvitane::testsupport {

struct TestCerts {
  std::string caFile;       // the CA that signed both server certificates
  std::string otherCaFile;  // an unrelated CA: trusting only it leaves the server untrusted
  std::string serverCert;   // for localhost, 127.0.0.1, 127.0.0.2 and ::1
  std::string serverKey;
  std::string wrongNameCert;  // valid chain, but only for mail.example.org
  std::string wrongNameKey;
};
// Throws std::runtime_error when OpenSSL fails.
TestCerts MakeTestCerts(const std::string& dir);

}  // namespace orvitane::testsupport
