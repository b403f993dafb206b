/*
 * Sends one alert mail over SMTP. SendMail checks the configuration and parses the sender and
 * every recipient, then connects under the connect limit, with the TLS handshake included for
 * implicit TLS. Next it sets one dialogue deadline on the connection and hands over to deliver.
 * deliver takes the client through greeting, optional STARTTLS, optional AUTH PLAIN, MAIL, one
 * RCPT per recipient, DATA, the built message and QUIT, naming the failed step in the error.
 */
#include "alert/mail.h"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "alert/mail_message.h"
#include "alert/internal/smtp_client.h"
#include "alert/internal/conn.h"
#include "common/clock.h"
#include "common/format.h"
#include "config/mail_address.h"

namespace orvitane::alert {

namespace {

constexpr const char* kPasswordEnv = "ORVITANE_SMTP_PASSWORD";

Result<std::unique_ptr<Conn>> connect(const config::MailConfig& cfg, MonoTime deadline) {
  // Checked before the narrowing cast to uint16_t, which would turn 65536 into 0 instead of
  // failing.
  if (cfg.Port < 1 || cfg.Port > 65535) return Error(fmt::format("ungültiger Port {}", cfg.Port));
  auto conn = Conn::Dial(cfg.Host, static_cast<uint16_t>(cfg.Port), deadline);
  // A failed dial, or any connection without implicit TLS, is returned as it is.
  if (!conn.ok() || !cfg.ImplicitTLS) return conn;
  // Implicit TLS: connection and handshake share the one limit.
  RETURN_IF_ERROR((*conn)->StartTLS(cfg.Host, deadline));
  return conn;
}

// The dialogue after the connection stands; the connection is closed by the caller on
// every way out, without a QUIT of our own on failure.
Error deliver(Conn& conn, const config::MailConfig& cfg, const std::string& from,
              const std::vector<std::string>& to, const std::string& subject,
              const std::string& body) {
  SmtpClient c(conn, cfg.Host);
  if (Error err = c.ReadGreeting(); !err.ok()) return Error::Wrap("SMTP-Begrüßung", err);
  // A refused greeting is not reported here: it surfaces with the next command.
  if (!conn.Encrypted() && c.Extension("STARTTLS")) {
    if (Error err = c.StartTLS(); !err.ok()) return Error::Wrap("STARTTLS", err);
  }
  // An empty user name skips authentication altogether.
  if (!cfg.Username.empty()) {
    if (Error err = c.AuthPlain(cfg.Username, mailPassword(cfg)); !err.ok()) {
      return Error::Wrap("SMTP-Anmeldung", err);
    }
  }
  if (Error err = c.Mail(from); !err.ok()) return Error::Wrap("SMTP MAIL FROM", err);
  for (const auto& rcpt : to) {
    if (Error err = c.Rcpt(rcpt); !err.ok()) return Error::Wrap(fmt::format("SMTP RCPT TO {}", rcpt), err);
  }
  if (Error err = c.Data(); !err.ok()) return Error::Wrap("SMTP DATA", err);
  std::string msg = buildMessage(from, to, subject, body, WallClock::now());
  if (Error err = c.WriteData(msg); !err.ok()) {
    (void)c.CloseData();  // its outcome adds nothing to the write error
    return Error::Wrap("SMTP Nachricht schreiben", err);
  }
  if (Error err = c.CloseData(); !err.ok()) return Error::Wrap("SMTP Nachricht abschließen", err);
  if (Error err = c.Quit(); !err.ok()) return Error::Wrap("SMTP QUIT", err);
  return Error();
}

}  // namespace

std::string mailPassword(const config::MailConfig& cfg) {
  // Read on every call so that a changed environment takes effect.
  const char* env = std::getenv(kPasswordEnv);
  // An empty variable counts as unset, so the configured password is used.
  if (env != nullptr && *env != '\0') return env;
  return cfg.Password;
}

std::string serverAddress(const std::string& host, int64_t port) {
  // Any colon marks an IPv6 literal: host "::1" with port 25 gives "[::1]:25", while "smtp" gives
  // "smtp:25".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Error SendMail(const config::MailConfig& cfg, const std::string& subject, const std::string& body) {
  return SendMail(cfg, subject, body, MailLimits{});
}

Error SendMail(const config::MailConfig& cfg, const std::string& subject, const std::string& body,
               const MailLimits& limits) {
  if (!cfg.Configured()) {
    return Error(
        "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)");
  }
  auto from = config::ParseAddress(cfg.From);
  if (!from.ok()) return Error::Wrap("Absender", from.error());
  std::vector<std::string> to;
  to.reserve(cfg.To.size());
  for (const auto& entry : cfg.To) {
    auto addr = config::ParseAddress(entry);
    if (!addr.ok()) return Error::Wrap(fmt::format("Empfänger {}", Quote(entry)), addr.error());
    to.push_back(std::move(*addr));
  }

  std::string server = serverAddress(cfg.Host, cfg.Port);
  // Two separate budgets: the connect limit starts here, and the dialogue limit starts only once
  // the connection stands, so a slow handshake cannot shorten the SMTP dialogue.
  auto conn = connect(cfg, MonoClock::now() + limits.connect);
  if (!conn.ok()) {
    std::string context = cfg.ImplicitTLS ? fmt::format("SMTP-Verbindung (TLS) zu {}", server)
                                          : fmt::format("SMTP-Verbindung zu {}", server);
    return Error::Wrap(context, conn.error());
  }
  (*conn)->SetDeadline(MonoClock::now() + limits.dialogue);
  return deliver(**conn, cfg, *from, to, subject, body);
}

}  // namespace orvitane::alert
