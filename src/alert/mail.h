// Mail delivery over SMTP (our own small client over OpenSSL).
// SendMail blocks for the whole dialogue; safe to call from several threads at once.
#pragma once

#include <string>

#include "common/error.h"
#include "config/config.h"

namespace orvitane::alert {

Error SendMail(const config::MailConfig& cfg, const std::string& subject, const std::string& body);

}  // namespace orvitane::alert
