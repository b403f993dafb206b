// The outage history: a 24-hour strip per peer, its availability, the latest changes.
import { page } from "./state.js";
import { api, POLL_TIMEOUT_MS } from "./api.js";
import { $, draw, setClass, setHTML, setText, show } from "./dom.js";
import { dateTime, dayTime, esc, peerName, percent, span } from "./format.js";

const HISTORY_EVENTS = 12;
const HISTORY_RECHECK_MS = 60000; // also without new log lines, for the moving window
const HISTORY_REDRAW_MS = 300000; // the strip's right end moves with the clock
const STATE_NAMES = { online: "Online", offline: "Offline", unknown: "Unbekannt" };
const WINDOW_NAMES = ["24 Stunden", "7 Tage", "30 Tage"];

// Asks for the history only when something may have changed: every change of a peer or of the
// watch writes a log line, so a new log line (or a minute without one) is the cue.
export function historyAfterState(state) {
  const h = page.history;
  const logs = state.logs || [];
  const mark = `${logs.length}:${logs.length ? logs[logs.length - 1].timeMs : 0}`;
  const now = Date.now();
  if (h.loading || (mark === h.logMark && now - h.checkedAt < HISTORY_RECHECK_MS)) return;
  h.logMark = mark;
  h.checkedAt = now;
  loadHistory();
}

async function loadHistory() {
  const h = page.history;
  h.loading = true;
  try {
    const [avail, hist] = await Promise.all([
      api("/api/availability", { timeoutMs: POLL_TIMEOUT_MS }),
      api(`/api/history?limit=${HISTORY_EVENTS}`, { timeoutMs: POLL_TIMEOUT_MS }),
    ]);
    // Redrawn only when the history changed, or when the window has moved on noticeably.
    if (avail.revision === h.revision && Date.now() - h.drawnAt < HISTORY_REDRAW_MS) return;
    h.revision = avail.revision;
    h.drawnAt = Date.now();
    draw(renderHistory, avail, hist.events || []);
  } catch (_) {
    h.logMark = null; // try again with the next state
  } finally {
    h.loading = false;
  }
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
    case "ack":
      text = `Ausfall von ${who} quittiert (${esc(ev.by)})`;
      break;
    default:
      text = who;
  }
  if (ev.muted) text += " · Alarme stumm";
  const kind = ["first", "offline", "online", "reboot", "ack"].includes(ev.kind) ? ev.kind : "watch";
  const when = new Date(ev.timeMs).toISOString();
  return `<li class="${kind}"><time datetime="${when}">${dateTime(ev.timeMs)}</time><span>${text}</span></li>`;
}
