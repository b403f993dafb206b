// The page's smaller operations: the per-slave alert switch, removing the alarm sound, the
// sound, mail and push tests and clearing the log.
#include <fmt/format.h>

#include "app/app.h"
#include "sys/paths.h"
#include "common/format.h"
#include "sys/file_system.h"
#include "config/push_url.h"
#include "config/text.h"

namespace orvitane::app {

// Switches alarms for one slave entry by publishing a changed copy of the configuration; the key
// is checked before opMu_ is taken.
Error App::SetSlaveAlerts(std::string key, bool enabled) {
  key = std::string(config::TrimSpace(key));
  if (key.empty()) return Error("Slave-Adresse fehlt");
  if (!config::ValidSlaveEntry(key)) {
    return Error(fmt::format("ungültige Slave-Adresse {}", Quoted(key)));
  }

  // opMu_ is held across copy, edit and publish, while mu_ is held only to copy cfg_.
  MutexLock op(opMu_);
  config::Config next;
  {
    MutexLock lock(mu_);
    next = cfg_;
  }
  // Normalize runs both before and after SetAlerts, so the switch is applied to and stored in
  // normalised form.
  next.Normalize();
  next.Master.SetAlerts(key, enabled);
  next.Normalize();
  RETURN_IF_ERROR(next.Validate());
  RETURN_IF_ERROR(publishLocked(next));
  if (enabled) {
    Log(Level::Info, fmt::format("Alarme für Slave {} aktiviert", key));
  } else {
    // Turning alarms off is logged as a warning, turning them on as info.
    Log(Level::Warn, fmt::format("Alarme für Slave {} deaktiviert", key));
  }
  return Error();
}

Error App::ClearAlarmAudio() {
  MutexLock op(opMu_);
  std::string old;
  config::Config next;
  {
    MutexLock lock(mu_);
    next = cfg_;
  }
  // The old name is kept so the file can be removed once the new configuration is published.
  old = next.Alerts.AudioFile;
  next.Alerts.AudioFile.clear();
  RETURN_IF_ERROR(publishLocked(next));
  // Only our own upload beside the configuration file is deleted; a sound elsewhere belongs
  // to the user and is merely forgotten.
  if (!old.empty() && sys::FolderOf(old) == sys::FolderOf(store_.Path())) {
    (void)fs_->Remove(old);
  }
  Log(Level::Info, "Eigener Alarmton entfernt");
  return Error();
}

Error App::TestAudio(const std::string& file) {
  std::string name = file;
  if (name.empty()) {
    MutexLock lock(mu_);
    name = cfg_.Alerts.AudioFile;
  }
  return alerts_->TestAudio(name);
}

Error App::TestMail(config::MailConfig mailCfg) {
  std::string stored;
  {
    MutexLock lock(mu_);
    stored = cfg_.Alerts.MailSettings.Password;
  }
  // MergePassword receives the stored password, read under mu_, since the form's settings may come
  // without it.
  mailCfg.MergePassword(stored);
  return alerts_->TestMail(mailCfg);
}

Error App::TestPush(config::PushTarget t) {
  t.Url = std::string(config::TrimSpace(t.Url));
  t.Format = std::string(config::TrimSpace(t.Format));
  // A masked URL, as the state report shows it, is replaced by the stored URL it stands for before
  // the target is checked.
  if (config::IsMaskedPushUrl(t.Url)) {
    Result<std::string> stored = [&] {
      MutexLock lock(mu_);
      return config::StoredPushUrl(t.Url, cfg_.Alerts.Push);
    }();
    if (!stored.ok()) return Error(fmt::format("ungültiges Push-Ziel: {}", stored.error()));
    t.Url = std::move(stored).value();
  }
  if (Error err = config::CheckPushTarget(t); !err.ok()) {
    return Error(fmt::format("ungültiges Push-Ziel: {}", err));
  }
  return alerts_->TestPush(t);
}

void App::ClearLogs() { logs_->Clear(); }

}  // namespace orvitane::app
