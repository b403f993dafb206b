#!/usr/bin/env python3
"""End-to-end test of orvitane.exe under Wine: banner, page and /api/state, master role with a
heartbeat answered by an ack, a saved configuration whose mail password and push URL are only
in their sealed form, a test push through the API to a local HTTP server, and the stop on
Ctrl+C with status 0.

Usage: e2e_windows.py path/to/orvitane.exe   (WINEPREFIX and WINEDEBUG set by the caller)

Ctrl+C: Wine turns a SIGINT to the process into a CTRL_C_EVENT for the console control
handlers (it starts a thread that runs them), as Windows does for Ctrl+C in the console, so
the test sends SIGINT to the process. Only loopback addresses are used.
"""
import email.header
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

PASSWORD = "Geheim-Pässwort"


def fail(msg, out=""):
    print(f"FAIL: {msg}")
    if out:
        print("--- program output ---\n" + out)
    sys.exit(1)


class PushRecorder:
    """A local HTTP server on 127.0.0.1 that records every POST it is sent."""

    def __init__(self):
        self.requests = []
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                recorder.requests.append((self.path, dict(self.headers.items()), body))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="orvitane-wine-e2e-")
    # A folder with umlauts: the path crosses the command line, the file system and the banner.
    cfg_dir = os.path.join(tmp, "Prüfung")
    os.mkdir(cfg_dir)
    cfg_path = os.path.join(cfg_dir, "config.json")
    win_cfg = "Z:" + cfg_path.replace("/", "\\")
    out_lines = []
    proc = subprocess.Popen(["wine", exe, "-addr", "127.0.0.1:0", "-config", win_cfg, "-no-browser"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def reader():
        for raw in proc.stdout:
            out_lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    threading.Thread(target=reader, daemon=True).start()
    output = lambda: "\n".join(out_lines)

    # The banner, with the port the system chose and the configuration path.
    url = None
    deadline = time.time() + 120
    while time.time() < deadline and url is None:
        if proc.poll() is not None:
            fail(f"program ended early with {proc.returncode}", output())
        for line in list(out_lines):
            m = re.match(r"^  GUI:          (http://127\.0\.0\.1:(\d+))$", line)
            if m and m.group(2) != "0":
                url = m.group(1)
        time.sleep(0.2)
    if url is None:
        fail("no banner", output())
    for want in ["  Orvitane 1.3.0", f"  Konfig:       {win_cfg}", "  Beenden mit:  Strg+C"]:
        if want not in out_lines:
            fail(f"banner line missing: {want!r}", output())
    print(f"ok banner ({url})")

    def get(path):
        with urllib.request.urlopen(url + path, timeout=20) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read()

    status, ctype, body = get("/")
    if status != 200 or "text/html" not in ctype or b"<html" not in body.lower():
        fail(f"page: {status} {ctype}", output())
    status, ctype, body = get("/api/state")
    state = json.loads(body)
    if status != 200 or state.get("configPath") != win_cfg or state.get("running"):
        fail(f"/api/state: {status} {state}", output())
    print("ok page and /api/state")

    # Master on a free loopback port, with a mail password and a push target.
    udp_port = free_udp_port()
    hook = PushRecorder()
    push_url = f"http://127.0.0.1:{hook.port}/hook/geheim-T0K3N?key=wine"
    cfg = state["config"]
    cfg["mode"] = "master"
    cfg["intervalSeconds"] = 2
    cfg["master"]["listenPort"] = udp_port
    cfg["alerts"]["audio"] = False
    cfg["alerts"]["mailSettings"].update({"host": "localhost", "username": "u", "password": PASSWORD,
                                          "from": "a@example.org", "to": ["b@example.org"]})
    cfg["alerts"]["push"] = [{"url": push_url, "format": "ntfy"}]
    req = urllib.request.Request(url + "/api/config", data=json.dumps(cfg).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=20) as r:
        if r.status != 200:
            fail(f"POST /api/config: {r.status}", output())
    with open(cfg_path, "rb") as f:
        saved = f.read().decode("utf-8")
    if PASSWORD in saved or '"password": "sealed:dpapi:' not in saved:
        fail("the saved file does not hold the password sealed with DPAPI only:\n" + saved, output())
    if "geheim" in saved or '"url": "sealed:dpapi:' not in saved:
        fail("the saved file does not hold the push URL sealed with DPAPI only:\n" + saved, output())
    print("ok configuration saved, password and push URL only sealed")

    # The page sees the push URL masked; the mask sent back means the stored URL.
    status, _, body = get("/api/state")
    mask = f"http://127.0.0.1:{hook.port}/\u2026"
    shown = json.loads(body)["config"]["alerts"].get("push")
    if shown != [{"url": mask, "format": "ntfy"}] or b"geheim" in body:
        fail(f"push target in the state: {shown}", output())
    req = urllib.request.Request(url + "/api/test/push", method="POST",
                                 data=json.dumps({"url": mask, "format": "ntfy"}).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as r:
        if r.status != 200 or json.loads(r.read()) != {"ok": True}:
            fail(f"POST /api/test/push: {r.status}", output())
    if len(hook.requests) != 1:
        fail(f"the push server got {len(hook.requests)} requests", output())
    path, headers, pushed = hook.requests[0]
    title = str(email.header.make_header(email.header.decode_header(headers.get("Title", ""))))
    if (path != "/hook/geheim-T0K3N?key=wine" or title != "Orvitane \u2013 Testnachricht"
            or headers.get("Priority") != "default" or b"Push-Versand" not in pushed):
        fail(f"the test push arrived as {path} {headers} {pushed!r}", output())
    req = urllib.request.Request(url + "/api/test/push", method="POST",
                                 data=json.dumps({"url": "ftp://127.0.0.1/x", "format": "ntfy"}).encode(),
                                 headers={"Content-Type": "application/json"})
    try:
        urllib.request.urlopen(req, timeout=20)
        fail("an ftp:// push target was accepted", output())
    except urllib.error.HTTPError as e:
        reason = json.loads(e.read()).get("error", "")
        if e.code != 400 or "nur http- und https-Adressen" not in reason:
            fail(f"ftp:// refused with {e.code} {reason!r}", output())
    if "geheim" in output():
        fail("the push URL reached the program's output", output())
    print("ok test push through the API, masked URL, ftp:// refused")

    req = urllib.request.Request(url + "/api/start", data=b"", method="POST")
    with urllib.request.urlopen(req, timeout=20) as r:
        if r.status != 200:
            fail(f"POST /api/start: {r.status}", output())
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        s.settimeout(2)
        hb = json.dumps({"v": 1, "type": "heartbeat", "id": "wine-e2e", "ts": int(time.time() * 1000)})
        ack = None
        for _ in range(10):  # the master may still be starting
            s.sendto(hb.encode(), ("127.0.0.1", udp_port))
            try:
                data, frm = s.recvfrom(4096)
                ack = json.loads(data)
                break
            except socket.timeout:
                continue
    if ack is None or ack.get("type") != "ack" or ack.get("intervalMs") != 2000 or ack.get("missed") != 3:
        fail(f"no ack for the heartbeat: {ack}", output())
    print(f"ok heartbeat answered: {ack}")
    status, _, body = get("/api/state")
    peers = json.loads(body).get("master", {}).get("peers", [])
    if not any(p.get("id") == "wine-e2e" for p in peers):
        fail(f"peer not in the state: {peers}", output())
    print("ok peer in the state report")

    # Ctrl+C.
    proc.send_signal(signal.SIGINT)
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("did not stop on Ctrl+C", output())
    time.sleep(0.2)
    if rc != 0:
        fail(f"exit status {rc} after Ctrl+C", output())
    if "Überwachung gestoppt" not in output():
        fail("the watch did not log its stop", output())
    print("ok stopped on Ctrl+C with status 0")
    print("All Windows end-to-end checks passed.")


if __name__ == "__main__":
    main()
