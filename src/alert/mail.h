// Mail delivery over SMTP (our own small client over net's TLS stream).
// SendMail blocks for the whole dialogue; safe to call from several threads at once.
#pragma once

#include <chrono>
#include <string>

#include "alert/mail_message.h"
#include "common/error.h"
#include "config/config.h"

namespace orvitane::alert {

// The time limits of one delivery: connecting (with the TLS handshake for implicit TLS),
// and the whole remaining dialogue from the moment the connection stands.
struct MailLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds dialogue{std::chrono::seconds(30)};
};

Error SendMail(const config::MailConfig& cfg, const std::string& subject, const std::string& body);
// The same with other limits (tests).
Error SendMail(const config::MailConfig& cfg, const std::string& subject, const std::string& body,
               const MailLimits& limits);

// The password to use: ORVITANE_SMTP_PASSWORD when set and not empty, else cfg.Password.
std::string mailPassword(const config::MailConfig& cfg);
// host:port, with an IPv6 host in square brackets: [2001:db8::1]:587.
std::string serverAddress(const std::string& host, int64_t port);

}  // namespace orvitane::alert
