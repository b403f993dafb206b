#include "net/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

#include "net/internal/openssl_error_posix.h"

namespace orvitane::net {

namespace {

// The socket error the transport met last (kept out of OpenSSL's error queue).
struct Transport {
  TcpStream* tcp = nullptr;
  Error err;
};

// The socket I/O of OpenSSL goes through this BIO so that writes use send() with
// MSG_NOSIGNAL (a plain socket BIO would raise SIGPIPE on a closed peer) and so that the
// waiting, with its deadline, stays with us.
int bioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  auto* t = static_cast<Transport*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  IoStep s = t->tcp->TryWrite(data, len);
  if (s.wouldBlock) {
    BIO_set_retry_write(b);
    return 0;
  }
  if (!s.err.ok()) {
    t->err = s.err;
    return 0;
  }
  *written = s.n;
  return 1;
}

int bioRead(BIO* b, char* data, size_t len, size_t* read) {
  auto* t = static_cast<Transport*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  IoStep s = t->tcp->TryRead(data, len);
  if (s.wouldBlock) {
    BIO_set_retry_read(b);
    return 0;
  }
  if (!s.err.ok()) {
    t->err = s.err;
    return 0;
  }
  if (s.n == 0) return 0;  // end of stream
  *read = s.n;
  return 1;
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* transportMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvitane-tcp");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, bioWrite);
      BIO_meth_set_read_ex(m, bioRead);
      BIO_meth_set_ctrl(m, bioCtrl);
      BIO_meth_set_create(m, bioCreate);
    }
    return m;
  }();
  return method;
}

bool isIPAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

struct TlsStream::Impl {
  ~Impl();
  // Waits as OpenSSL asks after a call returned `ret`, or gives the call's error.
  Error waitOrFail(int ret, MonoTime deadline);

  Transport transport_;
  SSL* ssl_ = nullptr;
  bool established_ = false;
};

TlsStream::TlsStream() : impl_(std::make_unique<Impl>()) {}
TlsStream::~TlsStream() { Shutdown(); }

Result<std::unique_ptr<TlsStream>> TlsStream::Handshake(TcpStream& tcp, const std::string& host,
                                                        MonoTime deadline) {
  ERR_clear_error();
  std::unique_ptr<TlsStream> stream(new TlsStream());
  Impl* s = stream->impl_.get();
  s->transport_.tcp = &tcp;

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return OpenSslError();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Reads SSL_CERT_FILE and SSL_CERT_DIR anew; when nothing can be loaded the chain check
  // fails, which is the safe outcome.
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  s->ssl_ = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL object keeps its own reference
  if (s->ssl_ == nullptr) return OpenSslError();

  bool ip = isIPAddress(host);
  int ok = 1;
  if (ip) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl_), host.c_str());
  } else {
    SSL_set_hostflags(s->ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(s->ssl_, host.c_str());
    // SNI carries names only, never addresses.
    if (ok == 1) ok = SSL_set_tlsext_host_name(s->ssl_, host.c_str());
  }
  if (ok != 1) return OpenSslError();

  BIO* bio = BIO_new(transportMethod());
  if (bio == nullptr) return OpenSslError();
  BIO_set_data(bio, &s->transport_);
  SSL_set_bio(s->ssl_, bio, bio);
  SSL_set_connect_state(s->ssl_);

  for (;;) {
    ERR_clear_error();
    s->transport_.err = Error();
    int ret = SSL_do_handshake(s->ssl_);
    if (ret == 1) break;
    RETURN_IF_ERROR(s->waitOrFail(ret, deadline));
  }
  // The handshake fails on a bad chain or name already; this guards against a
  // configuration that let it through.
  X509* peer = SSL_get0_peer_certificate(s->ssl_);
  if (peer == nullptr || SSL_get_verify_result(s->ssl_) != X509_V_OK) {
    return Error("TLS: Zertifikat des Servers nicht überprüft");
  }
  s->established_ = true;
  return stream;
}

TlsStream::Impl::~Impl() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

void TlsStream::Shutdown() {
  Impl* s = impl_.get();
  if (!s->established_) return;
  s->established_ = false;
  // One try without waiting.
  ERR_clear_error();
  SSL_shutdown(s->ssl_);
  ERR_clear_error();
}

Error TlsStream::Impl::waitOrFail(int ret, MonoTime deadline) {
  int code = SSL_get_error(ssl_, ret);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return transport_.tcp->WaitReadable(deadline);
    case SSL_ERROR_WANT_WRITE:
      return transport_.tcp->WaitWritable(deadline);
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return Error(kErrConnectionClosed);
    default:
      break;
  }
  if (!transport_.err.ok()) {
    ERR_clear_error();
    return transport_.err;
  }
  unsigned long first = ERR_peek_error();
  if ((code == SSL_ERROR_SYSCALL && first == 0) ||
      ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    return Error(kErrConnectionClosed);
  }
  return OpenSslError(ssl_);
}

Result<size_t> TlsStream::Read(char* buf, size_t n, MonoTime deadline) {
  Impl* s = impl_.get();
  for (;;) {
    ERR_clear_error();
    s->transport_.err = Error();
    size_t got = 0;
    int ret = SSL_read_ex(s->ssl_, buf, n, &got);
    if (ret == 1) return got;
    RETURN_IF_ERROR(s->waitOrFail(ret, deadline));
  }
}

Error TlsStream::Write(std::string_view data, MonoTime deadline) {
  Impl* s = impl_.get();
  while (!data.empty()) {
    ERR_clear_error();
    s->transport_.err = Error();
    size_t put = 0;
    int ret = SSL_write_ex(s->ssl_, data.data(), data.size(), &put);
    if (ret == 1) {
      data.remove_prefix(put);
      continue;
    }
    RETURN_IF_ERROR(s->waitOrFail(ret, deadline));
  }
  return Error();
}

}  // namespace orvitane::net
