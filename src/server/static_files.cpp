// The embedded page files.
#include <string>
#include <string_view>

#include "server/server.h"
#include "server/web_assets.h"

namespace orvitane::server {

namespace {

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

void WriteNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

void ServeStatic(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
  if (path.empty() || path.front() != '/' || name.empty()) {
    WriteNotFound(res);
    return;
  }
  for (const web::Asset& a : web::Assets()) {
    if (a.name == name) {
      res.status = 200;
      res.set_content(a.data.data(), a.data.size(), std::string(contentType(a.name)));
      return;
    }
  }
  WriteNotFound(res);
}

}  // namespace orvitane::server
