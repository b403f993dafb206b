// The application object: owns the configuration and its store, the log buffer, the alert
// manager and, while the watch runs, one heartbeat engine (master or slave). The HTTP API and
// the entry point drive it; the engines call back into it on their own tasks. It also keeps
// the mutes and acknowledged outages (mute.h) that hold alarms back, with a task of its own
// that ends each mute on time.
//
// Thread-safety: every public operation may be called from any thread at once.
// Two locks, always in this order: `opMu` serialises start, stop, configuration changes and
// the alarm-sound operations (held across saves and engine start/stop); `mu` guards the live
// fields and is held only for short copies. State() and the tests of sound, mail and push
// never take `opMu`, so they are not held up by a slow start or save. Engine callbacks take
// `mu` and the alert manager's lock, never `opMu`.
// The mutes: `muteFileMu` serialises the saves of the mutes file (held across the save, taken
// with no other lock of the application held, never by an engine callback); the alarm gate's
// own lock is a leaf. Engine callbacks only consult the gate and leave saving to the mute
// task, so no engine waits for the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "alert/manager.h"
#include "app/mute.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "common/json_writer.h"
#include "common/reset_signal.h"
#include "common/thread_annotations.h"
#include "common/version.h"
#include "sys/atomic_file.h"
#include "config/config.h"
#include "config/store.h"
#include "sys/file_system.h"
#include "heartbeat/master.h"
#include "heartbeat/slave.h"
#include "history/history.h"
#include "logbuf/buffer.h"

namespace orvitane::app {

// The largest alarm sound accepted (20 MiB); messages call it 20 MB.
inline constexpr int64_t kMaxAudioFileBytes = 20 * 1024 * 1024;
// Access from other computers: the shortest password, and the refusal while none is set.
inline constexpr size_t kMinAccessPasswordChars = 10;
inline constexpr ErrorKind kErrRemoteAccessOff{"Zugriff von anderen Rechnern ist nicht freigegeben"};
// A mute changed in memory that could not be written; the change is undone.
inline constexpr ErrorKind kErrMutesNotSaved{"Stummschaltung konnte nicht gespeichert werden"};
// The program's version as the state report and the banner show it.
inline constexpr std::string_view kVersion = orvitane::kVersion;

// The whole live state: the body of "GET /api/state".
struct State {
  config::Config Config;  // mail password emptied, clearPassword false
  std::string ConfigPath;
  bool Running = false;
  int64_t StartedAtMs = 0;
  int64_t IntervalMs = 0;
  int64_t TimeoutMs = 0;
  std::optional<heartbeat::MasterState> Master;  // only while running as master
  std::optional<heartbeat::SlaveState> Slave;    // only while running as slave
  std::vector<logbuf::Entry> Logs;
  std::vector<std::string> LocalIPs;
  std::string Hostname;
  int64_t BootTimeMs = 0;
  std::string Version;
  std::string LastError;  // left out of the JSON when empty
  bool MailPasswordSet = false;
  bool RemoteAccess = false;  // a password for access from other computers is set
  std::vector<Mute> Mutes;    // always written, [] when none
  std::vector<Acknowledgement> Acks;  // left out of the JSON when empty
  std::vector<FlappingPeer> Flapping;  // left out of the JSON when empty

  // The JSON body with the keys in their fixed order, written straight into text: with
  // thousands of peers a tree would cost many times the text.
  void WriteJson(JsonWriter& w) const;
  Json ToJson() const { return WrittenJson(*this); }
};

// This machine's addresses and host name, as the state report shows them.
struct LocalInfo {
  std::vector<std::string> ips;
  std::string hostname;
};

struct Options {
  // The configuration file; empty for the default location.
  std::string configPath;
  // Where console log lines go; empty for standard output.
  logbuf::ConsoleWriter out;
  // Dated lines for a terminal, or lines for the journal that stamps the time itself.
  logbuf::LineStyle consoleStyle = logbuf::LineStyle::kConsole;
  // Sound and mail; tests put fakes here. Unset members use the real outputs.
  alert::Outputs outputs;

  // Seams for tests. Unset: the real detection (localIPv4s and config::Hostname), the
  // monotonic clock that ages the 30 s cache of the local identity, and the boot clock.
  std::function<LocalInfo()> detectLocal;
  std::function<MonoTime()> monoNow;
  std::function<WallTime()> bootClock;
  // Every file the application writes, renames or removes goes through this; unset: the
  // real file system. Tests put a fault-injecting one here. It must outlive the App.
  sys::FileSystem* fs = nullptr;
  // The folder of history.jsonl and mutes.json; empty: the program's data folder (beside the
  // sealing key).
  std::string historyDir;
  // Both clocks of the watch: the engines' and the one that starts and ends mutes. Unset:
  // the system's. Tests drive time here.
  std::function<ClockReading()> clock;
};

// One watched peer as /metrics shows it.
struct PeerMetrics {
  std::string Peer;  // a master's slave: its ID or address; a slave's master: the configured host
  std::string Addr;
  bool Up = false;
  int64_t SilentMs = 0;  // since the last heartbeat (or ack), or since the start when none came
  uint64_t Reboots = 0;  // since the program started
  uint64_t Outages = 0;
  bool Muted = false;         // its alarms are held back now (its own mute or maintenance)
  bool Acknowledged = false;  // its outage is acknowledged
};

// Everything /metrics reports: the running engine's peers and the process's counters, which
// add up the engines of every start since the program began.
struct Metrics {
  std::string Mode;  // of the running engine; empty while stopped
  std::vector<PeerMetrics> Peers;
  std::optional<int64_t> RTTMs;  // a slave's last round trip, once its master answered
  uint64_t HeartbeatsReceived = 0;
  uint64_t AcksSent = 0;
  uint64_t Malformed = 0;
  uint64_t HeartbeatsSent = 0;
  uint64_t AcksReceived = 0;
  alert::Counts Alerts;
};

class App;
class AlarmGate;

// One uploaded alarm sound being written, from App::BeginAlarmAudio. Feed the bytes with
// Write, then call Finish. Destroying it unfinished removes the temporary file. It must not
// outlive its App. Not thread-safe: one request feeds one upload.
class AlarmAudioUpload {
 public:
  ~AlarmAudioUpload();
  AlarmAudioUpload(const AlarmAudioUpload&) = delete;
  AlarmAudioUpload& operator=(const AlarmAudioUpload&) = delete;

  // Appends one chunk. Fails ("Audiodatei speichern: ..." or the size error) as soon as
  // writing fails or the sound grows beyond kMaxAudioFileBytes; the caller may stop feeding.
  Error Write(std::string_view chunk);
  // Completes the upload: checks, renames into place, stores the path in the configuration.
  // `readErr` is a failure of reading the upload itself, reported as "Audiodatei speichern:
  // ...". Returns the full path of the stored sound. Call at most once.
  Result<std::string> Finish(const Error& readErr = Error());

 private:
  friend class App;
  AlarmAudioUpload(App* app, std::string dir, std::string ext, sys::AtomicFile file);

  App* app_;
  std::string dir_;
  std::string ext_;  // ".wav" or ".mp3"
  sys::AtomicFile file_;
  int64_t written_ = 0;
  Error err_;  // the first failure of Write; the temporary file is gone then
  bool finished_ = false;
};

// Pulls the next bytes of an upload into `buf` (up to `len`); returns the count, 0 at the end.
using ChunkReader = std::function<Result<size_t>(char* buf, size_t len)>;

class App {
 public:
  // Creates the application: store, configuration (defaults on a load failure), a log of 500
  // entries, the alert manager and the boot time; starts the watch when autoStart is set.
  // Fails only when the store cannot be created.
  static Result<std::unique_ptr<App>> New(Options opts);
  // Stops the watch.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the watch in the configured role; restarts it when it runs.
  Error Start() EXCLUDES(opMu_, mu_);
  // Stops the watch; never fails.
  void Stop() EXCLUDES(opMu_, mu_);
  // Replaces, saves and applies the configuration (restarting a running watch).
  Error UpdateConfig(config::Config next) EXCLUDES(opMu_, mu_);
  // The absolute path of the configuration file.
  std::string ConfigPath() const;

  // A fresh state report. Never fails.
  app::State State() EXCLUDES(mu_);

  // Switches alerts for one slave key on or off.
  Error SetSlaveAlerts(std::string key, bool enabled) EXCLUDES(opMu_, mu_);
  // Stores an uploaded alarm sound streamed through `content`; returns its full path.
  Result<std::string> SaveAlarmAudio(const std::string& name, const ChunkReader& content)
      EXCLUDES(opMu_, mu_);
  // The same, pushed chunk by chunk (for servers that deliver the body in callbacks). The file
  // name is checked here, before anything is written.
  Result<std::unique_ptr<AlarmAudioUpload>> BeginAlarmAudio(const std::string& name)
      EXCLUDES(opMu_, mu_);
  // Drops the custom alarm sound (deleting it when it lies beside the configuration file).
  Error ClearAlarmAudio() EXCLUDES(opMu_, mu_);
  // Plays `file`, or the configured sound when empty (a beep when none is configured).
  Error TestAudio(const std::string& file) EXCLUDES(mu_);
  // Sends a test mail with these settings (password rules as for UpdateConfig).
  Error TestMail(config::MailConfig mailCfg) EXCLUDES(mu_);
  // Sends a test push to one target; a masked URL means the stored one it masks.
  Error TestPush(config::PushTarget t) EXCLUDES(mu_);
  // Empties the log.
  void ClearLogs();
  // Adds a line to the log (and so to the console).
  void Log(Level level, std::string msg);

  // Mutes and acknowledgements; peer is an alarm key (mute.h), "" the whole program.
  // Mutes the peer as span says, replacing its mute, and saves the mutes. A failed save is
  // of kind kErrMutesNotSaved and changes nothing.
  Error SetMute(const std::string& peer, const MuteSpan& span) EXCLUDES(mu_, muteFileMu_);
  // Ends the peer's mute (nothing to do without one). An offline peer that no other mute
  // holds back and whose outage is not acknowledged gets its alarm now.
  Error ClearMute(const std::string& peer) EXCLUDES(mu_, muteFileMu_);
  // Stops the repeated alarms of an offline peer of the running watch for the rest of its
  // outage; by names who (kLocalCaller or the client's address) for the log and the history.
  Error Acknowledge(const std::string& peer, const std::string& by) EXCLUDES(mu_);
  // Ends the mutes whose time has come at nowMs (Unix ms), with their log lines and alarms,
  // and saves what changed. The mute task runs it; exposed so that tests can drive it with
  // chosen times.
  void ExpireMutes(int64_t nowMs) EXCLUDES(mu_, muteFileMu_);
  // Ends the flapping of the peers stable for long enough at nowMs (Unix ms), with their log
  // lines and the alarm of those still offline. The mute task runs it too.
  void SettleFlaps(int64_t nowMs) EXCLUDES(mu_);

  // Access from other computers. Whether a password (a token) is set.
  bool RemoteAccessEnabled() EXCLUDES(mu_);
  bool AccessTokenSet() EXCLUDES(mu_);
  // Whether the text is the password (the token); false while none is set. Slow on purpose.
  bool CheckAccessPassword(std::string_view password) EXCLUDES(mu_);
  bool CheckAccessToken(std::string_view token) EXCLUDES(mu_);
  // Sets or replaces the password (at least kMinAccessPasswordChars characters), stored as
  // its salted slow hash.
  Error SetAccessPassword(std::string_view password) EXCLUDES(opMu_, mu_);
  // Removes the password and the token.
  Error ClearAccess() EXCLUDES(opMu_, mu_);
  // A new token for machines, replacing the old one; only its hash is kept, so this is the
  // one time it is seen. kErrRemoteAccessOff while no password is set.
  Result<std::string> NewAccessToken() EXCLUDES(opMu_, mu_);

  // The outage history of the watch.
  history::History& History() { return *history_; }
  // Whether the configuration switches GET /metrics on.
  bool MetricsEnabled() EXCLUDES(mu_);
  app::Metrics CollectMetrics() EXCLUDES(mu_);

  // Whether a task of the running engine has not turned for longer than `limit` (a wedged
  // watch, for a service manager's watchdog); false while stopped. Blocks as long as a
  // wedged application lock does.
  bool EngineStalled(std::chrono::nanoseconds limit) EXCLUDES(mu_);

  // Waits until every sound and mail task started so far has ended.
  void WaitAlertsIdle() { alerts_->WaitIdle(); }
  // The same for at most `limit`; false when one still runs. Destroying the application waits
  // for them all, so a program that must end now asks this first.
  bool WaitAlertsIdleFor(std::chrono::nanoseconds limit) { return alerts_->WaitIdleFor(limit); }

 private:
  friend class AlarmAudioUpload;
  using Engine =
      std::variant<std::monostate, std::shared_ptr<heartbeat::Master>,
                   std::shared_ptr<heartbeat::Slave>>;

  App(Options opts, config::Store store, config::Config cfg);

  Error startLocked() REQUIRES(opMu_) EXCLUDES(mu_);
  void stopLocked() REQUIRES(opMu_) EXCLUDES(mu_);
  // Adds the counters of a stopped engine to the totals and drops it.
  void retireCounters(Engine& engine) EXCLUDES(mu_);
  void fail(const Error& err) EXCLUDES(mu_);
  bool alarmsEnabledFor(const heartbeat::PeerInfo& p) EXCLUDES(mu_);
  Engine buildEngine(const config::Config& cfg);
  LocalInfo localIdentity() EXCLUDES(mu_);
  Result<std::string> finishAlarmAudio(const std::string& target) EXCLUDES(opMu_, mu_);
  // The wall clock of the watch in Unix ms.
  int64_t nowMs() const { return UnixMillis(clock_().wall); }
  // Reads the mutes file at start; a broken one is logged and leaves no mute.
  void loadMutes();
  // The mute task: ends each mute on time, settles flapping peers and saves what the engine
  // callbacks changed.
  void keepMutes() EXCLUDES(mu_, muteFileMu_);
  // Writes the mutes file when it is behind the gate.
  Error saveMutesLocked() REQUIRES(muteFileMu_);
  // The same, with a failure logged once until a save succeeds again.
  void saveMutesLogged() EXCLUDES(muteFileMu_);
  // Mutes ended by a peer being online again (on an engine's task): their log lines; the
  // mute task saves the file.
  void mutesEnded(const std::vector<Mute>& ended);
  // The alarms of the offline peers that these mutes held back, from a fresh snapshot of the
  // running engine.
  void alarmAfterMutes(const std::vector<Mute>& ended, int64_t nowMs) EXCLUDES(mu_);
  // The offline alarms of these peers (alarm keys) that the gate held back, for those the
  // running engine still reports offline.
  void raiseHeldAlarms(const std::vector<std::string>& due) EXCLUDES(mu_);
  // The alert settings of cfg for the alert manager and the alarm gate.
  void applyAlertSettings(const config::AlertsConfig& cfg);
  // Saves next and makes it the live configuration and the alert settings; on a failed save
  // nothing changes.
  Error publishLocked(const config::Config& next) REQUIRES(opMu_) EXCLUDES(mu_);
  // A "warn" line for a folder that could not be flushed after a file was put in place.
  void warnDirSync(const Error& warning);

  Mutex opMu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;
  sys::FileSystem* const fs_;
  const config::Store store_;
  config::Config cfg_ GUARDED_BY(mu_);
  const std::shared_ptr<logbuf::Buffer> logs_;  // shared with the log function's copies
  const std::unique_ptr<alert::Manager> alerts_;
  const std::unique_ptr<history::History> history_;
  Engine engine_ GUARDED_BY(mu_);
  // An engine being stopped: still counted by the metrics until its numbers are in the totals.
  Engine stopping_ GUARDED_BY(mu_);
  heartbeat::MasterStats pastMaster_ GUARDED_BY(mu_);  // engines stopped before
  uint64_t pastSent_ GUARDED_BY(mu_) = 0;
  uint64_t pastAcks_ GUARDED_BY(mu_) = 0;
  bool running_ GUARDED_BY(mu_) = false;
  WallTime started_ GUARDED_BY(mu_);
  // Read once: every engine and every state report tell the same boot time, so a restart
  // of the watch never looks like a reboot to the peers.
  const WallTime bootTime_;
  std::string lastError_ GUARDED_BY(mu_);
  std::vector<std::string> localIPs_ GUARDED_BY(mu_);
  std::string hostname_ GUARDED_BY(mu_);
  MonoTime localAt_ GUARDED_BY(mu_);

  std::function<LocalInfo()> detectLocal_;
  std::function<MonoTime()> monoNow_;
  std::function<ClockReading()> clock_;

  const std::unique_ptr<AlarmGate> gate_;
  const std::string muteDir_;  // the folder of mutes.json; empty: kept in memory only
  Mutex muteFileMu_ ACQUIRED_BEFORE(mu_);
  uint64_t mutesSaved_ GUARDED_BY(muteFileMu_) = 0;  // the gate's revision in the file
  bool muteSaveFailed_ GUARDED_BY(muteFileMu_) = false;
  ResetSignal muteWake_;  // a mute or the flapping rule changed: the mute task looks again
  // Last: started when everything else is in place, ended first.
  std::jthread muteTask_;
};

// The free form of App::New.
inline Result<std::unique_ptr<App>> New(Options opts) { return App::New(std::move(opts)); }

}  // namespace orvitane::app
