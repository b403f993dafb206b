// The TLS server engine over OpenSSL: an SSL object between two memory BIOs, one holding what
// the client sent, the other what goes back to it.
#include "net/tls_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "common/format.h"
#include "net/internal/openssl_error_posix.h"

namespace orvitane::net {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Keys with a password are refused before OpenSSL sees them; this keeps OpenSSL from asking
// for one on the terminal all the same.
int noPassword(char*, int, int, void*) { return -1; }

Bio memoryOf(std::string_view text) {
  int n = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  return Bio(BIO_new_mem_buf(text.data(), n));
}

// The certificates of a PEM text in their order; other PEM blocks are skipped. Empty when
// there is none or one of them is damaged.
std::vector<Cert> readChain(std::string_view pem) {
  std::vector<Cert> chain;
  Bio bio = memoryOf(pem);
  if (bio == nullptr) return chain;
  for (;;) {
    Cert c(PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr));
    if (c == nullptr) break;
    chain.push_back(std::move(c));
  }
  // The search for one more ends with "no start line"; anything else is a damaged block.
  unsigned long last = ERR_peek_last_error();
  if (!chain.empty() && ERR_GET_LIB(last) == ERR_LIB_PEM &&
      ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  } else {
    chain.clear();
  }
  return chain;
}

Key readKey(std::string_view pem) {
  Bio bio = memoryOf(pem);
  if (bio == nullptr) return nullptr;
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
}

}  // namespace

struct TlsServerConfig::Impl {
  ~Impl() { SSL_CTX_free(ctx); }
  SSL_CTX* ctx = nullptr;
};

TlsServerConfig::TlsServerConfig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsServerConfig::~TlsServerConfig() = default;

Result<std::shared_ptr<const TlsServerConfig>> TlsServerConfig::fromPem(
    std::string_view certPem, std::string_view keyPem, const std::string& certFile,
    const std::string& keyFile) {
  ERR_clear_error();
  std::vector<Cert> chain = readChain(certPem);
  if (chain.empty()) {
    ERR_clear_error();
    return Error(fmt::format("TLS-Zertifikat {} enthält kein gültiges Zertifikat im PEM-Format",
                             Quoted(certFile)));
  }
  Key key = readKey(keyPem);
  if (key == nullptr) {
    ERR_clear_error();
    return Error(fmt::format(
        "TLS-Schlüssel {} enthält keinen gültigen privaten Schlüssel im PEM-Format",
        Quoted(keyFile)));
  }
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return Error(fmt::format("TLS-Schlüssel {} gehört nicht zum Zertifikat {}", Quoted(keyFile),
                             Quoted(certFile)));
  }

  auto impl = std::make_unique<Impl>();
  impl->ctx = SSL_CTX_new(TLS_server_method());
  if (impl->ctx == nullptr) return OpenSslError();
  SSL_CTX* ctx = impl->ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Every connection makes a full handshake: no tickets, no session cache, nothing to keep
  // or to rotate.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // Idle keep-alive connections give their record buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // Fails for a certificate the library's security level refuses (a key too short, a weak
  // signature).
  bool used = SSL_CTX_use_certificate(ctx, chain.front().get()) == 1;
  for (size_t i = 1; used && i < chain.size(); ++i) {
    used = SSL_CTX_add1_chain_cert(ctx, chain[i].get()) == 1;
  }
  if (!used) {
    return Error::Wrap(
        fmt::format("TLS-Zertifikat {} kann nicht verwendet werden", Quoted(certFile)),
        OpenSslError());
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    return Error::Wrap(
        fmt::format("TLS-Schlüssel {} kann nicht verwendet werden", Quoted(keyFile)),
        OpenSslError());
  }
  return std::shared_ptr<const TlsServerConfig>(new TlsServerConfig(std::move(impl)));
}

struct TlsServerSession::Impl {
  ~Impl() { SSL_free(ssl); }  // and both BIOs with it

  Error fail(Error err) {
    failed = std::move(err);
    return failed;
  }

  SSL* ssl = nullptr;
  BIO* in = nullptr;   // from the client, not yet taken by OpenSSL
  BIO* out = nullptr;  // for the client, not yet taken by the caller
  Error failed;        // the failure that ended the session
  bool closed = false;
};

TlsServerSession::TlsServerSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsServerSession::~TlsServerSession() = default;

Result<std::unique_ptr<TlsServerSession>> TlsServerSession::Start(const TlsServerConfig& config) {
  ERR_clear_error();
  auto s = std::make_unique<Impl>();
  s->ssl = SSL_new(config.impl_->ctx);  // holds a reference to the context
  if (s->ssl == nullptr) return OpenSslError();
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return OpenSslError();
  }
  // An empty input asks for more instead of ending the stream.
  BIO_set_mem_eof_return(in, -1);
  SSL_set_bio(s->ssl, in, out);
  s->in = in;
  s->out = out;
  SSL_set_accept_state(s->ssl);
  return std::unique_ptr<TlsServerSession>(new TlsServerSession(std::move(s)));
}

void TlsServerSession::Feed(std::string_view cipher) {
  Impl* s = impl_.get();
  if (!s->failed.ok() || cipher.empty()) return;
  size_t put = 0;
  if (BIO_write_ex(s->in, cipher.data(), cipher.size(), &put) != 1 || put != cipher.size()) {
    s->failed = OpenSslError();
  }
}

Result<bool> TlsServerSession::Handshake() {
  Impl* s = impl_.get();
  if (!s->failed.ok()) return s->failed;
  ERR_clear_error();
  int ret = SSL_do_handshake(s->ssl);
  if (ret == 1) return true;
  if (SSL_get_error(s->ssl, ret) == SSL_ERROR_WANT_READ) return false;
  return s->fail(OpenSslError(s->ssl));
}

Result<size_t> TlsServerSession::Read(std::span<char> out) {
  Impl* s = impl_.get();
  if (!s->failed.ok()) return s->failed;
  if (s->closed) return kErrClosedByClient;
  if (out.empty()) return size_t{0};
  ERR_clear_error();
  size_t got = 0;
  int ret = SSL_read_ex(s->ssl, out.data(), out.size(), &got);
  if (ret == 1) return got;
  switch (SSL_get_error(s->ssl, ret)) {
    case SSL_ERROR_WANT_READ:
      return size_t{0};
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      s->closed = true;
      return kErrClosedByClient;
    default:
      return s->fail(OpenSslError(s->ssl));
  }
}

Error TlsServerSession::Write(std::string_view plain) {
  Impl* s = impl_.get();
  if (!s->failed.ok()) return s->failed;
  while (!plain.empty()) {
    ERR_clear_error();
    size_t put = 0;
    if (SSL_write_ex(s->ssl, plain.data(), plain.size(), &put) != 1) {
      return s->fail(OpenSslError(s->ssl));
    }
    plain.remove_prefix(put);
  }
  return Error();
}

void TlsServerSession::Shutdown() {
  Impl* s = impl_.get();
  // Before the handshake has ended there is no session to close.
  if (!s->failed.ok() || !SSL_is_init_finished(s->ssl)) return;
  if ((SSL_get_shutdown(s->ssl) & SSL_SENT_SHUTDOWN) != 0) return;
  ERR_clear_error();
  SSL_shutdown(s->ssl);
  ERR_clear_error();
}

size_t TlsServerSession::Outgoing() const { return BIO_ctrl_pending(impl_->out); }

size_t TlsServerSession::TakeOutgoing(std::span<char> out) {
  size_t got = 0;
  if (out.empty() || BIO_read_ex(impl_->out, out.data(), out.size(), &got) != 1) return 0;
  return got;
}

}  // namespace orvitane::net
