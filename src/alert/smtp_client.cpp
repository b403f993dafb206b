#include "alert/internal/smtp_client.h"

#include <cctype>
#include <utility>

#include "common/base64.h"

namespace orvitane::alert {

namespace {

// The name we greet with; it tells the server nothing about this machine.
constexpr std::string_view kLocalName = "localhost";

bool isLocalhost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// A command argument must not end the command line early.
Error validateLine(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos) {
    return Error("Zeile darf kein CR oder LF enthalten");
  }
  return Error();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string base64(std::string_view in) { return Base64Encode(in); }

// Overwrites a text that held a secret before its memory goes back to the allocator.
void wipe(std::string& s) { SecureWipe(s); }

}  // namespace

SmtpClient::SmtpClient(Conn& conn, std::string serverName)
    : conn_(conn),
      serverName_(std::move(serverName)),
      reader_([&conn](char* buf, size_t n) { return conn.Read(buf, n); }) {}

Result<SmtpReply> SmtpClient::cmd(int want, std::string_view line) {
  std::string out(line);
  out += "\r\n";
  RETURN_IF_ERROR(conn_.Write(out));
  auto reply = reader_.Read();
  if (!reply.ok()) return reply.error();
  RETURN_IF_ERROR(ExpectCode(*reply, want));
  return reply;
}

Error SmtpClient::ReadGreeting() {
  auto reply = reader_.Read();
  if (!reply.ok()) return reply.error();
  return ExpectCode(*reply, 220);
}

Error SmtpClient::ehlo() {
  auto reply = cmd(250, fmt::format("EHLO {}", kLocalName));
  if (!reply.ok()) return reply.error();
  ext_.clear();
  // The first line names the server; every further line is one extension.
  for (size_t i = 1; i < reply->lines.size(); ++i) {
    std::string_view l = reply->lines[i];
    size_t sp = l.find(' ');
    std::string params =
        sp == std::string_view::npos ? std::string() : std::string(l.substr(sp + 1));
    ext_[upper(l.substr(0, sp))] = std::move(params);
  }
  return Error();
}

Error SmtpClient::helo() {
  ext_.clear();
  auto reply = cmd(250, fmt::format("HELO {}", kLocalName));
  return reply.error();
}

Error SmtpClient::Hello() {
  if (!didHello_) {
    didHello_ = true;
    if (!ehlo().ok()) helloErr_ = helo();
  }
  return helloErr_;
}

bool SmtpClient::Extension(std::string_view name) {
  if (!Hello().ok()) return false;
  return ext_.find(upper(name)) != ext_.end();
}

Error SmtpClient::StartTLS() {
  RETURN_IF_ERROR(Hello());
  auto reply = cmd(220, "STARTTLS");
  if (!reply.ok()) return reply.error();
  // Anything the server sent after its 220 came before the encryption and could be an
  // injected answer: thrown away, as RFC 3207 asks.
  reader_.Reset();
  RETURN_IF_ERROR(conn_.StartTLS(serverName_, conn_.Deadline()));
  // What the server announced before the upgrade no longer counts.
  ext_.clear();
  return ehlo();
}

Error SmtpClient::AuthPlain(const std::string& user, const std::string& password) {
  RETURN_IF_ERROR(Hello());
  if (!conn_.Encrypted() && !isLocalhost(serverName_)) {
    return Error("Anmeldedaten werden nicht über eine unverschlüsselte Verbindung gesendet");
  }
  std::string token;
  token.reserve(user.size() + password.size() + 2);
  token += '\0';
  token += user;
  token += '\0';
  token += password;
  std::string line = "AUTH PLAIN " + base64(token);
  wipe(token);
  auto reply = cmd(235, line);
  wipe(line);
  return reply.error();
}

Error SmtpClient::Mail(const std::string& from) {
  RETURN_IF_ERROR(validateLine(from));
  RETURN_IF_ERROR(Hello());
  std::string line = fmt::format("MAIL FROM:<{}>", from);
  if (ext_.count("8BITMIME") != 0) line += " BODY=8BITMIME";
  if (ext_.count("SMTPUTF8") != 0) line += " SMTPUTF8";
  return cmd(250, line).error();
}

Error SmtpClient::Rcpt(const std::string& to) {
  RETURN_IF_ERROR(validateLine(to));
  return cmd(25, fmt::format("RCPT TO:<{}>", to)).error();
}

Error SmtpClient::Data() {
  data_ = DataEncoder();
  return cmd(354, "DATA").error();
}

Error SmtpClient::WriteData(std::string_view text) { return conn_.Write(data_.Encode(text)); }

Error SmtpClient::CloseData() {
  std::string_view end = data_.End();
  data_ = DataEncoder();
  RETURN_IF_ERROR(conn_.Write(end));
  auto reply = reader_.Read();
  if (!reply.ok()) return reply.error();
  return ExpectCode(*reply, 250);
}

Error SmtpClient::Quit() {
  RETURN_IF_ERROR(Hello());
  return cmd(221, "QUIT").error();
}

}  // namespace orvitane::alert
