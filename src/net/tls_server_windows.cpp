// The TLS server engine is not there yet on Windows: SChannel would need the PEM key imported
// into the system's key store. Load says so, so no session is ever started.
#include "net/tls_server.h"

namespace orvitane::net {

namespace {

Error unavailable() { return Error("unter Windows noch nicht unterstützt"); }

}  // namespace

struct TlsServerConfig::Impl {};
struct TlsServerSession::Impl {};

TlsServerConfig::TlsServerConfig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsServerConfig::~TlsServerConfig() = default;

Result<std::shared_ptr<const TlsServerConfig>> TlsServerConfig::fromPem(std::string_view,
                                                                        std::string_view,
                                                                        const std::string&,
                                                                        const std::string&) {
  return unavailable();
}

TlsServerSession::TlsServerSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsServerSession::~TlsServerSession() = default;

Result<std::unique_ptr<TlsServerSession>> TlsServerSession::Start(const TlsServerConfig&) {
  return unavailable();
}
void TlsServerSession::Feed(std::string_view) {}
Result<bool> TlsServerSession::Handshake() { return unavailable(); }
Result<size_t> TlsServerSession::Read(std::span<char>) { return unavailable(); }
Error TlsServerSession::Write(std::string_view) { return unavailable(); }
void TlsServerSession::Shutdown() {}
size_t TlsServerSession::Outgoing() const { return 0; }
size_t TlsServerSession::TakeOutgoing(std::span<char>) { return 0; }

}  // namespace orvitane::net
