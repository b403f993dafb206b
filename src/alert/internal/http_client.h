// One HTTP/1.1 POST per connection for the push messages: over a Conn (TLS for https, with
// its certificate and host checks), the request written and the answer's head read by
// Boost.Beast. The answer's body is not read; only its status counts. Errors never name the
// request's path or query, which may carry a token.
// Stateless; safe from any number of threads at once, each with its own connection.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "config/push_url.h"

namespace orvitane::alert {

struct HttpPost {
  config::PushUrl url;
  // Besides Host, User-Agent, Content-Length and Connection, which the client sets itself.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer's status code, or why there is none: "Verbindung: ...", "TLS-Verbindung: ...",
// "Anfrage senden: ..." or "Antwort lesen: ..."; kErrTimeout (net) is the cause once the
// deadline, which covers the whole exchange, has passed.
Result<int> PostOnce(const HttpPost& post, MonoTime deadline);

}  // namespace orvitane::alert
