// TLS on Windows through SChannel (SSPI). The handshake and the records go over our own
// non-blocking TcpStream, so that every wait keeps its deadline. The server's certificate
// is checked by us after the handshake (manual validation): the chain against the Windows
// trusted roots and the host name, with the system's SSL policy. Only TLS 1.2 and later are
// accepted.
#define SECURITY_WIN32
#include "sys/win32.h"

#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "net/tls_stream.h"

namespace orvitane::net {

namespace {

constexpr DWORD kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr size_t kReadChunk = 16 * 1024;

Error tlsError(SECURITY_STATUS status) {
  return Error::Wrap("TLS", WindowsError(static_cast<unsigned long>(status)));
}

// A buffer that SSPI allocated for us.
struct ContextBuffer {
  SecBuffer buf{0, SECBUFFER_TOKEN, nullptr};
  ~ContextBuffer() {
    if (buf.pvBuffer != nullptr) ::FreeContextBuffer(buf.pvBuffer);
  }
};

}  // namespace

struct TlsStream::Impl {
  ~Impl() {
    if (haveContext) ::DeleteSecurityContext(&ctx);
    if (haveCred) ::FreeCredentialsHandle(&cred);
  }

  Error sendAll(const char* data, size_t n, MonoTime deadline) {
    while (n > 0) {
      IoStep s = tcp->TryWrite(data, n);
      if (!s.err.ok()) return s.err;
      if (s.wouldBlock) {
        RETURN_IF_ERROR(tcp->WaitWritable(deadline));
        continue;
      }
      data += s.n;
      n -= s.n;
    }
    return Error();
  }

  // Appends what the connection has to `incoming`, waiting for at least one byte.
  Error readMore(MonoTime deadline) {
    char buf[kReadChunk];
    for (;;) {
      IoStep s = tcp->TryRead(buf, sizeof buf);
      if (!s.err.ok()) return s.err;
      if (s.wouldBlock) {
        RETURN_IF_ERROR(tcp->WaitReadable(deadline));
        continue;
      }
      if (s.n == 0) return Error(kErrConnectionClosed);
      incoming.insert(incoming.end(), buf, buf + s.n);
      return Error();
    }
  }

  // Runs the handshake messages until the context is complete; `initial` when nothing has
  // been sent yet.
  Error handshake(bool initial, MonoTime deadline) {
    std::wstring* target = &host;
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    if (initial) {
      ContextBuffer out;
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out.buf};
      DWORD attrs = 0;
      status = ::InitializeSecurityContextW(&cred, nullptr, target->data(), kRequest, 0, 0, nullptr,
                                            0, &ctx, &outDesc, &attrs, nullptr);
      if (status != SEC_I_CONTINUE_NEEDED) return tlsError(status);
      haveContext = true;
      RETURN_IF_ERROR(sendAll(static_cast<const char*>(out.buf.pvBuffer), out.buf.cbBuffer, deadline));
    }
    bool needData = incoming.empty();
    for (;;) {
      if (needData) RETURN_IF_ERROR(readMore(deadline));
      SecBuffer in[2] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      ContextBuffer out;
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out.buf};
      DWORD attrs = 0;
      status = ::InitializeSecurityContextW(&cred, &ctx, target->data(), kRequest, 0, 0, &inDesc, 0,
                                            nullptr, &outDesc, &attrs, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needData = true;
        continue;
      }
      // Also an alert that tells the server why we give up.
      if (out.buf.cbBuffer > 0 && out.buf.pvBuffer != nullptr) {
        Error err = sendAll(static_cast<const char*>(out.buf.pvBuffer), out.buf.cbBuffer, deadline);
        if (!err.ok() && !FAILED(status)) return err;
      }
      if (FAILED(status)) return tlsError(status);
      // Bytes after the handshake message belong to the next one (or to the records).
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
        incoming.erase(incoming.begin(), incoming.end() - in[1].cbBuffer);
      } else {
        incoming.clear();
      }
      if (status == SEC_E_OK) return Error();
      needData = incoming.empty();
    }
  }

  Error verify() {
    SecPkgContext_ConnectionInfo info{};
    if (SECURITY_STATUS st = ::QueryContextAttributesW(&ctx, SECPKG_ATTR_CONNECTION_INFO, &info);
        st != SEC_E_OK) {
      return tlsError(st);
    }
    constexpr DWORD kOld = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                           SP_PROT_TLS1_1_CLIENT;
    if ((info.dwProtocol & kOld) != 0) {
      return Error("TLS: der Server bietet nur eine Protokollversion älter als TLS 1.2");
    }
    PCCERT_CONTEXT cert = nullptr;
    if (SECURITY_STATUS st = ::QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
        st != SEC_E_OK || cert == nullptr) {
      return Error("TLS: Zertifikat des Servers nicht überprüft");
    }
    // The chain up to a trusted root, with the certificates the server sent as helpers.
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL built = ::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0,
                                           nullptr, &chain);
    DWORD buildErr = ::GetLastError();
    ::CertFreeCertificateContext(cert);
    if (!built || chain == nullptr) return Error::Wrap("TLS", WindowsError(buildErr));
    // The system's SSL policy: trusted root, validity, usage, and the host name.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = host.data();
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policy{};
    policy.cbSize = sizeof policy;
    BOOL checked = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policy);
    ::CertFreeCertificateChain(chain);
    if (!checked) return Error::Wrap("TLS", WindowsError(::GetLastError()));
    if (policy.dwError != 0) return Error::Wrap("TLS", WindowsError(policy.dwError));
    return Error();
  }

  // One try, without waiting.
  void sendCloseNotify() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
    if (::ApplyControlToken(&ctx, &tokenDesc) != SEC_E_OK) return;
    ContextBuffer out;
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out.buf};
    DWORD attrs = 0;
    SECURITY_STATUS st = ::InitializeSecurityContextW(&cred, &ctx, host.data(), kRequest, 0, 0,
                                                      nullptr, 0, nullptr, &outDesc, &attrs, nullptr);
    if (FAILED(st) || out.buf.pvBuffer == nullptr) return;
    (void)tcp->TryWrite(static_cast<const char*>(out.buf.pvBuffer), out.buf.cbBuffer);
  }

  TcpStream* tcp = nullptr;
  std::wstring host;
  CredHandle cred{};
  CtxtHandle ctx{};
  bool haveCred = false;
  bool haveContext = false;
  bool established = false;
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> incoming;  // received, not yet decrypted
  std::string plain;           // decrypted, not yet read
  size_t plainPos = 0;
};

TlsStream::TlsStream() : impl_(std::make_unique<Impl>()) {}
TlsStream::~TlsStream() { Shutdown(); }

void TlsStream::Shutdown() {
  Impl* s = impl_.get();
  if (!s->established) return;
  s->established = false;
  s->sendCloseNotify();
}

Result<std::unique_ptr<TlsStream>> TlsStream::Handshake(TcpStream& tcp, const std::string& host,
                                                        MonoTime deadline) {
  std::unique_ptr<TlsStream> stream(new TlsStream());
  Impl* s = stream->impl_.get();
  s->tcp = &tcp;
  s->host = Wide(host);

  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // The versions the system allows (TLS 1.3 where it has it); older ones are refused after
  // the handshake. No client certificate; the server's is checked by verify().
  cred.grbitEnabledProtocols = 0;
  cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION | SCH_USE_STRONG_CRYPTO;
  TimeStamp expiry{};
  SECURITY_STATUS st = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                   SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr,
                                                   nullptr, &s->cred, &expiry);
  if (st != SEC_E_OK) return tlsError(st);
  s->haveCred = true;

  RETURN_IF_ERROR(s->handshake(true, deadline));
  RETURN_IF_ERROR(s->verify());
  st = ::QueryContextAttributesW(&s->ctx, SECPKG_ATTR_STREAM_SIZES, &s->sizes);
  if (st != SEC_E_OK) return tlsError(st);
  s->established = true;
  return stream;
}

Result<size_t> TlsStream::Read(char* buf, size_t n, MonoTime deadline) {
  Impl* s = impl_.get();
  for (;;) {
    if (s->plainPos < s->plain.size()) {
      size_t take = std::min(n, s->plain.size() - s->plainPos);
      std::memcpy(buf, s->plain.data() + s->plainPos, take);
      s->plainPos += take;
      return take;
    }
    s->plain.clear();
    s->plainPos = 0;
    if (s->incoming.empty()) RETURN_IF_ERROR(s->readMore(deadline));
    SecBuffer bufs[4] = {{static_cast<unsigned long>(s->incoming.size()), SECBUFFER_DATA, s->incoming.data()},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS st = ::DecryptMessage(&s->ctx, &desc, 0, nullptr);
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      RETURN_IF_ERROR(s->readMore(deadline));
      continue;
    }
    if (st == SEC_I_CONTEXT_EXPIRED) return Error(kErrConnectionClosed);  // close_notify
    if (st != SEC_E_OK && st != SEC_I_RENEGOTIATE) return tlsError(st);
    std::vector<char> extra;
    for (const SecBuffer& b : bufs) {
      if (b.BufferType == SECBUFFER_DATA) {
        s->plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA) {
        const char* p = static_cast<const char*>(b.pvBuffer);
        // Some versions leave the pointer out; the extra bytes are then the buffer's tail.
        if (p == nullptr) p = s->incoming.data() + s->incoming.size() - b.cbBuffer;
        extra.assign(p, p + b.cbBuffer);
      }
    }
    s->incoming = std::move(extra);
    if (st == SEC_I_RENEGOTIATE) {
      // Post-handshake messages (such as TLS 1.3 session tickets) go back to the context.
      RETURN_IF_ERROR(s->handshake(false, deadline));
    }
  }
}

Error TlsStream::Write(std::string_view data, MonoTime deadline) {
  Impl* s = impl_.get();
  const SecPkgContext_StreamSizes& z = s->sizes;
  std::vector<char> rec;
  while (!data.empty()) {
    size_t chunk = std::min<size_t>(data.size(), z.cbMaximumMessage);
    rec.resize(z.cbHeader + chunk + z.cbTrailer);
    std::memcpy(rec.data() + z.cbHeader, data.data(), chunk);
    SecBuffer bufs[4] = {{z.cbHeader, SECBUFFER_STREAM_HEADER, rec.data()},
                         {static_cast<unsigned long>(chunk), SECBUFFER_DATA, rec.data() + z.cbHeader},
                         {z.cbTrailer, SECBUFFER_STREAM_TRAILER, rec.data() + z.cbHeader + chunk},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS st = ::EncryptMessage(&s->ctx, 0, &desc, 0);
    if (st != SEC_E_OK) return tlsError(st);
    RETURN_IF_ERROR(s->sendAll(rec.data(), bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer,
                               deadline));
    data.remove_prefix(chunk);
  }
  return Error();
}

}  // namespace orvitane::net
