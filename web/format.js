// Text, number and time formatting. Pure functions: no page state, no DOM.

export function esc(value) {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

export function splitLines(text) {
  return String(text ?? "")
    .split(/\r?\n/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

export function splitRecipients(text) {
  return String(text ?? "")
    .split(/[;,\r\n]+/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

export function baseName(path) {
  const p = String(path ?? "");
  const part = p.split(/[\\/]/).pop();
  return part === "" ? p : part;
}

function two(n) {
  return String(n).padStart(2, "0");
}

export function seconds(ms) {
  return `${Math.max(0, Math.round((ms || 0) / 1000))} s`;
}

export function ago(ms) {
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

export function since(ms) {
  const text = ago(ms);
  return text === "gerade eben" || text === "–" ? text : `vor ${text}`;
}

export function clock(ms) {
  if (!ms) return "–";
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function dateTime(ms) {
  if (!ms) return "–";
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${clock(ms)}`;
}

// Day and month without the year: the history covers at most 30 days.
export function dayTime(ms) {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}. ${clock(ms)}`;
}

// A duration in its two largest units, such as "2 h 5 min".
export function span(ms) {
  const s = Math.max(0, Math.round((ms || 0) / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return s % 60 ? `${m} min ${s % 60} s` : `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return m % 60 ? `${h} h ${m % 60} min` : `${h} h`;
  const d = Math.floor(h / 24);
  return h % 24 ? `${d} d ${h % 24} h` : `${d} d`;
}

export function percent(share) {
  if (share === null || share === undefined) return "–";
  return `${(share * 100).toLocaleString("de-DE", { maximumFractionDigits: 2 })} %`;
}

export function peerName(peer, addr) {
  return peer && peer !== addr ? `${peer} (${addr})` : addr;
}
