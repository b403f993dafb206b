#include "testutil.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/udp_socket.h"

namespace orvitane::app::apptest {

namespace {

// Runs before main: a private home for the whole test program.
struct PrivateHome {
  PrivateHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvitane-app-home-XXXXXX");
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path = made;
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    // The mail password must come from the configuration in these tests.
    ::unsetenv("ORVITANE_SMTP_PASSWORD");
  }
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};
PrivateHome privateHome;

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvitane-app-XXXXXX");
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> Recorder::alarms() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alarms_;
}
std::vector<std::string> Recorder::tests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tests_;
}
std::vector<MailCall> Recorder::mails() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mails_;
}

alert::Outputs Recorder::outputs(const std::shared_ptr<Recorder>& self) {
  alert::Outputs o;
  o.alarm = [self](const std::string& file) {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->alarms_.push_back(file);
    return Error();
  };
  o.test = [self](const std::string& file) {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->tests_.push_back(file);
    return Error();
  };
  o.sendMail = [self](const config::MailConfig& cfg, const std::string& subject,
                      const std::string& body) {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->mails_.push_back(MailCall{subject, body, cfg.Password});
    return Error();
  };
  return o;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

int freeUdpPort() {
  auto s = UdpSocket::Bind(0);
  if (!s.ok()) return 0;
  return (*s)->LocalPort();
}

TestApp newApp(const TempDir& dir, const std::string& configJson,
               std::function<void(Options&)> tweak) {
  TestApp t;
  t.configPath = dir.file("config.json");
  if (!configJson.empty()) writeFile(t.configPath, configJson);
  Options o;
  o.configPath = t.configPath;
  o.out = [](std::string_view) {};
  o.outputs = t.rec->outputs(t.rec);
  // The real detection is covered on its own; here it is only slow.
  o.detectLocal = [] { return LocalInfo{{"192.0.2.7"}, "testhost"}; };
  if (tweak) tweak(o);
  auto app = App::New(std::move(o));
  if (app.ok()) t.app = std::move(*app);
  return t;
}

std::vector<std::string> logMessages(App& app) {
  std::vector<std::string> out;
  for (const auto& e : app.State().Logs) out.push_back(e.Msg);
  return out;
}

std::vector<std::string> logLines(App& app) {
  std::vector<std::string> out;
  for (const auto& e : app.State().Logs) out.push_back(e.Level + "|" + e.Msg);
  return out;
}

Json masterConfig(int port, int64_t interval, int64_t missed) {
  Json j = Json::object();
  j["mode"] = "master";
  j["intervalSeconds"] = interval;
  j["missedBeats"] = missed;
  j["master"] = Json{{"listenPort", port}, {"slaves", Json::array()}};
  j["alerts"] = Json{{"audio", true}, {"mail", false}, {"repeatMinutes", 0}};
  return j;
}

Json mailAccount() {
  return Json{{"host", "127.0.0.1"},
              {"port", 2525},
              {"username", "wache"},
              {"from", "wache@example.org"},
              {"to", Json::array({"admin@example.org"})}};
}

}  // namespace orvitane::app::apptest
