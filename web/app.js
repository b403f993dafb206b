"use strict";

// Page state. Everything the page knows comes from the last state report.
let currentState = null;
let dirty = false;
let lastServerConfig = null;
let passwordSet = false;
let audioFile = "";
let disabledAlerts = [];
let disabledSlaves = [];
let toastTimer = null;
let busy = false;
let logSignature = "";
const LEVELS = new Set(["info", "warn", "error", "success"]);

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------
// Text helpers

function esc(value) {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function num(id, fallback) {
  const n = parseInt($(id).value, 10);
  return Number.isNaN(n) ? fallback : n;
}

function splitLines(text) {
  return String(text ?? "")
    .split(/\r?\n/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

function splitRecipients(text) {
  return String(text ?? "")
    .split(/[;,\r\n]+/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

function baseName(path) {
  const p = String(path ?? "");
  const part = p.split(/[\\/]/).pop();
  return part === "" ? p : part;
}

function two(n) {
  return String(n).padStart(2, "0");
}

function seconds(ms) {
  return `${Math.max(0, Math.round((ms || 0) / 1000))} s`;
}

function ago(ms) {
  if (ms === undefined || ms === null || ms < 0) return "–";
  const s = Math.round(ms / 1000);
  if (s < 1) return "gerade eben";
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h`;
  return `${Math.floor(h / 24)} d`;
}

function since(ms) {
  const text = ago(ms);
  return text === "gerade eben" || text === "–" ? text : `vor ${text}`;
}

function clock(ms) {
  if (!ms) return "–";
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function dateTime(ms) {
  if (!ms) return "–";
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${clock(ms)}`;
}

// ---------------------------------------------------------------------------
// Feedback

function toast(message, kind = "info") {
  const el = $("toast");
  el.textContent = message;
  el.className = `toast ${kind}`;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.add("hidden"), 5000);
}

function setBusy(value) {
  busy = value;
  $("saveBtn").disabled = value;
  $("toggleBtn").disabled = value;
}

function setPill(state, label) {
  const el = $("pill");
  el.className = `pill ${state}`;
  el.textContent = label;
}

// ---------------------------------------------------------------------------
// Requests

async function api(path, options = {}) {
  const headers = Object.assign({}, options.headers || {});
  if (!(options.body instanceof FormData)) headers["Content-Type"] = "application/json";
  let res;
  try {
    res = await fetch(path, Object.assign({}, options, { headers }));
  } catch (_) {
    throw new Error("Verbindung zur Anwendung fehlgeschlagen");
  }
  if (!res.ok) {
    let message = res.statusText || "Unbekannter Fehler";
    try {
      const body = await res.json();
      if (body && body.error) message = body.error;
    } catch (_) {
      // not a JSON envelope: keep the status text
    }
    throw new Error(message);
  }
  if (res.status === 204) return null;
  return res.json();
}

function postJSON(path, body) {
  return api(path, { method: "POST", body: JSON.stringify(body) });
}

// ---------------------------------------------------------------------------
// Loading the state and filling the form

async function refresh(initial) {
  try {
    const state = await api("/api/state");
    const text = JSON.stringify(state.config);
    if (text !== lastServerConfig && (initial || !dirty)) {
      fillForm(state.config, state.mailPasswordSet);
      lastServerConfig = text;
    }
    applyState(state);
  } catch (err) {
    setPill("stopped", "Nicht erreichbar");
    if (initial) toast(err.message, "error");
  }
}

function applyState(state, refill = false) {
  currentState = state;
  if (refill) {
    fillForm(state.config, state.mailPasswordSet);
    lastServerConfig = JSON.stringify(state.config);
  }
  updatePasswordHint(state.mailPasswordSet);
  renderStatus(state);
  renderLogs(state.logs || []);
}

function fillForm(config, hasPassword) {
  config = config || {};
  const mode = config.mode === "slave" ? "slave" : "master";
  $("modeMaster").checked = mode === "master";
  $("modeSlave").checked = mode === "slave";
  $("interval").value = config.intervalSeconds ?? "";
  $("missed").value = config.missedBeats ?? "";
  $("autoStart").checked = !!config.autoStart;

  const master = config.master || {};
  $("masterPort").value = master.listenPort ?? "";
  $("slaves").value = (master.slaves || []).join("\n");
  disabledAlerts = Array.isArray(master.disabledAlerts) ? master.disabledAlerts.slice() : [];
  disabledSlaves = Array.isArray(master.disabledSlaves) ? master.disabledSlaves.slice() : [];
  renderSlaveEnableChoices();

  const slave = config.slave || {};
  $("slaveHost").value = slave.masterHost || "";
  $("slavePort").value = slave.masterPort ?? "";
  $("slaveID").value = slave.id || "";

  const alerts = config.alerts || {};
  $("alertAudio").checked = !!alerts.audio;
  $("alertMail").checked = !!alerts.mail;
  $("alertRecovery").checked = !!alerts.notifyRecovery;
  $("alertReboot").checked = !!alerts.notifyReboot;
  $("repeatMinutes").value = alerts.repeatMinutes || 0;
  audioFile = alerts.audioFile || "";
  $("audioFile").value = "";
  $("audioFileHint").textContent = audioFile
    ? `Aktiv: ${baseName(audioFile)}`
    : "Kein eigener Ton – es wird der Systemton verwendet.";
  $("clearAudioBtn").disabled = !audioFile;

  const mail = alerts.mailSettings || {};
  $("mailHost").value = mail.host || "";
  $("mailPort").value = mail.port || 587;
  $("mailUser").value = mail.username || "";
  $("mailPassword").value = "";
  $("mailFrom").value = mail.from || "";
  $("mailTo").value = (mail.to || []).join(", ");
  $("mailTLS").checked = !!mail.implicitTLS;
  $("mailClear").checked = false;

  passwordSet = !!hasPassword;
  $("clearPasswordRow").classList.toggle("hidden", !passwordSet);
  dirty = false;
  updateModeUI();
  updateMailUI();
}

function selectedMode() {
  const checked = document.querySelector('input[name="mode"]:checked');
  return checked ? checked.value : "master";
}

function updateModeUI() {
  const mode = selectedMode();
  $("masterFields").classList.toggle("hidden", mode !== "master");
  $("slaveFields").classList.toggle("hidden", mode !== "slave");
  $("modeCardMaster").classList.toggle("active", mode === "master");
  $("modeCardSlave").classList.toggle("active", mode === "slave");
  if (mode !== "slave") $("intervalSyncHint").classList.add("hidden");
}

function updateMailUI() {
  $("mailFields").classList.toggle("inactive", !$("alertMail").checked);
}

function updatePasswordHint(hasPassword) {
  passwordSet = !!hasPassword;
  $("mailPassword").placeholder = passwordSet ? "•••••••• (gespeichert)" : "Passwort";
  if (!dirty) $("clearPasswordRow").classList.toggle("hidden", !passwordSet);
}

// ---------------------------------------------------------------------------
// Working lists and the monitor switches

function alertsEnabled(key) {
  return !disabledAlerts.includes(key);
}

function setAlertsEnabled(key, enabled) {
  disabledAlerts = editList(disabledAlerts, key, enabled);
}

function slaveEnabled(key) {
  return !disabledSlaves.includes(key);
}

function setSlaveEnabled(key, enabled) {
  disabledSlaves = editList(disabledSlaves, key, enabled);
}

function editList(list, key, enabled) {
  if (enabled) return list.filter((k) => k !== key);
  return list.includes(key) ? list : list.concat([key]);
}

function renderSlaveEnableChoices() {
  const entries = splitLines($("slaves").value);
  const box = $("slaveEnableChoices");
  if (entries.length === 0) {
    box.innerHTML =
      '<p class="hint">Keine Slaves eingetragen – alle Heartbeats werden akzeptiert und überwacht.</p>';
    return;
  }
  box.innerHTML = entries
    .map(
      (entry) =>
        `<label class="check"><input type="checkbox" data-slave="${esc(entry)}"${
          slaveEnabled(entry) ? " checked" : ""
        }><span>${esc(entry)}</span></label>`
    )
    .join("");
}

function onSlaveEnableChoiceChange(event) {
  const box = event.target;
  if (!box || !box.hasAttribute || !box.hasAttribute("data-slave")) return;
  setSlaveEnabled(box.getAttribute("data-slave").trim(), box.checked);
  dirty = true;
}

// ---------------------------------------------------------------------------
// Reading, checking and saving the form

function collectMail() {
  return {
    host: $("mailHost").value.trim(),
    port: num("mailPort", 587),
    username: $("mailUser").value.trim(),
    password: $("mailPassword").value,
    from: $("mailFrom").value.trim(),
    to: splitRecipients($("mailTo").value),
    implicitTLS: $("mailTLS").checked,
    clearPassword: $("mailClear").checked,
  };
}

function collectConfig() {
  return {
    mode: selectedMode(),
    intervalSeconds: num("interval", 5),
    missedBeats: num("missed", 3),
    autoStart: $("autoStart").checked,
    master: {
      listenPort: num("masterPort", 7777),
      slaves: splitLines($("slaves").value),
      disabledAlerts: disabledAlerts.slice(),
      disabledSlaves: disabledSlaves.slice(),
    },
    slave: {
      masterHost: $("slaveHost").value.trim(),
      masterPort: num("slavePort", 7777),
      id: $("slaveID").value.trim(),
    },
    alerts: {
      audio: $("alertAudio").checked,
      audioFile: audioFile,
      mail: $("alertMail").checked,
      notifyRecovery: $("alertRecovery").checked,
      notifyReboot: $("alertReboot").checked,
      repeatMinutes: num("repeatMinutes", 0),
      mailSettings: collectMail(),
    },
  };
}

function outOfRange(v, lo, hi) {
  return v < lo || v > hi;
}

function validateConfig(config) {
  const mail = config.alerts.mailSettings;
  const mailOn = config.alerts.mail;
  if (outOfRange(config.intervalSeconds, 1, 3600))
    return "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen.";
  if (outOfRange(config.missedBeats, 1, 100)) return "Verpasste Heartbeats müssen zwischen 1 und 100 liegen.";
  if (config.mode === "master" && outOfRange(config.master.listenPort, 1, 65535))
    return "UDP-Port muss zwischen 1 und 65535 liegen.";
  if (config.mode === "slave" && config.slave.masterHost === "") return "Bitte die Master-Adresse eintragen.";
  if (config.mode === "slave" && outOfRange(config.slave.masterPort, 1, 65535))
    return "Master-Port muss zwischen 1 und 65535 liegen.";
  if (config.alerts.repeatMinutes < 0) return "Die Wiederholung darf nicht negativ sein.";
  if (mailOn && mail.host === "") return "Bitte den SMTP-Server eintragen.";
  if (mailOn && outOfRange(mail.port, 1, 65535)) return "SMTP-Port muss zwischen 1 und 65535 liegen.";
  if (mailOn && mail.from === "") return "Bitte einen Absender eintragen.";
  if (mailOn && mail.to.length === 0) return "Bitte mindestens einen Empfänger eintragen.";
  return "";
}

async function saveConfig(event) {
  event.preventDefault();
  if (busy) return;
  const config = collectConfig();
  const problem = validateConfig(config);
  if (problem) {
    toast(problem, "error");
    return;
  }
  setBusy(true);
  try {
    const state = await postJSON("/api/config", config);
    applyState(state, true);
    toast(state.running ? "Gespeichert – Überwachung neu gestartet" : "Konfiguration gespeichert", "success");
  } catch (err) {
    toast(err.message, "error");
  } finally {
    setBusy(false);
  }
}

function syncSlaveTimingFields(slave) {
  const fromMaster = !!(slave && slave.intervalFromMaster);
  $("intervalSyncHint").classList.toggle("hidden", !fromMaster);
  if (!fromMaster || dirty) return;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const values = {
    interval: clamp(Math.round((slave.intervalMs || 0) / 1000), 1, 3600),
    missed: clamp(slave.missedBeats || 0, 1, 100),
  };
  for (const [id, value] of Object.entries(values)) {
    const el = $(id);
    if (document.activeElement !== el && el.value !== String(value)) el.value = String(value);
  }
}

// ---------------------------------------------------------------------------
// Live views

function renderStatus(state) {
  const role = state.master ? "Master" : state.slave ? "Slave" : state.config && state.config.mode === "slave" ? "Slave" : "Master";
  if (state.running) setPill("running", `${role} läuft`);
  else setPill("stopped", "Gestoppt");

  const btn = $("toggleBtn");
  btn.textContent = state.running ? "Stop" : "Start";
  btn.classList.toggle("danger", !!state.running);
  btn.classList.toggle("primary", !state.running);

  $("stoppedPanel").classList.toggle("hidden", !!state.running);
  $("masterPanel").classList.toggle("hidden", !(state.running && state.master));
  $("slavePanel").classList.toggle("hidden", !(state.running && state.slave));

  if (state.configPath) $("configPath").textContent = state.configPath;
  if (state.version) $("version").textContent = state.version;
  if (state.hostname) $("hostname").textContent = state.hostname;

  $("statusMeta").textContent =
    state.running && state.startedAtMs ? `seit ${clock(state.startedAtMs)} Uhr` : state.lastError || "";
  $("localBoot").textContent = state.bootTimeMs
    ? `Letzter Start dieses Rechners: ${dateTime(state.bootTimeMs)}`
    : "";

  if (state.running && state.master) renderMaster(state);
  if (state.running && state.slave) renderSlave(state);
}

function peerStatus(peer) {
  if (!peer.expected) return { dot: "muted", label: "ignoriert" };
  if (!peer.seen && peer.alerted) return { dot: "offline", label: "offline" };
  if (!peer.seen) return { dot: "pending", label: "ausstehend" };
  if (peer.online) return { dot: "online", label: "online" };
  return { dot: "offline", label: "offline" };
}

function renderMaster(state) {
  const master = state.master;
  const ips = state.localIPs && state.localIPs.length ? state.localIPs : ["127.0.0.1"];
  $("listenTargets").innerHTML = ips
    .map((ip) => `<span class="chip">${esc(ip)}:${esc(master.listenPort)}</span>`)
    .join("");
  $("masterTiming").textContent = `Intervall ${seconds(master.intervalMs)} · Alarm nach ${seconds(
    master.timeoutMs
  )} ohne Heartbeat`;

  const peers = master.peers || [];
  $("peerRows").innerHTML = peers
    .map((peer) => {
      const name = peer.id && peer.id !== peer.addr ? peer.id : peer.addr;
      const st = peerStatus(peer);
      const badge = peer.expected ? "" : ' <span class="badge">unbekannt</span>';
      const key = peer.key || peer.addr;
      const alarm = peer.expected
        ? `<label class="check switch"><input type="checkbox" data-peer="${esc(key)}" aria-label="Alarme für ${esc(
            key
          )}"${alertsEnabled(key) ? " checked" : ""}><span>${alertsEnabled(key) ? "an" : "aus"}</span></label>`
        : '<span class="muted">–</span>';
      return `<tr>
        <td><strong>${esc(name)}</strong></td>
        <td class="mono muted">${esc(peer.addr)}</td>
        <td><span class="dot ${st.dot}"></span> ${esc(st.label)}${badge}</td>
        <td class="tabular">${esc(peer.seen ? since(peer.silentMs) : "noch nie")}</td>
        <td class="tabular">${esc(peer.bootMs ? dateTime(peer.bootMs) : "–")}</td>
        <td class="nowrap">${alarm}</td>
      </tr>`;
    })
    .join("");
  $("peerEmpty").classList.toggle("hidden", peers.length !== 0);
}

function renderSlave(state) {
  const slave = state.slave;
  const colour = slave.connected ? "online" : slave.alerted ? "offline" : "pending";
  $("slaveLink").className = `link-state ${colour}`;
  $("slaveDot").className = `dot ${colour}`;
  $("slaveState").textContent = slave.connected ? "Verbunden" : slave.alerted ? "Keine Antwort" : "Warte auf Master";
  const syncHint = slave.intervalFromMaster ? " · Intervall vom Master" : "";
  let detail;
  if (slave.connected) detail = `Antwort ${since(slave.silentMs)} · Timeout ${seconds(slave.timeoutMs)}${syncHint}`;
  else if (slave.alerted)
    detail = `Seit ${ago(slave.silentMs)} keine Antwort · Timeout ${seconds(slave.timeoutMs)}${syncHint}`;
  else detail = `Sende alle ${seconds(slave.intervalMs)} an ${slave.master}${syncHint}`;
  $("slaveStateDetail").textContent = detail;

  $("slaveMaster").textContent = slave.master || "–";
  $("slaveLastAck").textContent = slave.gotAck ? since(slave.silentMs) : "–";
  let rtt = "–";
  if (slave.gotAck && typeof slave.rttMs === "number" && slave.rttMs >= 0) {
    rtt = slave.rttMs < 1 ? "<1 ms" : `${slave.rttMs} ms`;
  }
  $("slaveRTT").textContent = rtt;
  $("slaveCounts").textContent = `${slave.sent ?? 0} / ${slave.acks ?? 0}`;
  $("slaveMasterBoot").textContent = slave.masterBootMs ? dateTime(slave.masterBootMs) : "–";
  $("slaveLocalBoot").textContent = state.bootTimeMs ? dateTime(state.bootTimeMs) : "–";

  const errLine = $("slaveError");
  errLine.classList.toggle("hidden", !slave.lastError);
  errLine.textContent = slave.lastError ? `Letzter Sendefehler: ${slave.lastError}` : "";

  syncSlaveTimingFields(slave);
}

function renderLogs(logs) {
  const last = logs.length ? logs[logs.length - 1].timeMs : 0;
  const signature = `${logs.length}:${last}`;
  if (signature === logSignature) return;
  logSignature = signature;
  const list = $("logList");
  const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= 30;
  const shown = logs.slice(-250);
  if (shown.length === 0) {
    list.innerHTML = '<p class="empty">Noch keine Ereignisse.</p>';
    return;
  }
  list.innerHTML = shown
    .map((entry) => {
      const level = LEVELS.has(entry.level) ? entry.level : "info";
      return `<div class="log-entry ${level}"><span class="log-time">${esc(clock(entry.timeMs))}</span><span class="log-msg">${esc(
        entry.msg
      )}</span></div>`;
    })
    .join("");
  if (nearBottom || shown.length <= 3) list.scrollTop = list.scrollHeight;
}

// ---------------------------------------------------------------------------
// Actions

async function toggleMonitor() {
  if (busy) return;
  const running = !!(currentState && currentState.running);
  setBusy(true);
  try {
    if (!running) {
      if (dirty) {
        const config = collectConfig();
        const problem = validateConfig(config);
        if (problem) throw new Error(problem);
        applyState(await postJSON("/api/config", config), true);
      }
      const state = await api("/api/start", { method: "POST" });
      applyState(state);
      toast(`Überwachung gestartet (${state.master ? "Master" : "Slave"})`, "success");
    } else {
      applyState(await api("/api/stop", { method: "POST" }));
      toast("Überwachung gestoppt", "success");
    }
  } catch (err) {
    toast(err.message, "error");
    refresh(false);
  } finally {
    setBusy(false);
  }
}

async function onPeerAlertToggle(event) {
  const box = event.target;
  if (!box || !box.hasAttribute || !box.hasAttribute("data-peer")) return;
  const key = box.getAttribute("data-peer");
  const enabled = box.checked;
  box.disabled = true;
  try {
    const state = await postJSON("/api/master/alerts", { key, enabled });
    setAlertsEnabled(key, enabled);
    applyState(state);
    toast(`Alarme für ${key} ${enabled ? "aktiviert" : "deaktiviert"}`, "success");
  } catch (err) {
    box.checked = !enabled;
    toast(err.message, "error");
  } finally {
    box.disabled = false;
  }
}

async function testAudio() {
  const btn = $("testAudioBtn");
  btn.disabled = true;
  try {
    await postJSON("/api/test/audio", { file: audioFile });
    toast(audioFile ? "Eigener Alarmton wurde abgespielt" : "Signalton wurde abgespielt", "success");
  } catch (err) {
    toast(err.message, "error");
  } finally {
    btn.disabled = false;
  }
}

async function testMail() {
  const btn = $("testMailBtn");
  btn.disabled = true;
  try {
    await postJSON("/api/test/mail", collectMail());
    toast("Test-E-Mail wurde gesendet", "success");
  } catch (err) {
    toast(err.message, "error");
  } finally {
    btn.disabled = false;
  }
}

async function uploadAudio() {
  const chooser = $("audioFile");
  const file = chooser.files && chooser.files[0];
  if (!file) return;
  const name = file.name.toLowerCase();
  if (!name.endsWith(".wav") && !name.endsWith(".mp3")) {
    toast("Bitte eine WAV- oder MP3-Datei auswählen.", "error");
    chooser.value = "";
    return;
  }
  if (file.size > 20 * 1024 * 1024) {
    toast("Die Audiodatei ist größer als 20 MB.", "error");
    chooser.value = "";
    return;
  }
  const form = new FormData();
  form.append("file", file);
  setBusy(true);
  try {
    const state = await api("/api/audio", { method: "POST", body: form });
    applyState(state, true);
    toast(`Alarmton „${file.name}“ gespeichert`, "success");
  } catch (err) {
    toast(err.message, "error");
  } finally {
    chooser.value = "";
    setBusy(false);
  }
}

async function clearAudio() {
  if (!audioFile) return;
  setBusy(true);
  try {
    applyState(await api("/api/audio", { method: "DELETE" }), true);
    toast("Eigener Alarmton entfernt", "success");
  } catch (err) {
    toast(err.message, "error");
  } finally {
    setBusy(false);
  }
}

async function clearLogs() {
  try {
    const state = await api("/api/logs", { method: "DELETE" });
    logSignature = "";
    applyState(state);
  } catch (err) {
    toast(err.message, "error");
  }
}

// ---------------------------------------------------------------------------
// Start-up

function bindEvents() {
  const form = $("configForm");
  form.addEventListener("input", () => {
    dirty = true;
  });
  form.addEventListener("change", () => {
    dirty = true;
    updateModeUI();
    updateMailUI();
  });
  form.addEventListener("submit", saveConfig);
  $("slaves").addEventListener("input", renderSlaveEnableChoices);
  $("slaveEnableChoices").addEventListener("change", onSlaveEnableChoiceChange);
  $("modeMaster").addEventListener("change", updateModeUI);
  $("modeSlave").addEventListener("change", updateModeUI);
  $("alertMail").addEventListener("change", updateMailUI);

  $("toggleBtn").addEventListener("click", toggleMonitor);
  $("testAudioBtn").addEventListener("click", testAudio);
  $("testMailBtn").addEventListener("click", testMail);
  $("clearLogBtn").addEventListener("click", clearLogs);
  $("audioFile").addEventListener("change", uploadAudio);
  $("clearAudioBtn").addEventListener("click", clearAudio);
  $("peerRows").addEventListener("change", onPeerAlertToggle);
}

function startPolling() {
  setInterval(() => {
    if (!document.hidden) refresh(false);
  }, 1000);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) refresh(false);
  });
}

bindEvents();
refresh(true);
startPolling();
