// Access from other computers: the section that sets the password and the token, the logout
// button and the warning about an unencrypted connection. The section talks to /api/access
// itself; the configuration form never carries these values.
import { page } from "./state.js";
import { act } from "./actions.js";
import { api, POLL_TIMEOUT_MS, postJSON } from "./api.js";
import { $, draw, setClass, setText, show, toast } from "./dom.js";

// The program refuses shorter passwords with the same message; the page spares the round trip.
const PASSWORD_MIN = 10;
const PASSWORD_SHORT = "Passwort muss mindestens 10 Zeichen lang sein";
const ACCESS_RETRY_MS = 10000;

// Resolves once the section shows an answer given after the call.
export function loadAccess() {
  const a = page.access;
  if (a.pending) {
    a.again = true; // the answer on its way may predate a change just made
    return a.pending;
  }
  a.pending = (async () => {
    do {
      a.again = false;
      await askAccess();
    } while (a.again && !a.leaving);
    a.pending = null;
  })();
  return a.pending;
}

async function askAccess() {
  const a = page.access;
  if (a.leaving) return;
  try {
    const known = await api("/api/access", { timeoutMs: POLL_TIMEOUT_MS });
    a.known = known;
    a.failedAt = 0;
    if (known.remote && !known.session && a.loggedIn) {
      leavePage();
      return;
    }
    if (known.session) a.loggedIn = true;
  } catch (_) {
    a.failedAt = Date.now();
  }
  draw(renderAccess, a.known);
}

// The state tells whether a password is set; a change made elsewhere (another window, a
// removal) brings the section up to date. A program whose state lacks it has no such routes.
export function accessAfterState(state) {
  const a = page.access;
  if (typeof state.remoteAccess !== "boolean" || a.pending) return;
  const stale = a.known ? a.known.remoteAccess !== state.remoteAccess : Date.now() - a.failedAt >= ACCESS_RETRY_MS;
  if (stale) loadAccess();
}

// A remote browser whose session ended (logout elsewhere, password removed, program restarted)
// gets its answers refused; reloading shows the login or the notice that the program serves
// instead of the page. True when the page is on its way there.
export function sessionLost(err) {
  const a = page.access;
  if (a.leaving) return true;
  if (!a.loggedIn || (err.status !== 401 && err.status !== 403)) return false;
  leavePage();
  return true;
}

function leavePage() {
  page.access.leaving = true;
  location.reload();
}

function renderAccess(known) {
  const allowed = !!(known && known.remoteAccess);
  const state = $("accessState");
  if (!known) {
    setClass(state, "pill");
    setText(state, "unbekannt");
    setText($("accessInfo"), "Der Zugriffsstatus ist nicht verfügbar.");
  } else {
    setClass(state, allowed ? "pill running" : "pill");
    setText(state, allowed ? "Freigegeben" : "Nicht freigegeben");
    setText(
      $("accessInfo"),
      allowed
        ? "Andere Rechner melden sich im Browser mit dem Passwort an; Programme lesen mit dem Token."
        : "Andere Rechner erhalten keinen Zugriff. Ein Passwort gibt die Seite für sie frei."
    );
  }
  show($("accessForm"), !!known);
  setText($("accessSaveBtn"), allowed ? "Passwort ändern" : "Passwort setzen");
  show($("accessTokenBox"), allowed);
  if (allowed) {
    setText($("accessTokenState"), known.tokenSet ? "Ein Token ist vorhanden. Ein neues ersetzt es." : "Noch kein Token erzeugt.");
    setText($("accessTokenBtn"), known.tokenSet ? "Token ersetzen" : "Token erzeugen");
  } else {
    forgetToken();
    if (!$("accessRemoveConfirm").classList.contains("hidden")) closeRemoveConfirm(false);
  }
  show($("accessRemoveRow"), allowed && $("accessRemoveConfirm").classList.contains("hidden"));
  show($("logoutBtn"), !!(known && known.session));
  show($("insecureNotice"), !!(known && known.remote && !known.secure));
}

function forgetToken() {
  $("accessToken").value = "";
  show($("accessTokenShown"), false);
}

export function saveAccessPassword(event) {
  event.preventDefault();
  const password = $("accessPassword").value;
  let problem = "";
  if ([...password].length < PASSWORD_MIN) problem = PASSWORD_SHORT;
  else if (password !== $("accessPasswordRepeat").value) problem = "Die Passwörter stimmen nicht überein";
  if (problem) {
    toast(problem, "error");
    return;
  }
  const wasAllowed = !!(page.access.known && page.access.known.remoteAccess);
  return act({ control: $("accessSaveBtn") }, async () => {
    await postJSON("/api/access", { password });
    $("accessPassword").value = "";
    $("accessPasswordRepeat").value = "";
    await loadAccess();
    return wasAllowed ? "Passwort geändert" : "Zugriff von anderen Rechnern freigegeben";
  });
}

export function createToken() {
  return act({ control: $("accessTokenBtn") }, async () => {
    const { token } = await api("/api/access/token", { method: "POST" });
    const field = $("accessToken");
    field.value = token;
    show($("accessTokenShown"), true);
    await loadAccess();
    // Selected, so that the keyboard copies it at once.
    field.focus();
    field.select();
    return "Neues Token erzeugt – es wird nur jetzt angezeigt";
  });
}

export function openRemoveConfirm() {
  show($("accessRemoveRow"), false);
  show($("accessRemoveConfirm"), true);
  $("accessRemoveYes").focus();
}

export function closeRemoveConfirm(refocus = true) {
  show($("accessRemoveConfirm"), false);
  const allowed = !!(page.access.known && page.access.known.remoteAccess);
  show($("accessRemoveRow"), allowed);
  if (refocus && allowed) $("accessRemoveBtn").focus();
}

export function onRemoveConfirmKey(event) {
  if (event.key === "Escape") closeRemoveConfirm();
}

export function removeAccess() {
  const remote = !!(page.access.known && page.access.known.remote);
  return act({ control: $("accessRemoveYes") }, async () => {
    await api("/api/access", { method: "DELETE" });
    // This browser is one of the other computers: it has no access any more.
    if (remote) {
      leavePage();
      return "";
    }
    forgetToken();
    closeRemoveConfirm(false);
    await loadAccess();
    $("accessPassword").focus();
    return "Zugriff von anderen Rechnern entfernt";
  });
}

export function logout() {
  return act({ control: $("logoutBtn") }, async () => {
    await api("/api/logout", { method: "POST" });
    leavePage();
  });
}
