/*
 * Renders app::Metrics as text in the Prometheus exposition format. Writer builds each family by
 * running a callback that appends samples to a scratch buffer. HELP, TYPE and those samples reach
 * the output only if the callback wrote at least one sample, so an empty family disappears. Every
 * peer label value goes through EscapeLabelValue.
 */
#include "server/internal/metrics_text.h"

#include <fmt/format.h>

#include <functional>

#include "common/utf8.h"

namespace orvitane::server {

namespace {

class Writer {
 public:
  // HELP and TYPE, then the samples; a family without samples is left out.
  void Family(std::string_view name, std::string_view type, std::string_view help,
              const std::function<void(Writer&)>& samples) {
    // The scratch buffer is saved and restored around the callback, so the samples of one family
    // never mix with those of a Family call made around it.
    std::string before = std::move(samples_);
    samples_.clear();
    samples(*this);
    if (!samples_.empty()) {
      out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
      out_ += samples_;
    }
    samples_ = std::move(before);
  }
  void Sample(std::string_view name, std::string_view labels, double value) {
    samples_ += name;
    if (!labels.empty()) samples_ += fmt::format("{{{}}}", labels);
    samples_ += ' ';
    // A double prints in fmt's shortest round-trip form, e.g. 2500 ms of silence divided by 1000.0
    // prints as 2.5.
    samples_ += fmt::format("{}", value);
    samples_ += '\n';
  }
  // Counters and flags use this overload, so large counts print exactly as integers, with no
  // rounding through a double.
  void Sample(std::string_view name, std::string_view labels, uint64_t value) {
    samples_ += name;
    if (!labels.empty()) samples_ += fmt::format("{{{}}}", labels);
    samples_ += fmt::format(" {}\n", value);
  }
  // The output is moved out, so Take gives the whole text once.
  sys::BulkString Take() { return std::move(out_); }

 private:
  sys::BulkString out_;  // megabytes with thousands of peers
  std::string samples_;
};

// These are the labels shared by every per-peer family, so their series line up across families.
std::string peerLabels(const app::PeerMetrics& p) {
  return fmt::format("peer=\"{}\",addr=\"{}\"", EscapeLabelValue(p.Peer), EscapeLabelValue(p.Addr));
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  // The value is first passed through ToValidUtf8. After that, only backslash, double quote and
  // line feed are escaped, e.g. a"b becomes a\"b.
  for (char c : ToValidUtf8(value)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

sys::BulkString FormatMetrics(const app::Metrics& m) {
  Writer w;
  w.Family("orvitane_watch_running", "gauge", "1 während die Überwachung läuft, sonst 0.",
           [&](Writer& s) {
             // With no mode the sample has no label and the value 0. Otherwise it carries mode="…"
             // and the value 1. Either way this family always has one sample.
             s.Sample("orvitane_watch_running",
                      m.Mode.empty() ? std::string() : fmt::format("mode=\"{}\"", m.Mode),
                      uint64_t{m.Mode.empty() ? 0u : 1u});
           });
  w.Family("orvitane_peer_up", "gauge",
           "1 wenn der Peer erreichbar ist, sonst 0 (beim Slave: sein Master).", [&](Writer& s) {
             for (const app::PeerMetrics& p : m.Peers) {
               s.Sample("orvitane_peer_up", peerLabels(p), uint64_t{p.Up ? 1u : 0u});
             }
           });
  w.Family("orvitane_peer_heartbeat_age_seconds", "gauge",
           "Sekunden seit dem letzten Heartbeat des Peers (beim Slave: seit der letzten Antwort "
           "des Masters), seit dem Start, solange keiner kam.",
           [&](Writer& s) {
             for (const app::PeerMetrics& p : m.Peers) {
               // SilentMs is in milliseconds and the family is in seconds, e.g. 1500 becomes 1.5.
               s.Sample("orvitane_peer_heartbeat_age_seconds", peerLabels(p),
                        static_cast<double>(p.SilentMs) / 1000.0);
             }
           });
  w.Family("orvitane_peer_reboots_total", "counter", "Neustarts des Peers seit dem Programmstart.",
           [&](Writer& s) {
             for (const app::PeerMetrics& p : m.Peers) {
               s.Sample("orvitane_peer_reboots_total", peerLabels(p), p.Reboots);
             }
           });
  w.Family("orvitane_peer_outages_total", "counter", "Ausfälle des Peers seit dem Programmstart.",
           [&](Writer& s) {
             for (const app::PeerMetrics& p : m.Peers) {
               s.Sample("orvitane_peer_outages_total", peerLabels(p), p.Outages);
             }
           });
  w.Family("orvitane_peer_muted", "gauge",
           "1 solange die Alarme des Peers stumm geschaltet sind (auch durch Wartung), sonst 0.",
           [&](Writer& s) {
             for (const app::PeerMetrics& p : m.Peers) {
               s.Sample("orvitane_peer_muted", peerLabels(p), uint64_t{p.Muted ? 1u : 0u});
             }
           });
  w.Family("orvitane_peer_acknowledged", "gauge",
           "1 solange der Ausfall des Peers quittiert ist, sonst 0.", [&](Writer& s) {
             for (const app::PeerMetrics& p : m.Peers) {
               s.Sample("orvitane_peer_acknowledged", peerLabels(p),
                        uint64_t{p.Acknowledged ? 1u : 0u});
             }
           });
  w.Family("orvitane_master_rtt_seconds", "gauge",
           "Umlaufzeit vom letzten Heartbeat bis zur Antwort des Masters (nur beim Slave).",
           [&](Writer& s) {
             // The sample borrows the first peer's labels. When there is no RTT or no peer,
             // nothing is written and the family is left out.
             if (m.RTTMs && !m.Peers.empty()) {
               s.Sample("orvitane_master_rtt_seconds", peerLabels(m.Peers.front()),
                        static_cast<double>(*m.RTTMs) / 1000.0);
             }
           });
  // This is shorthand for a family with one unlabelled sample. Because of that, such counters are
  // always written, even when they are zero.
  auto counter = [&w](std::string_view name, std::string_view help, uint64_t v) {
    w.Family(name, "counter", help, [&](Writer& s) { s.Sample(name, "", v); });
  };
  counter("orvitane_heartbeats_received_total", "Empfangene Heartbeats seit dem Programmstart.",
          m.HeartbeatsReceived);
  counter("orvitane_acks_sent_total", "Gesendete Bestätigungen seit dem Programmstart.",
          m.AcksSent);
  counter("orvitane_malformed_datagrams_total",
          "Datagramme, die keine gültige Nachricht waren, seit dem Programmstart.", m.Malformed);
  counter("orvitane_heartbeats_sent_total", "Gesendete Heartbeats seit dem Programmstart.",
          m.HeartbeatsSent);
  counter("orvitane_acks_received_total", "Empfangene Bestätigungen seit dem Programmstart.",
          m.AcksReceived);
  w.Family("orvitane_alerts_total", "counter", "Ausgelöste Alarme nach Art seit dem Programmstart.",
           [&](Writer& s) {
             // All three kinds share one HELP and TYPE and differ only by the kind label.
             s.Sample("orvitane_alerts_total", "kind=\"offline\"", m.Alerts.Offline);
             s.Sample("orvitane_alerts_total", "kind=\"online\"", m.Alerts.Online);
             s.Sample("orvitane_alerts_total", "kind=\"reboot\"", m.Alerts.Reboot);
           });
  counter("orvitane_mails_sent_total", "Gesendete Alarm-E-Mails seit dem Programmstart.",
          m.Alerts.MailsSent);
  counter("orvitane_mails_failed_total", "Fehlgeschlagene Alarm-E-Mails seit dem Programmstart.",
          m.Alerts.MailsFailed);
  counter("orvitane_pushes_sent_total",
          "Gesendete Push-Nachrichten (je Ziel) seit dem Programmstart.", m.Alerts.PushesSent);
  counter("orvitane_pushes_failed_total",
          "Fehlgeschlagene Push-Nachrichten (je Ziel) seit dem Programmstart.",
          m.Alerts.PushesFailed);
  return w.Take();
}

}  // namespace orvitane::server
