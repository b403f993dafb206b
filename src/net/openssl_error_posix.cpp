/*
 * Turns the thread's OpenSSL error queue and a connection's certificate verification result into
 * one error whose text starts with "TLS: ".
 */
#include "net/internal/openssl_error_posix.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <string>

namespace orvitane::net {

Error OpenSslError(const SSL* ssl) {
  // Takes the oldest queued error, then empties the queue so older entries do not show up in a
  // later report.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text;
  if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
    text = reason;
  } else if (code != 0) {
    // Used when OpenSSL has no reason text for the code.
    text = fmt::format("OpenSSL-Fehler {:#x}", code);
  } else {
    text = "unbekannter Fehler";
  }
  // A null ssl counts as verified; the verify text is appended only on a failed check.
  long verify = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
  return Error("TLS: " + text);
}

}  // namespace orvitane::net
