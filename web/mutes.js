// Mutes and acknowledgements: the mute menu of a peer and of the whole program (maintenance),
// the acknowledge buttons, the badges that show both (and a flapping peer), and the banner
// while maintenance is on.
// A peer is named by its alarm key, the key of its alarm switch; "" is the whole program.
import { page } from "./state.js";
import { api, postJSON } from "./api.js";
import { act } from "./actions.js";
import { $, setHTML, setText, show, toast } from "./dom.js";
import { clock, dateTime, esc } from "./format.js";
import { applyState } from "./views.js";

const ALL = "";
const DEFAULT_UNTIL_MS = 60 * 60 * 1000; // the time field starts one hour ahead

export function muteOf(state, key) {
  return (state.mutes || []).find((m) => m.peer === key) || null;
}

export function ackOf(state, key) {
  return (state.acks || []).find((a) => a.peer === key) || null;
}

function flapOf(state, key) {
  return (state.flapping || []).find((f) => f.peer === key) || null;
}

// The title only shows on hover; the hidden text gives the time to screen readers too.
function flapBadge(state, key) {
  const f = flapOf(state, key);
  if (!f) return "";
  const when = esc(dateTime(f.sinceMs));
  return ` <span class="badge flap" title="Flattert seit ${when}">flattert<span class="sr-only"> seit ${when}</span></span>`;
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "bis 14:30:00 Uhr", "bis 02.06.2025 08:00:00", "bis wieder online", or both.
export function muteEnd(m) {
  const online = m.peer === ALL ? "alle wieder online sind" : "wieder online";
  if (!m.untilMs) return `bis ${online}`;
  const when = sameDay(new Date(m.untilMs), new Date()) ? `${clock(m.untilMs)} Uhr` : dateTime(m.untilMs);
  return m.untilOnline ? `bis ${when} oder ${online}` : `bis ${when}`;
}

// The same, short enough for a badge in the peer table: "bis 14:30", "bis 02.06. 08:00".
function muteEndShort(m) {
  if (!m.untilMs) return "bis online";
  const d = new Date(m.untilMs);
  const two = (n) => String(n).padStart(2, "0");
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const when = sameDay(d, new Date()) ? time : `${two(d.getDate())}.${two(d.getMonth() + 1)}. ${time}`;
  return m.untilOnline ? `bis ${when} oder online` : `bis ${when}`;
}

// The badges of a peer's status: its own mute, an acknowledged outage, flapping.
export function peerBadges(state, key) {
  const m = muteOf(state, key);
  const a = ackOf(state, key);
  let html = "";
  if (m) html += ` <span class="badge mute" title="Alarme stumm ${esc(muteEnd(m))}">stumm ${esc(muteEndShort(m))}</span>`;
  if (a) html += ` <span class="badge ack">quittiert</span>`;
  return html + flapBadge(state, key);
}

// The action cell of a master's peer row: the mute menu and, while offline and not yet
// acknowledged, the acknowledge button. The buttons stay in place, so one with the focus keeps it.
export function fillPeerActions(cell, state, key, offline) {
  let muteBtn = cell.querySelector("button[data-mute]");
  if (!muteBtn) {
    setHTML(
      cell,
      '<button type="button" class="tiny ghost" data-mute="" aria-haspopup="dialog" aria-expanded="false" aria-controls="muteMenu">Stumm</button> ' +
        '<button type="button" class="tiny hidden" data-ack="">Quittieren</button>'
    );
    muteBtn = cell.querySelector("button[data-mute]");
  }
  const ackBtn = cell.querySelector("button[data-ack]");
  if (muteBtn.dataset.mute !== key) {
    muteBtn.dataset.mute = key;
    muteBtn.setAttribute("aria-label", `Alarme für ${key} stumm schalten`);
    ackBtn.dataset.ack = key;
    ackBtn.setAttribute("aria-label", `Ausfall von ${key} quittieren`);
  }
  show(ackBtn, offline && !ackOf(state, key));
}

// The slave's controls for its master, whose key is the configured host.
export function renderSlaveMute(state) {
  const key = String((state.config && state.config.slave && state.config.slave.masterHost) || "");
  const muteBtn = $("slaveMuteBtn");
  const ackBtn = $("slaveAckBtn");
  if (muteBtn.dataset.mute !== key) {
    muteBtn.dataset.mute = key;
    muteBtn.setAttribute("aria-label", `Alarme für ${key} stumm schalten`);
    ackBtn.dataset.ack = key;
    ackBtn.setAttribute("aria-label", `Ausfall von ${key} quittieren`);
  }
  show(ackBtn, !!state.slave.alerted && !ackOf(state, key));
  const m = muteOf(state, key);
  const parts = [];
  if (m) parts.push(`Alarme stumm ${muteEnd(m)}`);
  if (ackOf(state, key)) parts.push("Ausfall quittiert");
  setText($("slaveMuteState"), parts.join(" · "));
  show($("slaveMuteState"), parts.length > 0);
  setHTML($("slaveBadges"), flapBadge(state, key));
}

// The banner and the maintenance button; a menu whose opener has gone is closed.
export function mutesAfterState(state) {
  const all = muteOf(state, ALL);
  show($("maintenanceBanner"), !!all);
  if (all) setText($("maintenanceText"), `Wartung: alle Alarme stumm ${muteEnd(all)}`);
  $("maintenanceBtn").classList.toggle("active", !!all);
  const menu = page.muteMenu;
  if (menu && !menu.opener.isConnected) closeMuteMenu(false);
}

// The menu, opened under its button for one key.
export function openMuteMenu(opener, key) {
  if (page.muteMenu && page.muteMenu.opener === opener) {
    closeMuteMenu(true);
    return;
  }
  closeMuteMenu(false);
  const state = page.currentState || {};
  const all = key === ALL;
  setText($("muteMenuTitle"), all ? "Wartung: alle Alarme stumm schalten" : `Alarme für ${key} stumm schalten`);
  setText($("muteOnlineBtn"), all ? "Bis alle wieder online sind" : "Bis wieder online");
  const clear = $("muteClearBtn");
  setText(clear, all ? "Wartung beenden" : "Stummschaltung aufheben");
  show(clear, !!muteOf(state, key));
  $("muteUntil").value = localInput(Date.now() + DEFAULT_UNTIL_MS);

  const menu = $("muteMenu");
  show(menu, true);
  const rect = opener.getBoundingClientRect();
  const width = menu.offsetWidth;
  const left = Math.max(8, Math.min(rect.left, document.documentElement.clientWidth - width - 8));
  menu.style.left = `${left + window.scrollX}px`;
  menu.style.top = `${rect.bottom + window.scrollY + 6}px`;
  opener.setAttribute("aria-expanded", "true");
  page.muteMenu = { opener, key };
  menu.querySelector("button").focus();
}

export function closeMuteMenu(refocus) {
  const menu = page.muteMenu;
  show($("muteMenu"), false);
  if (!menu) return;
  page.muteMenu = null;
  menu.opener.setAttribute("aria-expanded", "false");
  if (refocus && menu.opener.isConnected) menu.opener.focus();
}

// The value a datetime-local field shows for a time, in the browser's time zone.
function localInput(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function onMuteMenuClick(event) {
  const menu = page.muteMenu;
  const btn = event.target.closest("button");
  if (!menu || !btn) return;
  if (btn.id === "muteClearBtn") return unmute(menu.key, btn);
  let body;
  if (btn.dataset.minutes) body = { minutes: Number(btn.dataset.minutes) };
  else if (btn.dataset.untilOnline) body = { untilOnline: true };
  else if (btn.id === "muteUntilBtn") {
    const until = new Date($("muteUntil").value).getTime();
    if (!Number.isFinite(until)) {
      toast("Bitte einen Zeitpunkt wählen.", "error");
      return;
    }
    body = { until };
  } else return;
  return mute(menu.key, body, btn);
}

export function onMuteMenuKey(event) {
  if (event.key === "Escape") closeMuteMenu(true);
}

// A click or focus elsewhere closes the menu.
export function onOutsideMuteMenu(event) {
  const menu = page.muteMenu;
  if (!menu || $("muteMenu").contains(event.target) || menu.opener.contains(event.target)) return;
  closeMuteMenu(false);
}

function mute(key, body, control) {
  return act({ control }, async () => {
    const state = await postJSON("/api/mute", Object.assign({ peer: key }, body));
    closeMuteMenu(true);
    applyState(state);
    const m = muteOf(state, key);
    const end = m ? ` ${muteEnd(m)}` : "";
    return key === ALL ? `Wartung: alle Alarme stumm${end}` : `Alarme für ${key} stumm${end}`;
  });
}

export function unmute(key, control) {
  return act({ control }, async () => {
    const state = await api(`/api/mute?peer=${encodeURIComponent(key)}`, { method: "DELETE" });
    closeMuteMenu(true);
    applyState(state);
    return key === ALL ? "Wartung beendet" : `Alarme für ${key} wieder aktiv`;
  });
}

export function acknowledge(key, control) {
  return act({ control }, async () => {
    applyState(await postJSON("/api/ack", { peer: key }));
    // The button has gone; the keyboard carries on from the mute button beside it.
    const beside = control.parentElement && control.parentElement.querySelector("button[data-mute]");
    const lost = !document.activeElement || document.activeElement === document.body || document.activeElement === control;
    if (beside && lost) beside.focus();
    return `Ausfall von ${key} quittiert`;
  });
}

// Clicks in the peer table: the mute menu and the acknowledge button of a row.
export function onPeerActionClick(event) {
  const btn = event.target.closest && event.target.closest("button");
  if (!btn) return;
  if (btn.hasAttribute("data-mute")) openMuteMenu(btn, btn.dataset.mute);
  else if (btn.hasAttribute("data-ack")) acknowledge(btn.dataset.ack, btn);
}
