// A small SMTP client (RFC 5321) over one Conn: greeting, EHLO with HELO fallback,
// STARTTLS (RFC 3207), AUTH PLAIN (RFC 4616), MAIL, RCPT, DATA with dot-stuffing, QUIT.
// Errors carry the server's reply code and text, or the network or TLS error. The client
// never puts the password into an error. One client belongs to one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "alert/internal/conn.h"
#include "alert/internal/smtp_data.h"
#include "alert/internal/smtp_reply.h"
#include "common/error.h"

namespace orvitane::alert {

class SmtpClient {
 public:
  // `serverName` is the host the connection was made to: the name TLS verifies and the
  // one the rule for unencrypted credentials looks at.
  SmtpClient(Conn& conn, std::string serverName);

  // Reads the server's greeting (220).
  Error ReadGreeting();
  // EHLO localhost, and HELO localhost when EHLO is refused; done once, later calls give
  // the same outcome.
  Error Hello();
  // Whether the server announced the extension `name` (greets first when needed).
  bool Extension(std::string_view name);
  // STARTTLS, the TLS handshake under the connection's deadline and a new EHLO.
  Error StartTLS();
  // AUTH PLAIN with an empty authorisation identity. Refused before anything is sent
  // unless the connection is encrypted or the server is localhost, 127.0.0.1 or ::1.
  Error AuthPlain(const std::string& user, const std::string& password);
  // MAIL FROM, with BODY=8BITMIME and SMTPUTF8 exactly when announced.
  Error Mail(const std::string& from);
  Error Rcpt(const std::string& to);
  // DATA; then the message goes through WriteData (in the wire form of DataEncoder, so
  // no text can end it early) and ends with CloseData, which sends the final dot line and
  // waits for the server's acceptance.
  Error Data();
  Error WriteData(std::string_view text);
  Error CloseData();
  Error Quit();

 private:
  Result<SmtpReply> cmd(int want, std::string_view line);
  Error ehlo();
  Error helo();

  Conn& conn_;
  std::string serverName_;
  ReplyReader reader_;
  bool didHello_ = false;
  Error helloErr_;
  std::map<std::string, std::string, std::less<>> ext_;  // keyword (upper case) -> parameters
  DataEncoder data_;  // the message being written after DATA
};

}  // namespace orvitane::alert
