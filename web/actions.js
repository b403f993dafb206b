// What the buttons and switches do: save, start/stop, the per-slave alarm switches, the tests,
// the alarm sound and clearing the log.
import { page } from "./state.js";
import { api, postJSON } from "./api.js";
import { $, setBusy, setText, toast } from "./dom.js";
import { checkedConfig, collectMail, setAlertsEnabled } from "./form.js";
import { collectPush, pushUrlProblem, removePushRow } from "./push.js";
import { applyState, refresh } from "./views.js";

// Alarm-sound upload: the program stores at most 20 MiB.
const AUDIO_MAX_BYTES = 20 * 1024 * 1024;

// Runs one action: holds the busy state or disables its own control, toasts the success message
// that the work returns (if any) or the error it throws, and releases what it held on every way out.
export async function act({ holdsBusy = false, control = null, onError = null, always = null }, work) {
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

export async function saveConfig(event) {
  event.preventDefault();
  if (page.busy) return;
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

export function toggleMonitor() {
  if (page.busy) return;
  const running = !!(page.currentState && page.currentState.running);
  return act({ holdsBusy: true, onError: () => refresh(false) }, async () => {
    if (running) {
      applyState(await api("/api/stop", { method: "POST" }));
      return "Überwachung gestoppt";
    }
    if (page.dirty) applyState(await postJSON("/api/config", checkedConfig()), true);
    const state = await api("/api/start", { method: "POST" });
    applyState(state);
    return `Überwachung gestartet (${state.master ? "Master" : "Slave"})`;
  });
}

export function onPeerAlertToggle(event) {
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

export function testAudio() {
  return act({ control: $("testAudioBtn") }, async () => {
    await postJSON("/api/test/audio", { file: page.audioFile });
    return page.audioFile ? "Eigener Alarmton wurde abgespielt" : "Signalton wurde abgespielt";
  });
}

export function testMail() {
  return act({ control: $("testMailBtn") }, async () => {
    await postJSON("/api/test/mail", collectMail());
    return "Test-E-Mail wurde gesendet";
  });
}

// The buttons of the push rows, through one listener on their list.
export function onPushListClick(event) {
  const button = event.target.closest("button");
  const rows = [...$("pushList").querySelectorAll("li")];
  const index = button ? rows.indexOf(button.closest("li")) : -1;
  if (index < 0) return;
  if (button.classList.contains("push-remove")) return removePushRow(index);
  if (button.classList.contains("push-test")) return testPush(button, collectPush()[index], index);
}

function testPush(button, target, index) {
  const problem = pushUrlProblem(target.url);
  if (problem) {
    toast(`Push-Adresse ${index + 1}: ${problem}`, "error");
    return;
  }
  return act({ control: button }, async () => {
    await postJSON("/api/test/push", target);
    return "Test-Push wurde gesendet";
  });
}

export function uploadAudio() {
  const chooser = $("audioFile");
  const file = chooser.files && chooser.files[0];
  if (!file) return;
  const name = file.name.toLowerCase();
  let refusal = "";
  if (!name.endsWith(".wav") && !name.endsWith(".mp3")) refusal = "Bitte eine WAV- oder MP3-Datei auswählen.";
  else if (file.size > AUDIO_MAX_BYTES) refusal = "Die Audiodatei ist größer als 20 MB.";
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

export function clearAudio() {
  if (!page.audioFile) return;
  return act({ holdsBusy: true }, async () => {
    applyState(await api("/api/audio", { method: "DELETE" }), true);
    return "Eigener Alarmton entfernt";
  });
}

export function clearLogs() {
  return act({}, async () => {
    const state = await api("/api/logs", { method: "DELETE" });
    page.logSignature = "";
    applyState(state);
  });
}
