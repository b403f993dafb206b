// The push targets in the alarm group: an editable list of rows (address, format, test and
// remove buttons). The program sends stored addresses only masked ("https://host/…"); a row
// that keeps its mask keeps the stored address when saved or tested.
import { page } from "./state.js";
import { $ } from "./dom.js";
import { esc } from "./format.js";

// The formats the program knows, with the names the page shows.
const FORMATS = [
  ["json", "JSON"],
  ["chat", "Chat"],
  ["ntfy", "ntfy"],
];

// Reads the rows as {url, format}, in their order.
export function collectPush() {
  return [...$("pushList").querySelectorAll("li")].map((row) => ({
    url: row.querySelector(".push-url").value.trim(),
    format: row.querySelector(".push-format").value,
  }));
}

// Draws the rows; focus goes to one of them afterwards when asked ({index, part}).
export function renderPush(targets, focus = null) {
  const list = $("pushList");
  list.innerHTML = targets.map((t, i) => rowMarkup(t, i + 1)).join("");
  $("pushEmpty").classList.toggle("hidden", targets.length > 0);
  if (focus) {
    const rows = list.querySelectorAll("li");
    const row = rows[Math.min(focus.index, rows.length - 1)];
    (row ? row.querySelector(focus.part) : $("addPushBtn")).focus();
  }
}

function rowMarkup(target, n) {
  const format = FORMATS.some(([value]) => value === target.format) ? target.format : "json";
  const options = FORMATS.map(
    ([value, label]) => `<option value="${value}"${value === format ? " selected" : ""}>${label}</option>`
  ).join("");
  return `<li class="push-row">
  <div class="field">
    <label for="pushUrl${n}">Adresse ${n}</label>
    <input id="pushUrl${n}" class="push-url" type="text" spellcheck="false" autocomplete="off" placeholder="https://ntfy.example.org/thema" value="${esc(target.url)}">
  </div>
  <div class="push-controls">
    <div class="field">
      <label for="pushFormat${n}">Format<span class="sr-only"> (Adresse ${n})</span></label>
      <select id="pushFormat${n}" class="push-format">${options}</select>
    </div>
    <button id="pushTest${n}" type="button" class="tiny push-test">Push testen<span class="sr-only"> (Adresse ${n})</span></button>
    <button id="pushRemove${n}" type="button" class="tiny ghost push-remove">Entfernen<span class="sr-only"> (Adresse ${n})</span></button>
  </div>
</li>`;
}

export function fillPush(targets) {
  renderPush(Array.isArray(targets) ? targets : []);
}

export function addPushRow() {
  const targets = collectPush();
  targets.push({ url: "", format: "json" });
  renderPush(targets, { index: targets.length - 1, part: ".push-url" });
  page.dirty = true;
}

// A URL the program may take: http or https; a masked one starts the same way.
export function pushUrlProblem(url) {
  if (url === "") return "Bitte eine Adresse eintragen.";
  if (!/^https?:\/\//i.test(url)) return "Die Adresse muss mit http:// oder https:// beginnen.";
  return "";
}

// The first row the page refuses, as a message, or "".
export function pushProblem(targets) {
  for (let i = 0; i < targets.length; i++) {
    const problem = pushUrlProblem(targets[i].url);
    if (problem) return `Push-Adresse ${i + 1}: ${problem}`;
  }
  return "";
}

// Removes the row at index; the focus stays in the list, on the row that took its place, or
// on the add button when none is left.
export function removePushRow(index) {
  const targets = collectPush();
  targets.splice(index, 1);
  renderPush(targets, { index, part: ".push-remove" });
  page.dirty = true;
}
