// The live views: loading the state and drawing it into the status card, the peer table,
// the slave's link and the event log.
import { page } from "./state.js";
import { accessAfterState, sessionLost } from "./access.js";
import { api, POLL_TIMEOUT_MS } from "./api.js";
import { $, draw, setClass, setHTML, setPill, setText, show, toast } from "./dom.js";
import { ago, clock, dateTime, esc, seconds, since } from "./format.js";
import { alertsEnabled, fillForm, syncSlaveTimingFields, updatePasswordHint } from "./form.js";
import { historyAfterState } from "./history.js";
import { fillPeerActions, mutesAfterState, peerBadges, renderSlaveMute } from "./mutes.js";

const LOG_SHOWN = 250;
const LOG_FOLLOW_PX = 30; // a list scrolled this close to its end keeps following new lines
const LEVELS = new Set(["info", "warn", "error", "success"]);

export async function refresh(initial) {
  if (page.polling) return;
  page.polling = true;
  let state;
  try {
    state = await api("/api/state", { timeoutMs: POLL_TIMEOUT_MS });
  } catch (err) {
    if (sessionLost(err)) return;
    setPill("stopped", "Nicht erreichbar");
    if (initial) toast(err.message, "error");
    return;
  } finally {
    page.polling = false;
  }
  draw(takeState, state, initial);
}

// A polled state refills the form only when its configuration changed and the user's edits
// (if any) would not be lost.
function takeState(state, initial) {
  const text = JSON.stringify(state.config);
  if (text !== page.lastServerConfig && (initial || !page.dirty)) {
    draw(fillForm, state.config, state.mailPasswordSet);
    page.lastServerConfig = text;
  }
  applyState(state);
}

export function applyState(state, refill = false) {
  page.currentState = state;
  if (refill) {
    draw(fillForm, state.config, state.mailPasswordSet);
    page.lastServerConfig = JSON.stringify(state.config);
  }
  draw(updatePasswordHint, state.mailPasswordSet);
  draw(renderStatus, state);
  draw(renderLogs, state.logs || []);
  draw(historyAfterState, state);
  draw(accessAfterState, state);
  draw(mutesAfterState, state);
}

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
  renderPeers(master.peers || [], state);
}

// The rows stay in place and change cell by cell, so an alarm switch keeps the focus.
function renderPeers(peers, state) {
  const body = $("peerRows");
  const rows = new Map([...body.rows].map((tr) => [tr.dataset.addr, tr]));
  peers.forEach((peer, index) => {
    let tr = rows.get(String(peer.addr));
    if (tr) rows.delete(tr.dataset.addr);
    else tr = newPeerRow(String(peer.addr));
    if (body.rows[index] !== tr) body.insertBefore(tr, body.rows[index] || null);
    fillPeerRow(tr, peer, state);
  });
  for (const gone of rows.values()) gone.remove();
  show($("peerEmpty"), peers.length === 0);
}

function newPeerRow(addr) {
  const tr = document.createElement("tr");
  tr.dataset.addr = addr;
  for (const cls of ["", "mono muted", "", "tabular", "tabular", "nowrap", "nowrap"]) {
    const td = tr.insertCell();
    if (cls) td.className = cls;
  }
  return tr;
}

function fillPeerRow(tr, peer, state) {
  const [nameCell, addrCell, statusCell, beatCell, bootCell, alarmCell, actionCell] = tr.cells;
  const name = peer.id && peer.id !== peer.addr ? peer.id : peer.addr;
  const st = peerStatus(peer);
  const key = String(peer.key || peer.addr);
  const badge = peer.expected ? peerBadges(state, key) : ' <span class="badge">unbekannt</span>';
  setHTML(nameCell, `<strong>${esc(name)}</strong>`);
  setText(addrCell, String(peer.addr ?? ""));
  setHTML(statusCell, `<span class="dot ${st.dot}"></span> ${esc(st.label)}${badge}`);
  setText(beatCell, peer.seen ? since(peer.silentMs) : "noch nie");
  setText(bootCell, peer.bootMs ? dateTime(peer.bootMs) : "–");
  if (!peer.expected) {
    setHTML(alarmCell, '<span class="muted">–</span>');
    setHTML(actionCell, '<span class="muted">–</span>');
    return;
  }
  fillPeerActions(actionCell, state, key, st.dot === "offline");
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

  renderSlaveMute(state);
  syncSlaveTimingFields(slave);
}

function renderLogs(logs) {
  const last = logs.length ? logs[logs.length - 1].timeMs : 0;
  const signature = `${logs.length}:${last}`;
  if (signature === page.logSignature) return;
  page.logSignature = signature;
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
