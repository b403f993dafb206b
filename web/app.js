// The page's entry: the state that the modules share, the event bindings and the polling.
// The other modules import `page` from here; none of them touches it while loading, so the
// imports back into this module resolve before any of it runs.
import { clearAudio, clearLogs, onPeerAlertToggle, saveConfig, testAudio, testMail, toggleMonitor, uploadAudio } from "./actions.js";
import { $ } from "./dom.js";
import { onSlaveEnableChoiceChange, renderSlaveEnableChoices, updateMailUI, updateModeUI } from "./form.js";
import { refresh } from "./views.js";

const POLL_MS = 1000;

// Page state. Everything the page knows comes from the last state report.
export const page = {
  currentState: null,
  dirty: false, // the user changed the form since it was last filled
  lastServerConfig: null, // the configuration's JSON text that the form was last filled from
  passwordSet: false,
  audioFile: "", // the configured alarm sound, empty when none
  disabledAlerts: [], // working copies of the master's lists; saved with the form
  disabledSlaves: [],
  toastTimer: null,
  busy: 0, // actions that hold save and start/stop; counted, so overlapping ones end right
  polling: false, // a state request is open; the next tick does not start another
  logSignature: "", // count and last time of the log last drawn
  history: {
    loading: false,
    checkedAt: 0,
    logMark: null, // the log's count and last time when the history was last asked for
    revision: null,
    drawnAt: 0,
  },
};

function bindEvents() {
  const form = $("configForm");
  form.addEventListener("input", () => {
    page.dirty = true;
  });
  form.addEventListener("change", () => {
    page.dirty = true;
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
