// Requests to the program's /api/ routes.

export const POLL_TIMEOUT_MS = 10000; // a poll that hangs this long counts as no connection

// The parsed JSON answer, or an Error carrying the program's message and the HTTP status.
export async function api(path, options = {}) {
  const { timeoutMs, ...init } = options;
  const headers = Object.assign({}, init.headers || {});
  if (!(init.body instanceof FormData)) headers["Content-Type"] = "application/json";
  if (timeoutMs) init.signal = AbortSignal.timeout(timeoutMs);
  let res;
  try {
    res = await fetch(path, Object.assign({}, init, { headers }));
  } catch (_) {
    throw new Error("Verbindung zur Anwendung fehlgeschlagen");
  }
  if (!res.ok) {
    let message = res.statusText || "Unbekannter Fehler";
    try {
      const body = await res.json();
      if (body && body.error) message = body.error;
    } catch (_) {
      // not a JSON envelope: keep the status text
    }
    const err = new Error(message);
    err.status = res.status;
    throw err;
  }
  if (res.status === 204) return null;
  return res.json();
}

export function postJSON(path, body) {
  return api(path, { method: "POST", body: JSON.stringify(body) });
}
