"use strict";

// Limits and defaults that the page checks before it sends anything. Each mirrors a rule of the
// program, which checks again and has the last word.
const LIMITS = {
  // Configuration check: the heartbeat interval is 1 to 3600 seconds; an empty field sends 5.
  interval: { min: 1, max: 3600, fallback: 5 },
  // Configuration check: 1 to 100 missed beats before the alarm; an empty field sends 3.
  missed: { min: 1, max: 100, fallback: 3 },
  // Configuration check: every UDP and SMTP port is 1 to 65535.
  port: { min: 1, max: 65535 },
  // Configuration defaults: UDP port 7777 on both sides, SMTP port 587.
  masterPort: 7777,
  slavePort: 7777,
  mailPort: 587,
  // Configuration check: the repeat period is not negative; its upper bound is the program's to check.
  repeatMinutes: { min: 0, fallback: 0 },
  // Alarm-sound upload: the program stores at most 20 MiB.
  audioBytes: 20 * 1024 * 1024,
};

// Timing of the page itself.
const POLL_MS = 1000;
const POLL_TIMEOUT_MS = 10000; // a poll that hangs this long counts as no connection
const TOAST_MS = 5000;
const LOG_SHOWN = 250;
const LOG_FOLLOW_PX = 30; // a list scrolled this close to its end keeps following new lines

// Page state. Everything the page knows comes from the last state report.
let currentState = null;
let dirty = false;
let lastServerConfig = null;
let passwordSet = false;
let audioFile = "";
let disabledAlerts = [];
let disabledSlaves = [];
let toastTimer = null;
let busy = 0; // actions that hold save and start/stop; counted, so overlapping ones end right
let polling = false; // a state request is open; the next tick does not start another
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
// Feedback and drawing

function toast(message, kind = "info") {
  const el = $("toast");
  el.textContent = message;
  el.className = `toast ${kind}`;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.add("hidden"), TOAST_MS);
}

function setBusy(value) {
  busy = Math.max(0, busy + (value ? 1 : -1));
  $("saveBtn").disabled = busy > 0;
  $("toggleBtn").disabled = busy > 0;
}

function setPill(state, label) {
  const el = $("pill");
  setClass(el, `pill ${state}`);
  setText(el, label);
}

// The views are drawn every second. Writing only what changed keeps selections, focus and
// scroll positions, and spares screen readers a stream of identical updates.
const drawnMarkup = new WeakMap();

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function setHTML(el, html) {
  if (drawnMarkup.get(el) === html) return;
  el.innerHTML = html;
  drawnMarkup.set(el, html);
}

function setClass(el, name) {
  if (el.className !== name) el.className = name;
}

function show(el, visible) {
  el.classList.toggle("hidden", !visible);
}

// A view that throws is a bug in the page, not a lost connection: report it and draw the rest.
function draw(view, ...args) {
  try {
    view(...args);
  } catch (err) {
    console.error(`Orvitane: ${view.name} fehlgeschlagen`, err);
  }
}

// ---------------------------------------------------------------------------
// Requests

async function api(path, options = {}) {
  const { timeoutMs, ...init } = options;
  const headers = Object.assign({}, init.headers || {});
  if (!(init.body instanceof FormData)) headers["Content-Type"] = "application/json";
  if (timeoutMs) init.signal = AbortSignal.timeout(timeoutMs);
  let res;
  try {
    res = await fetch(path, Object.assign({}, init, { headers }));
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

// Runs one action: holds the busy state or disables its own control, toasts the success message
// that the work returns (if any) or the error it throws, and releases what it held on every way out.
async function act({ holdsBusy = false, control = null, onError = null, always = null }, work) {
  // A disabled control drops the focus; a keyboard user gets it back when the action ends.
  const refocus = !!control && document.activeElement === control;
  if (holdsBusy) setBusy(true);
  if (control) control.disabled = true;
  try {
    const message = await work();
    if (message) toast(message, "success");
  } catch (err) {
    toast(err.message, "error");
    if (onError) onError(err);
  } finally {
    if (always) always();
    if (control) control.disabled = false;
    if (refocus && control.isConnected && (!document.activeElement || document.activeElement === document.body)) {
      control.focus();
    }
    if (holdsBusy) setBusy(false);
  }
}

// ---------------------------------------------------------------------------
// Loading the state and filling the form

async function refresh(initial) {
  if (polling) return;
  polling = true;
  let state;
  try {
    state = await api("/api/state", { timeoutMs: POLL_TIMEOUT_MS });
  } catch (err) {
    setPill("stopped", "Nicht erreichbar");
    if (initial) toast(err.message, "error");
    return;
  } finally {
    polling = false;
  }
  draw(takeState, state, initial);
}

function takeState(state, initial) {
  const text = JSON.stringify(state.config);
  if (text !== lastServerConfig && (initial || !dirty)) {
    draw(fillForm, state.config, state.mailPasswordSet);
    lastServerConfig = text;
  }
  applyState(state);
}

function applyState(state, refill = false) {
  currentState = state;
  if (refill) {
    draw(fillForm, state.config, state.mailPasswordSet);
    lastServerConfig = JSON.stringify(state.config);
  }
  draw(updatePasswordHint, state.mailPasswordSet);
  draw(renderStatus, state);
  draw(renderLogs, state.logs || []);
  draw(historyAfterState, state);
}

function fillForm(config, hasPassword) {
  config = config || {};
  const mode = config.mode === "slave" ? "slave" : "master";
  $("modeMaster").checked = mode === "master";
  $("modeSlave").checked = mode === "slave";
  $("interval").value = config.intervalSeconds ?? "";
  $("missed").value = config.missedBeats ?? "";
  $("autoStart").checked = !!config.autoStart;
  $("metricsEnabled").checked = !!config.metrics;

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
  $("mailPort").value = mail.port || LIMITS.mailPort;
  $("mailUser").value = mail.username || "";
  $("mailPassword").value = "";
  $("mailFrom").value = mail.from || "";
  $("mailTo").value = (mail.to || []).join(", ");
  $("mailTLS").checked = !!mail.implicitTLS;
  $("mailClear").checked = false;

  passwordSet = !!hasPassword;
  show($("clearPasswordRow"), passwordSet);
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
  show($("masterFields"), mode === "master");
  show($("slaveFields"), mode === "slave");
  $("modeCardMaster").classList.toggle("active", mode === "master");
  $("modeCardSlave").classList.toggle("active", mode === "slave");
  if (mode !== "slave") show($("intervalSyncHint"), false);
}

function updateMailUI() {
  $("mailFields").classList.toggle("inactive", !$("alertMail").checked);
}

function updatePasswordHint(hasPassword) {
  passwordSet = !!hasPassword;
  const placeholder = passwordSet ? "•••••••• (gespeichert)" : "Passwort";
  if ($("mailPassword").placeholder !== placeholder) $("mailPassword").placeholder = placeholder;
  if (!dirty) show($("clearPasswordRow"), passwordSet);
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
    box.innerHTML = '<p class="hint">Keine Slaves eingetragen – alle Heartbeats werden akzeptiert und überwacht.</p>';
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
    port: num("mailPort", LIMITS.mailPort),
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
    intervalSeconds: num("interval", LIMITS.interval.fallback),
    missedBeats: num("missed", LIMITS.missed.fallback),
    autoStart: $("autoStart").checked,
    master: {
      listenPort: num("masterPort", LIMITS.masterPort),
      slaves: splitLines($("slaves").value),
      disabledAlerts: disabledAlerts.slice(),
      disabledSlaves: disabledSlaves.slice(),
    },
    slave: {
      masterHost: $("slaveHost").value.trim(),
      masterPort: num("slavePort", LIMITS.slavePort),
      id: $("slaveID").value.trim(),
    },
    alerts: {
      audio: $("alertAudio").checked,
      audioFile: audioFile,
      mail: $("alertMail").checked,
      notifyRecovery: $("alertRecovery").checked,
      notifyReboot: $("alertReboot").checked,
      repeatMinutes: num("repeatMinutes", LIMITS.repeatMinutes.fallback),
      mailSettings: collectMail(),
    },
    // Like the file, the body names the switch only when it is on.
    ...($("metricsEnabled").checked ? { metrics: true } : {}),
  };
}

function outside(value, { min, max = Infinity }) {
  return value < min || value > max;
}

// The first failing check's message, or "" when the configuration may be sent.
function validateConfig(config) {
  const { master, slave, alerts } = config;
  const mail = alerts.mailSettings;
  const checks = [
    [outside(config.intervalSeconds, LIMITS.interval), "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen."],
    [outside(config.missedBeats, LIMITS.missed), "Verpasste Heartbeats müssen zwischen 1 und 100 liegen."],
    [config.mode === "master" && outside(master.listenPort, LIMITS.port), "UDP-Port muss zwischen 1 und 65535 liegen."],
    [config.mode === "slave" && slave.masterHost === "", "Bitte die Master-Adresse eintragen."],
    [config.mode === "slave" && outside(slave.masterPort, LIMITS.port), "Master-Port muss zwischen 1 und 65535 liegen."],
    [outside(alerts.repeatMinutes, LIMITS.repeatMinutes), "Die Wiederholung darf nicht negativ sein."],
    [alerts.mail && mail.host === "", "Bitte den SMTP-Server eintragen."],
    [alerts.mail && outside(mail.port, LIMITS.port), "SMTP-Port muss zwischen 1 und 65535 liegen."],
    [alerts.mail && mail.from === "", "Bitte einen Absender eintragen."],
    [alerts.mail && mail.to.length === 0, "Bitte mindestens einen Empfänger eintragen."],
  ];
  const failed = checks.find(([fails]) => fails);
  return failed ? failed[1] : "";
}

// The form's configuration once it passes the page's checks; throws the first failing check.
function checkedConfig() {
  const config = collectConfig();
  const problem = validateConfig(config);
  if (problem) throw new Error(problem);
  return config;
}

async function saveConfig(event) {
  event.preventDefault();
  if (busy) return;
  let config;
  try {
    config = checkedConfig();
  } catch (err) {
    toast(err.message, "error");
    return;
  }
  await act({ holdsBusy: true }, async () => {
    const state = await postJSON("/api/config", config);
    applyState(state, true);
    return state.running ? "Gespeichert – Überwachung neu gestartet" : "Konfiguration gespeichert";
  });
}

function syncSlaveTimingFields(slave) {
  const fromMaster = !!(slave && slave.intervalFromMaster);
  show($("intervalSyncHint"), fromMaster);
  if (!fromMaster || dirty) return;
  const clamp = (v, { min, max }) => Math.min(max, Math.max(min, v));
  const values = {
    interval: clamp(Math.round((slave.intervalMs || 0) / 1000), LIMITS.interval),
    missed: clamp(slave.missedBeats || 0, LIMITS.missed),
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
  setText(btn, state.running ? "Stop" : "Start");
  btn.classList.toggle("danger", !!state.running);
  btn.classList.toggle("primary", !state.running);

  show($("stoppedPanel"), !state.running);
  show($("masterPanel"), !!(state.running && state.master));
  show($("slavePanel"), !!(state.running && state.slave));

  if (state.configPath) setText($("configPath"), state.configPath);
  if (state.version) setText($("version"), state.version);
  if (state.hostname) setText($("hostname"), state.hostname);

  setText($("statusMeta"), state.running && state.startedAtMs ? `seit ${clock(state.startedAtMs)} Uhr` : state.lastError || "");
  setText($("localBoot"), state.bootTimeMs ? `Letzter Start dieses Rechners: ${dateTime(state.bootTimeMs)}` : "");

  if (state.running && state.master) draw(renderMaster, state);
  if (state.running && state.slave) draw(renderSlave, state);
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
  setHTML($("listenTargets"), ips.map((ip) => `<span class="chip">${esc(ip)}:${esc(master.listenPort)}</span>`).join(""));
  setText($("masterTiming"), `Intervall ${seconds(master.intervalMs)} · Alarm nach ${seconds(master.timeoutMs)} ohne Heartbeat`);
  renderPeers(master.peers || []);
}

// The rows stay in place and change cell by cell, so an alarm switch keeps the focus.
function renderPeers(peers) {
  const body = $("peerRows");
  const rows = new Map([...body.rows].map((tr) => [tr.dataset.addr, tr]));
  peers.forEach((peer, index) => {
    let tr = rows.get(String(peer.addr));
    if (tr) rows.delete(tr.dataset.addr);
    else tr = newPeerRow(String(peer.addr));
    if (body.rows[index] !== tr) body.insertBefore(tr, body.rows[index] || null);
    fillPeerRow(tr, peer);
  });
  for (const gone of rows.values()) gone.remove();
  show($("peerEmpty"), peers.length === 0);
}

function newPeerRow(addr) {
  const tr = document.createElement("tr");
  tr.dataset.addr = addr;
  for (const cls of ["", "mono muted", "", "tabular", "tabular", "nowrap"]) {
    const td = tr.insertCell();
    if (cls) td.className = cls;
  }
  return tr;
}

function fillPeerRow(tr, peer) {
  const [nameCell, addrCell, statusCell, beatCell, bootCell, alarmCell] = tr.cells;
  const name = peer.id && peer.id !== peer.addr ? peer.id : peer.addr;
  const st = peerStatus(peer);
  const badge = peer.expected ? "" : ' <span class="badge">unbekannt</span>';
  setHTML(nameCell, `<strong>${esc(name)}</strong>`);
  setText(addrCell, String(peer.addr ?? ""));
  setHTML(statusCell, `<span class="dot ${st.dot}"></span> ${esc(st.label)}${badge}`);
  setText(beatCell, peer.seen ? since(peer.silentMs) : "noch nie");
  setText(bootCell, peer.bootMs ? dateTime(peer.bootMs) : "–");
  if (!peer.expected) {
    setHTML(alarmCell, '<span class="muted">–</span>');
    return;
  }
  const key = String(peer.key || peer.addr);
  let box = alarmCell.querySelector("input[data-peer]");
  if (!box) {
    setHTML(alarmCell, '<label class="check switch"><input type="checkbox" data-peer=""><span></span></label>');
    box = alarmCell.querySelector("input");
  }
  if (box.dataset.peer !== key) {
    box.dataset.peer = key;
    box.setAttribute("aria-label", `Alarme für ${key}`);
  }
  // A disabled switch has its request on the way; its tick is the user's until the answer.
  if (!box.disabled) box.checked = alertsEnabled(key);
  setText(box.nextElementSibling, box.checked ? "an" : "aus");
}

function renderSlave(state) {
  const slave = state.slave;
  const colour = slave.connected ? "online" : slave.alerted ? "offline" : "pending";
  setClass($("slaveLink"), `link-state ${colour}`);
  setClass($("slaveDot"), `dot ${colour}`);
  setText($("slaveState"), slave.connected ? "Verbunden" : slave.alerted ? "Keine Antwort" : "Warte auf Master");
  const syncHint = slave.intervalFromMaster ? " · Intervall vom Master" : "";
  let detail;
  if (slave.connected) detail = `Antwort ${since(slave.silentMs)} · Timeout ${seconds(slave.timeoutMs)}${syncHint}`;
  else if (slave.alerted) detail = `Seit ${ago(slave.silentMs)} keine Antwort · Timeout ${seconds(slave.timeoutMs)}${syncHint}`;
  else detail = `Sende alle ${seconds(slave.intervalMs)} an ${slave.master}${syncHint}`;
  setText($("slaveStateDetail"), detail);

  setText($("slaveMaster"), slave.master || "–");
  setText($("slaveLastAck"), slave.gotAck ? since(slave.silentMs) : "–");
  let rtt = "–";
  if (slave.gotAck && typeof slave.rttMs === "number" && slave.rttMs >= 0) {
    rtt = slave.rttMs < 1 ? "<1 ms" : `${slave.rttMs} ms`;
  }
  setText($("slaveRTT"), rtt);
  setText($("slaveCounts"), `${slave.sent ?? 0} / ${slave.acks ?? 0}`);
  setText($("slaveMasterBoot"), slave.masterBootMs ? dateTime(slave.masterBootMs) : "–");
  setText($("slaveLocalBoot"), state.bootTimeMs ? dateTime(state.bootTimeMs) : "–");

  const errLine = $("slaveError");
  show(errLine, !!slave.lastError);
  setText(errLine, slave.lastError ? `Letzter Sendefehler: ${slave.lastError}` : "");

  syncSlaveTimingFields(slave);
}

function renderLogs(logs) {
  const last = logs.length ? logs[logs.length - 1].timeMs : 0;
  const signature = `${logs.length}:${last}`;
  if (signature === logSignature) return;
  logSignature = signature;
  const list = $("logList");
  const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= LOG_FOLLOW_PX;
  const shown = logs.slice(-LOG_SHOWN);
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

function toggleMonitor() {
  if (busy) return;
  const running = !!(currentState && currentState.running);
  return act({ holdsBusy: true, onError: () => refresh(false) }, async () => {
    if (running) {
      applyState(await api("/api/stop", { method: "POST" }));
      return "Überwachung gestoppt";
    }
    if (dirty) applyState(await postJSON("/api/config", checkedConfig()), true);
    const state = await api("/api/start", { method: "POST" });
    applyState(state);
    return `Überwachung gestartet (${state.master ? "Master" : "Slave"})`;
  });
}

function onPeerAlertToggle(event) {
  const box = event.target;
  if (!box || !box.hasAttribute || !box.hasAttribute("data-peer")) return;
  const key = box.getAttribute("data-peer");
  const enabled = box.checked;
  const label = box.nextElementSibling;
  setText(label, enabled ? "an" : "aus");
  const putBack = () => {
    box.checked = !enabled;
    setText(label, box.checked ? "an" : "aus");
  };
  return act({ control: box, onError: putBack }, async () => {
    const state = await postJSON("/api/master/alerts", { key, enabled });
    setAlertsEnabled(key, enabled);
    applyState(state);
    return `Alarme für ${key} ${enabled ? "aktiviert" : "deaktiviert"}`;
  });
}

function testAudio() {
  return act({ control: $("testAudioBtn") }, async () => {
    await postJSON("/api/test/audio", { file: audioFile });
    return audioFile ? "Eigener Alarmton wurde abgespielt" : "Signalton wurde abgespielt";
  });
}

function testMail() {
  return act({ control: $("testMailBtn") }, async () => {
    await postJSON("/api/test/mail", collectMail());
    return "Test-E-Mail wurde gesendet";
  });
}

function uploadAudio() {
  const chooser = $("audioFile");
  const file = chooser.files && chooser.files[0];
  if (!file) return;
  const name = file.name.toLowerCase();
  let refusal = "";
  if (!name.endsWith(".wav") && !name.endsWith(".mp3")) refusal = "Bitte eine WAV- oder MP3-Datei auswählen.";
  else if (file.size > LIMITS.audioBytes) refusal = "Die Audiodatei ist größer als 20 MB.";
  if (refusal) {
    toast(refusal, "error");
    chooser.value = "";
    return;
  }
  const form = new FormData();
  form.append("file", file);
  const clearChooser = () => {
    chooser.value = "";
  };
  return act({ holdsBusy: true, always: clearChooser }, async () => {
    applyState(await api("/api/audio", { method: "POST", body: form }), true);
    return `Alarmton „${file.name}“ gespeichert`;
  });
}

function clearAudio() {
  if (!audioFile) return;
  return act({ holdsBusy: true }, async () => {
    applyState(await api("/api/audio", { method: "DELETE" }), true);
    return "Eigener Alarmton entfernt";
  });
}

function clearLogs() {
  return act({}, async () => {
    const state = await api("/api/logs", { method: "DELETE" });
    logSignature = "";
    applyState(state);
  });
}

// ---------------------------------------------------------------------------
// History: a 24-hour strip per peer, its availability, the latest changes

const HISTORY_EVENTS = 12;
const HISTORY_RECHECK_MS = 60000; // also without new log lines, for the moving window
const HISTORY_REDRAW_MS = 300000; // the strip's right end moves with the clock
const STATE_NAMES = { online: "Online", offline: "Offline", unknown: "Unbekannt" };
const WINDOW_NAMES = ["24 Stunden", "7 Tage", "30 Tage"];

let historyLoading = false;
let historyCheckedAt = 0;
let historyLogMark = null;
let historyRevision = null;
let historyDrawnAt = 0;

// Asks for the history only when something may have changed: every change of a peer or of the
// watch writes a log line, so a new log line (or a minute without one) is the cue.
function historyAfterState(state) {
  const logs = state.logs || [];
  const mark = `${logs.length}:${logs.length ? logs[logs.length - 1].timeMs : 0}`;
  const now = Date.now();
  if (historyLoading || (mark === historyLogMark && now - historyCheckedAt < HISTORY_RECHECK_MS)) return;
  historyLogMark = mark;
  historyCheckedAt = now;
  loadHistory();
}

async function loadHistory() {
  historyLoading = true;
  try {
    const [avail, hist] = await Promise.all([
      api("/api/availability", { timeoutMs: POLL_TIMEOUT_MS }),
      api(`/api/history?limit=${HISTORY_EVENTS}`, { timeoutMs: POLL_TIMEOUT_MS }),
    ]);
    // Redrawn only when the history changed, or when the window has moved on noticeably.
    if (avail.revision === historyRevision && Date.now() - historyDrawnAt < HISTORY_REDRAW_MS) return;
    historyRevision = avail.revision;
    historyDrawnAt = Date.now();
    draw(renderHistory, avail, hist.events || []);
  } catch (_) {
    historyLogMark = null; // try again with the next state
  } finally {
    historyLoading = false;
  }
}

function dayTime(ms) {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}. ${clock(ms)}`;
}

function span(ms) {
  const s = Math.max(0, Math.round((ms || 0) / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return s % 60 ? `${m} min ${s % 60} s` : `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return m % 60 ? `${h} h ${m % 60} min` : `${h} h`;
  const d = Math.floor(h / 24);
  return h % 24 ? `${d} d ${h % 24} h` : `${d} d`;
}

function percent(share) {
  if (share === null || share === undefined) return "–";
  return `${(share * 100).toLocaleString("de-DE", { maximumFractionDigits: 2 })} %`;
}

function peerName(peer, addr) {
  return peer && peer !== addr ? `${peer} (${addr})` : addr;
}

function renderHistory(avail, events) {
  const peers = avail.peers || [];
  const list = $("historyPeers");
  const keep = new Set(peers.map((p) => p.addr));
  for (const el of [...list.children]) {
    if (!keep.has(el.dataset.addr)) el.remove();
  }
  peers.forEach((p, i) => {
    let box = [...list.children].find((el) => el.dataset.addr === p.addr);
    if (!box) box = newHistoryPeer(p.addr);
    if (list.children[i] !== box) list.insertBefore(box, list.children[i] || null);
    fillHistoryPeer(box, p);
  });
  show($("historyEmpty"), peers.length === 0 && events.length === 0);
  setHTML($("historyEvents"), events.map(historyEventLine).join(""));
}

function newHistoryPeer(addr) {
  const box = document.createElement("div");
  box.className = "history-peer";
  box.dataset.addr = addr;
  box.innerHTML =
    '<div class="history-head"><strong class="hp-name"></strong><span class="hp-state meta"></span></div>' +
    '<div class="strip" role="list"></div>' +
    '<div class="strip-axis" aria-hidden="true"><span>vor 24 h</span><span>jetzt</span></div>' +
    '<dl class="avail"></dl>';
  return box;
}

function fillHistoryPeer(box, p) {
  const name = peerName(p.peer, p.addr);
  setText(box.querySelector(".hp-name"), name);
  const state = STATE_NAMES[p.state] || STATE_NAMES.unknown;
  setText(box.querySelector(".hp-state"), p.sinceMs ? `${state} seit ${dayTime(p.sinceMs)}` : state);
  const strip = box.querySelector(".strip");
  strip.setAttribute("aria-label", `Letzte 24 Stunden von ${name}`);
  const day = p.day || [];
  const from = day.length ? day[0].fromMs : 0;
  const total = day.length ? day[day.length - 1].toMs - from : 0;
  // The pieces are changed in place, so that one holding the focus keeps it.
  while (strip.children.length > day.length) strip.lastElementChild.remove();
  day.forEach((seg, i) => {
    let el = strip.children[i];
    if (!el) {
      el = document.createElement("span");
      el.setAttribute("role", "listitem");
      el.tabIndex = 0;
      strip.appendChild(el);
    }
    const mid = total > 0 ? (seg.fromMs + seg.toMs) / 2 - from : 0;
    setClass(el, `seg ${seg.state}${mid > total / 2 ? " tip-end" : ""}`);
    const tip = `${STATE_NAMES[seg.state] || STATE_NAMES.unknown}: ${dayTime(seg.fromMs)} bis ${dayTime(seg.toMs)} (${span(seg.toMs - seg.fromMs)})`;
    if (el.dataset.tip !== tip) {
      el.dataset.tip = tip;
      el.setAttribute("aria-label", tip);
      el.title = tip;
    }
    const width = total > 0 ? `${((seg.toMs - seg.fromMs) / total) * 100}%` : "0";
    if (el.style.flexBasis !== width) el.style.flexBasis = width;
    el.style.flexGrow = "0";
    el.style.flexShrink = "1";
  });
  const w = p.windows || [];
  const cells = WINDOW_NAMES.map(
    (label, i) => `<div><dt>${label}</dt><dd>${percent(w[i] ? w[i].availability : null)}</dd></div>`
  );
  const month = w[2] || {};
  const outages = month.outages
    ? `${month.outages} · längster ${span(month.longestOutageMs)}`
    : "keine";
  cells.push(`<div><dt>Ausfälle (30 Tage)</dt><dd>${esc(outages)}</dd></div>`);
  setHTML(box.querySelector(".avail"), cells.join(""));
}

function historyEventLine(ev) {
  const who = esc(peerName(ev.peer, ev.addr));
  let text;
  switch (ev.kind) {
    case "start":
      text = `Überwachung gestartet (${ev.mode === "slave" ? "Slave" : "Master"})`;
      break;
    case "stop":
      text = "Überwachung gestoppt";
      break;
    case "first":
      text = `${who} zum ersten Mal erreicht`;
      break;
    case "offline":
      text = `${who} nicht mehr erreichbar`;
      break;
    case "online":
      text = `${who} wieder erreichbar${ev.outageMs ? ` nach ${span(ev.outageMs)}` : ""}`;
      break;
    case "reboot":
      text = `${who} neu gestartet${ev.outageMs ? ` (Ausfall ${span(ev.outageMs)})` : ""}`;
      break;
    default:
      text = who;
  }
  const kind = ["first", "offline", "online", "reboot"].includes(ev.kind) ? ev.kind : "watch";
  const when = new Date(ev.timeMs).toISOString();
  return `<li class="${kind}"><time datetime="${when}">${dateTime(ev.timeMs)}</time><span>${text}</span></li>`;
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
  }, POLL_MS);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) refresh(false);
  });
}

bindEvents();
refresh(true);
startPolling();
