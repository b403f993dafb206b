// The embedded page files.
#include <string>
#include <string_view>

#include "server/server.h"
#include "server/internal/web_assets.h"

namespace orvitane::server {

namespace {

// The type is chosen by the name's ending alone, case-sensitively. For example "app.JS", or a name
// with no listed ending, is sent as application/octet-stream.
std::string_view contentType(std::string_view name) {
  auto endsWith = [&](std::string_view ext) {
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace

void WriteNotFound(Response& res) {
  res.status = 404;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.body = "404 page not found\n";
}

// This is a linear search of the embedded assets by exact name, and the first match wins.
bool WritePageFile(Response& res, int status, std::string_view name) {
  for (const web::Asset& a : web::Assets()) {
    if (a.name == name) {
      res.status = status;
      res.headers.Set("Content-Type", contentType(a.name));
      res.body.assign(a.data);
      return true;
    }
  }
  return false;
}

void ServeStatic(const Request& req, Response& res) {
  std::string_view path = req.path;
  std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
  // For example "/" looks up "index.html" and "/app.js" looks up "app.js". Any further slashes
  // stay in the name, so only an asset listed under exactly that name is served, and everything
  // else gets 404.
  if (path.empty() || path.front() != '/' || name.empty() || !WritePageFile(res, 200, name)) {
    WriteNotFound(res);
  }
}

}  // namespace orvitane::server
