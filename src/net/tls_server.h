// The server side of TLS as an engine over buffers, free of any socket: the caller feeds it
// the bytes that came from the client, takes the bytes to send back, and reads and writes the
// plaintext in between. So the HTTP server can run it over its own channels, with its own
// deadlines and its own way of cutting a connection.
//
// TLS 1.2 or later with the TLS library's default secure ciphers; no renegotiation, no
// session resumption, no client certificates. Linux uses OpenSSL.
//
// Thread-safety: a TlsServerConfig is immutable once loaded and may be shared by any number
// of sessions on any threads. A TlsServerSession belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::net {

// The client ended the stream with close_notify.
inline constexpr ErrorKind kErrClosedByClient{"Verbindung vom Client beendet"};

// The type of the TLS record that opens every TLS connection (a handshake record).
inline constexpr unsigned char kTlsHandshakeRecord = 0x16;

// Whether a connection whose first byte is `first` begins a TLS handshake; anything else
// (an HTTP method's first letter) is taken for plain text.
bool StartsTlsHandshake(unsigned char first);

// Whether a PEM text holds an encrypted private key (either PEM form), which the server has
// no password for.
bool IsEncryptedPemKey(std::string_view pem);

// The server's certificate chain and private key.
class TlsServerConfig {
 public:
  // Reads the PEM certificate chain (the server's certificate first) and the PEM private key,
  // and checks that the key belongs to the certificate. The error names the file at fault.
  static Result<std::shared_ptr<const TlsServerConfig>> Load(const std::string& certFile,
                                                             const std::string& keyFile);
  ~TlsServerConfig();
  TlsServerConfig(const TlsServerConfig&) = delete;
  TlsServerConfig& operator=(const TlsServerConfig&) = delete;

 private:
  friend class TlsServerSession;
  struct Impl;  // the platform's TLS state
  explicit TlsServerConfig(std::unique_ptr<Impl> impl);

  // Per platform: the config from the files' contents; the names are for the messages.
  static Result<std::shared_ptr<const TlsServerConfig>> fromPem(std::string_view certPem,
                                                                std::string_view keyPem,
                                                                const std::string& certFile,
                                                                const std::string& keyFile);

  std::unique_ptr<Impl> impl_;
};

// One connection's TLS. The handshake comes first: Feed what arrives, call Handshake until it
// says done, and send what TakeOutgoing gives after every call (the answers of the handshake,
// the records of Write, an alert after a failure, close_notify). A failure is final: every
// later call fails as well.
class TlsServerSession {
 public:
  // The session keeps what it needs of the config.
  static Result<std::unique_ptr<TlsServerSession>> Start(const TlsServerConfig& config);
  ~TlsServerSession();
  TlsServerSession(const TlsServerSession&) = delete;
  TlsServerSession& operator=(const TlsServerSession&) = delete;

  // Bytes received from the client, in order.
  void Feed(std::string_view cipher);
  // Advances the handshake with what was fed: true once it is complete, false while it
  // needs more bytes from the client; an error when it failed.
  Result<bool> Handshake();
  // After the handshake: decrypted bytes into `out`; 0 when more bytes from the client are
  // needed first. kErrClosedByClient once the client has ended with close_notify.
  Result<size_t> Read(std::span<char> out);
  // After the handshake: encrypts all of `plain` into records waiting in the outgoing bytes.
  Error Write(std::string_view plain);
  // Adds close_notify to the outgoing bytes; nothing is written after it. Once is enough.
  void Shutdown();

  // How many bytes wait to be sent to the client.
  size_t Outgoing() const;
  // Moves up to out.size() of the waiting bytes into `out`; how many.
  size_t TakeOutgoing(std::span<char> out);

 private:
  struct Impl;
  explicit TlsServerSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvitane::net
