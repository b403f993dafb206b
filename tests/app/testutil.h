// Helpers for the application tests: fake sound and mail outputs that record their calls,
// an application over a config file of our own, and polling waits.
// The test program points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at a temporary folder
// before any test runs, so no test touches the real home.
#pragma once

#include "support/files.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace orvitane::app::apptest {

using testsupport::TempDir;

// Names in the folder, sorted.
std::vector<std::string> listDir(const std::string& dir);


struct MailCall {
  std::string subject;
  std::string body;
  std::string password;
};

struct PushCall {
  config::PushTarget target;
  alert::PushMessage msg;
};

// Records every sound, mail and push; thread-safe (the alert manager calls it from its tasks).
class Recorder {
 public:
  std::vector<std::string> alarms() const;
  std::vector<std::string> tests() const;
  std::vector<MailCall> mails() const;
  std::vector<PushCall> pushes() const;
  alert::Outputs outputs(const std::shared_ptr<Recorder>& self);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> alarms_;
  std::vector<std::string> tests_;
  std::vector<MailCall> mails_;
  std::vector<PushCall> pushes_;
};

// The subjects of the mails recorded so far, in order.
std::vector<std::string> mailSubjects(const Recorder& rec);

// Polls cond until it holds or the (generous) deadline passes.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Shared with the other test programs.
using testsupport::fileExists;
using testsupport::freeUdpPort;
using testsupport::readFile;
using testsupport::writeFile;

// An application over dir/config.json (written from `configJson` first when not empty),
// with fake outputs and console lines dropped.
struct TestApp {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::unique_ptr<App> app;
  std::string configPath;
};
TestApp newApp(const TempDir& dir, const std::string& configJson = "",
               std::function<void(Options&)> tweak = {});

// The messages of the log, oldest first.
std::vector<std::string> logMessages(App& app);
// The entries as "level|message".
std::vector<std::string> logLines(App& app);

// A master configuration as JSON text, on the given port; the caller adds to it.
Json masterConfig(int port, int64_t interval = 5, int64_t missed = 3);
// A complete mail account (sent to the fakes only).
Json mailAccount();

}  // namespace orvitane::app::apptest
