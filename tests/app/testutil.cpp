/*
 * Shared helpers for the app tests: a Recorder whose alert outputs append each call under one
 * mutex and whose getters hand back copies, and newApp, which writes an optional config file and
 * builds an App with those fake outputs, a fixed local identity and silent console output. Small
 * readers turn the log, a folder or the recorded mails into string lists, and waitFor polls for
 * tests that wait on background work. A static PrivateHome is built before main, so the whole test
 * program runs against a temporary home.
 */
#include "testutil.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/udp_socket.h"
#include "support/private_home.h"

namespace orvitane::app::apptest {

namespace {

// Made before main: a private home for the whole test program.
const testsupport::PrivateHome privateHome("orvitane-app-home-");

}  // namespace

// Sorted because directory_iterator yields entries in no set order.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Recorder::alarms() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock, so callers read a snapshot while alert tasks keep
  // appending.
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
std::vector<PushCall> Recorder::pushes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pushes_;
}

// Each lambda holds the shared_ptr self, so the Recorder stays alive as long as the App keeps the
// outputs; each returns an OK Error, so the caller sees success.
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
    // The password is recorded as passed in, so tests can check which one reached the mailer.
    self->mails_.push_back(MailCall{subject, body, cfg.Password});
    return Error();
  };
  o.sendPush = [self](const config::PushTarget& target, const alert::PushMessage& msg,
                      const alert::PushLimits&) {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->pushes_.push_back(PushCall{target, msg});
    return Error();
  };
  return o;
}

std::vector<std::string> mailSubjects(const Recorder& rec) {
  std::vector<std::string> out;
  for (const MailCall& m : rec.mails()) out.push_back(m.subject);
  return out;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  // Measured on the steady clock, so changes to the wall clock neither shorten nor stretch the
  // wait.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    // Polls every 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return cond();
}

TestApp newApp(const TempDir& dir, const std::string& configJson,
               std::function<void(Options&)> tweak) {
  TestApp t;
  t.configPath = dir.File("config.json");
  // With empty text no file is written, and the App starts without a config file.
  if (!configJson.empty()) writeFile(t.configPath, configJson);
  Options o;
  o.configPath = t.configPath;
  o.out = [](std::string_view) {};
  // t.rec is passed as self, so the outputs keep the recorder alive with the App.
  o.outputs = t.rec->outputs(t.rec);
  // The real detection is covered on its own; here it is only slow.
  o.detectLocal = [] { return LocalInfo{{"192.0.2.7"}, "testhost"}; };
  // The tweak runs last, so it can replace any of the defaults above, such as detectLocal.
  if (tweak) tweak(o);
  auto app = App::New(std::move(o));
  // On failure t.app stays null; callers check it with ASSERT_TRUE.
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

// Sound on, mail off and repeatMinutes 0, with an empty slave list; interval and missed beats
// default to 5 and 3.
Json masterConfig(int port, int64_t interval, int64_t missed) {
  Json j = Json::object();
  j["mode"] = "master";
  j["intervalSeconds"] = interval;
  j["missedBeats"] = missed;
  j["master"] = Json{{"listenPort", port}, {"slaves", Json::array()}};
  j["alerts"] = Json{{"audio", true}, {"mail", false}, {"repeatMinutes", 0}};
  return j;
}

// Aimed at localhost port 2525; only the recording fakes ever see it.
Json mailAccount() {
  return Json{{"host", "127.0.0.1"},
              {"port", 2525},
              {"username", "wache"},
              {"from", "wache@example.org"},
              {"to", Json::array({"admin@example.org"})}};
}

}  // namespace orvitane::app::apptest
