// The page's entry: the event bindings and the polling.
import {
  closeRemoveConfirm,
  createToken,
  loadAccess,
  logout,
  onRemoveConfirmKey,
  openRemoveConfirm,
  removeAccess,
  saveAccessPassword,
} from "./access.js";
import {
  clearAudio,
  clearLogs,
  onPeerAlertToggle,
  onPushListClick,
  saveConfig,
  testAudio,
  testMail,
  toggleMonitor,
  uploadAudio,
} from "./actions.js";
import { $ } from "./dom.js";
import { acknowledge, onMuteMenuClick, onMuteMenuKey, onOutsideMuteMenu, onPeerActionClick, openMuteMenu, unmute } from "./mutes.js";
import { onSlaveEnableChoiceChange, renderSlaveEnableChoices, updateMailUI, updateModeUI } from "./form.js";
import { addPushRow } from "./push.js";
import { page } from "./state.js";
import { refresh } from "./views.js";

const POLL_MS = 1000;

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
  $("peerRows").addEventListener("click", onPeerActionClick);
  $("maintenanceBtn").addEventListener("click", (e) => openMuteMenu(e.currentTarget, ""));
  $("maintenanceEndBtn").addEventListener("click", (e) => unmute("", e.currentTarget));
  $("slaveMuteBtn").addEventListener("click", (e) => {
    if (e.currentTarget.dataset.mute) openMuteMenu(e.currentTarget, e.currentTarget.dataset.mute);
  });
  $("slaveAckBtn").addEventListener("click", (e) => {
    if (e.currentTarget.dataset.ack) acknowledge(e.currentTarget.dataset.ack, e.currentTarget);
  });
  $("muteMenu").addEventListener("click", onMuteMenuClick);
  $("muteMenu").addEventListener("keydown", onMuteMenuKey);
  document.addEventListener("click", onOutsideMuteMenu);
  document.addEventListener("focusin", onOutsideMuteMenu);
  $("addPushBtn").addEventListener("click", addPushRow);
  $("pushList").addEventListener("click", onPushListClick);

  $("accessForm").addEventListener("submit", saveAccessPassword);
  $("accessTokenBtn").addEventListener("click", createToken);
  $("accessRemoveBtn").addEventListener("click", openRemoveConfirm);
  $("accessRemoveYes").addEventListener("click", removeAccess);
  $("accessRemoveNo").addEventListener("click", () => closeRemoveConfirm());
  $("accessRemoveConfirm").addEventListener("keydown", onRemoveConfirmKey);
  $("logoutBtn").addEventListener("click", logout);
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
loadAccess();
startPolling();
