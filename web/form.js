// The configuration form: filling it from a state, the working lists behind its switches,
// reading and checking what the user entered.
import { page } from "./state.js";
import { $, show } from "./dom.js";
import { baseName, esc, splitLines, splitRecipients } from "./format.js";
import { collectPush, fillPush, pushProblem } from "./push.js";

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
  // Configuration check and defaults against flapping: 1 to 100 heartbeats until a peer is back
  // (1), a limit of 0 to 1000 changes (0 = off) within 1 to 1440 minutes (10).
  recoverBeats: { min: 1, max: 100, fallback: 1 },
  flapLimit: { min: 0, max: 1000, fallback: 0 },
  flapMinutes: { min: 1, max: 1440, fallback: 10 },
};

function num(id, fallback) {
  const n = parseInt($(id).value, 10);
  return Number.isNaN(n) ? fallback : n;
}

export function fillForm(config, hasPassword) {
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
  page.disabledAlerts = Array.isArray(master.disabledAlerts) ? master.disabledAlerts.slice() : [];
  page.disabledSlaves = Array.isArray(master.disabledSlaves) ? master.disabledSlaves.slice() : [];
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
  // The file and the state leave these out at their defaults.
  for (const id of ["recoverBeats", "flapLimit", "flapMinutes"]) $(id).value = alerts[id] ?? LIMITS[id].fallback;
  page.audioFile = alerts.audioFile || "";
  $("audioFile").value = "";
  $("audioFileHint").textContent = page.audioFile
    ? `Aktiv: ${baseName(page.audioFile)}`
    : "Kein eigener Ton – es wird der Systemton verwendet.";
  $("clearAudioBtn").disabled = !page.audioFile;

  const mail = alerts.mailSettings || {};
  $("mailHost").value = mail.host || "";
  $("mailPort").value = mail.port || LIMITS.mailPort;
  $("mailUser").value = mail.username || "";
  $("mailPassword").value = "";
  $("mailFrom").value = mail.from || "";
  $("mailTo").value = (mail.to || []).join(", ");
  $("mailTLS").checked = !!mail.implicitTLS;
  $("mailClear").checked = false;
  fillPush(alerts.push);

  page.passwordSet = !!hasPassword;
  show($("clearPasswordRow"), page.passwordSet);
  page.dirty = false;
  updateModeUI();
  updateMailUI();
}

function selectedMode() {
  const checked = document.querySelector('input[name="mode"]:checked');
  return checked ? checked.value : "master";
}

export function updateModeUI() {
  const mode = selectedMode();
  show($("masterFields"), mode === "master");
  show($("slaveFields"), mode === "slave");
  $("modeCardMaster").classList.toggle("active", mode === "master");
  $("modeCardSlave").classList.toggle("active", mode === "slave");
  if (mode !== "slave") show($("intervalSyncHint"), false);
}

export function updateMailUI() {
  $("mailFields").classList.toggle("inactive", !$("alertMail").checked);
}

export function updatePasswordHint(hasPassword) {
  page.passwordSet = !!hasPassword;
  const placeholder = page.passwordSet ? "•••••••• (gespeichert)" : "Passwort";
  if ($("mailPassword").placeholder !== placeholder) $("mailPassword").placeholder = placeholder;
  if (!page.dirty) show($("clearPasswordRow"), page.passwordSet);
}

// ---------------------------------------------------------------------------
// Working lists and the monitor switches

export function alertsEnabled(key) {
  return !page.disabledAlerts.includes(key);
}

export function setAlertsEnabled(key, enabled) {
  page.disabledAlerts = editList(page.disabledAlerts, key, enabled);
}

function slaveEnabled(key) {
  return !page.disabledSlaves.includes(key);
}

function setSlaveEnabled(key, enabled) {
  page.disabledSlaves = editList(page.disabledSlaves, key, enabled);
}

function editList(list, key, enabled) {
  if (enabled) return list.filter((k) => k !== key);
  return list.includes(key) ? list : list.concat([key]);
}

export function renderSlaveEnableChoices() {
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

export function onSlaveEnableChoiceChange(event) {
  const box = event.target;
  if (!box || !box.hasAttribute || !box.hasAttribute("data-slave")) return;
  setSlaveEnabled(box.getAttribute("data-slave").trim(), box.checked);
  page.dirty = true;
}

// ---------------------------------------------------------------------------
// Reading and checking the form

export function collectMail() {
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
      disabledAlerts: page.disabledAlerts.slice(),
      disabledSlaves: page.disabledSlaves.slice(),
    },
    slave: {
      masterHost: $("slaveHost").value.trim(),
      masterPort: num("slavePort", LIMITS.slavePort),
      id: $("slaveID").value.trim(),
    },
    alerts: {
      audio: $("alertAudio").checked,
      audioFile: page.audioFile,
      mail: $("alertMail").checked,
      notifyRecovery: $("alertRecovery").checked,
      notifyReboot: $("alertReboot").checked,
      repeatMinutes: num("repeatMinutes", LIMITS.repeatMinutes.fallback),
      recoverBeats: num("recoverBeats", LIMITS.recoverBeats.fallback),
      flapLimit: num("flapLimit", LIMITS.flapLimit.fallback),
      flapMinutes: num("flapMinutes", LIMITS.flapMinutes.fallback),
      mailSettings: collectMail(),
      push: collectPush(),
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
    [outside(alerts.recoverBeats, LIMITS.recoverBeats), "Heartbeats bis zur Rückkehr müssen zwischen 1 und 100 liegen."],
    [outside(alerts.flapLimit, LIMITS.flapLimit), "Flattergrenze muss zwischen 0 und 1000 Wechseln liegen."],
    [outside(alerts.flapMinutes, LIMITS.flapMinutes), "Flatterzeitraum muss zwischen 1 und 1440 Minuten liegen."],
    [alerts.mail && mail.host === "", "Bitte den SMTP-Server eintragen."],
    [alerts.mail && outside(mail.port, LIMITS.port), "SMTP-Port muss zwischen 1 und 65535 liegen."],
    [alerts.mail && mail.from === "", "Bitte einen Absender eintragen."],
    [alerts.mail && mail.to.length === 0, "Bitte mindestens einen Empfänger eintragen."],
    [pushProblem(alerts.push) !== "", pushProblem(alerts.push)],
  ];
  const failed = checks.find(([fails]) => fails);
  return failed ? failed[1] : "";
}

// The form's configuration once it passes the page's checks; throws the first failing check.
export function checkedConfig() {
  const config = collectConfig();
  const problem = validateConfig(config);
  if (problem) throw new Error(problem);
  return config;
}

// A slave takes its timing from the master; a clean form shows the values it runs with.
export function syncSlaveTimingFields(slave) {
  const fromMaster = !!(slave && slave.intervalFromMaster);
  show($("intervalSyncHint"), fromMaster);
  if (!fromMaster || page.dirty) return;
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
