// Element helpers and the page's feedback: toast, busy state, connection pill.
import { page } from "./state.js";

const TOAST_MS = 5000;

export const $ = (id) => document.getElementById(id);

// The views are drawn every second. Writing only what changed keeps selections, focus and
// scroll positions, and spares screen readers a stream of identical updates.
const drawnMarkup = new WeakMap();

export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function setHTML(el, html) {
  if (drawnMarkup.get(el) === html) return;
  el.innerHTML = html;
  drawnMarkup.set(el, html);
}

export function setClass(el, name) {
  if (el.className !== name) el.className = name;
}

export function show(el, visible) {
  el.classList.toggle("hidden", !visible);
}

// A view that throws is a bug in the page, not a lost connection: report it and draw the rest.
export function draw(view, ...args) {
  try {
    view(...args);
  } catch (err) {
    console.error(`Orvitane: ${view.name} fehlgeschlagen`, err);
  }
}

export function toast(message, kind = "info") {
  const el = $("toast");
  el.textContent = message;
  el.className = `toast ${kind}`;
  clearTimeout(page.toastTimer);
  page.toastTimer = setTimeout(() => el.classList.add("hidden"), TOAST_MS);
}

export function setBusy(value) {
  page.busy = Math.max(0, page.busy + (value ? 1 : -1));
  $("saveBtn").disabled = page.busy > 0;
  $("toggleBtn").disabled = page.busy > 0;
}

export function setPill(state, label) {
  const el = $("pill");
  setClass(el, `pill ${state}`);
  setText(el, label);
}
