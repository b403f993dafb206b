#!/usr/bin/env python3
"""The program as systemd runs it, without systemd: a datagram socket stands in for the
service manager's notify socket, and the test checks what the program tells it.

  service_run_test.py --unit /usr/lib/systemd/system/orvitane.service
      runs the unit's own ExecStart line as its User= with its Environment= lines and
      STATE_DIRECTORY (needs root; the GUI port is the one the unit names);
  service_run_test.py --binary build/asan/orvitane
      runs a built program as the current user with a private home and free ports.

Checks: READY=1 once the page answers, a STATUS= line, WATCHDOG=1 at the pace that
WATCHDOG_USEC asks for, no WATCHDOG=1 while the engine's receive thread is frozen (stopped
alone through ptrace, the other threads run on) and again after it thaws, journal lines with
a priority and without a date when JOURNAL_STREAM names standard output, and STOPPING=1 with
exit status 0 on SIGTERM. Only loopback addresses are used.
"""
import argparse
import ctypes
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

WATCHDOG_SECONDS = 6  # the link pings every 2 s and counts 3 s without a turn as a stall
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
WALL = 0x40000000


def fail(msg, out_path=None):
    print(f"FAIL: {msg}")
    if out_path and os.path.exists(out_path):
        with open(out_path, encoding="utf-8", errors="replace") as f:
            print("--- program output ---\n" + f.read())
    sys.exit(1)


def unit_settings(path):
    """ExecStart (as a list), the Environment= pairs and User= of a unit file."""
    exec_start, env, user = None, {}, None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if line.startswith("ExecStart="):
                exec_start = shlex.split(line[len("ExecStart="):])
            elif line.startswith("Environment="):
                for item in shlex.split(line[len("Environment="):]):
                    key, _, value = item.partition("=")
                    env[key] = value
            elif line.startswith("User="):
                user = line[len("User="):]
    if not exec_start or "%" in " ".join(exec_start):
        fail(f"{path}: ExecStart must be a plain absolute command line")
    return exec_start, env, user


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Manager:
    """The notify socket: collects the program's messages with their arrival times."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o777)
        self.messages = []

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return
            for msg in data.decode("utf-8", "replace").split("\n"):
                if msg:
                    self.messages.append((time.monotonic(), msg))

    def wait_for(self, want, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if any(m == want or m.startswith(want) for _, m in self.messages):
                return True
            self.pump(0.2)
        return any(m == want or m.startswith(want) for _, m in self.messages)

    def since(self, t, prefix):
        return [m for at, m in self.messages if at >= t and m.startswith(prefix)]


def thread_of(pid, name):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == name:
                    return int(tid)
        except FileNotFoundError:
            continue
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unit")
    ap.add_argument("--binary")
    args = ap.parse_args()
    if bool(args.unit) == bool(args.binary):
        ap.error("give either --unit or --binary")

    tmp = tempfile.mkdtemp(prefix="orvitane-service-")
    os.chmod(tmp, 0o755)
    out_path = os.path.join(tmp, "output.txt")
    manager = Manager(tmp)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    user = None
    if args.unit:
        command, unit_env, user = unit_settings(args.unit)
        env.update(unit_env)
        state_dir = "/var/lib/orvitane"
        env["STATE_DIRECTORY"] = state_dir
        if user:
            pw = pwd.getpwnam(user)
            env.update({"HOME": pw.pw_dir, "USER": user, "LOGNAME": user})
            # What StateDirectory= would have made.
            os.makedirs(state_dir, mode=0o700, exist_ok=True)
            os.chown(state_dir, pw.pw_uid, pw.pw_gid)
        addr = command[command.index("-addr") + 1] if "-addr" in command else "127.0.0.1:8765"
        config_path = command[command.index("-config") + 1] if "-config" in command else None
    else:
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
        addr = f"127.0.0.1:{free_port(socket.SOCK_STREAM)}"
        config_path = os.path.join(tmp, "config.json")
        command = [os.path.abspath(args.binary), "-no-browser", "-addr", addr, "-config", config_path]
    url = "http://" + addr
    env["NOTIFY_SOCKET"] = manager.path
    env["WATCHDOG_USEC"] = str(WATCHDOG_SECONDS * 1_000_000)

    out = open(out_path, "wb")
    os.chmod(out_path, 0o666)
    st = os.fstat(out.fileno())
    # The journal hands over standard output; this file stands in for its stream.
    env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
    # WATCHDOG_PID names the program itself: the shell replaces itself by it.
    shell = "WATCHDOG_PID=$$ exec " + " ".join(shlex.quote(c) for c in command)
    popen_user = {}
    if user and os.getuid() == 0:
        pw = pwd.getpwnam(user)
        popen_user = {"user": pw.pw_uid, "group": pw.pw_gid, "extra_groups": []}
    proc = subprocess.Popen(["/bin/sh", "-c", shell], env=env, stdout=out, stderr=subprocess.STDOUT,
                            cwd="/", **popen_user)
    try:
        run_checks(proc, manager, url, out_path, config_path)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("All service run checks passed.")


def request(url, path, method="GET", body=None):
    req = urllib.request.Request(url + path, data=body, method=method,
                                 headers={"Content-Type": "application/json"} if body else {})
    with urllib.request.urlopen(req, timeout=20) as r:
        return r.status, r.read()


def run_checks(proc, manager, url, out_path, config_path):
    if not manager.wait_for("READY=1", 60):
        fail("no READY=1", out_path)
    status, body = request(url, "/api/state")
    if status != 200:
        fail(f"GET /api/state after READY=1: {status}", out_path)
    state = json.loads(body)
    print(f"ok READY=1, the page answers ({url})")
    if not manager.wait_for("STATUS=", 10):
        fail("no STATUS= line", out_path)
    print("ok " + manager.since(0, "STATUS=")[0])

    # The watch as master on a free loopback port, so that the engine's threads exist.
    cfg = state["config"]
    cfg["mode"] = "master"
    cfg["master"]["listenPort"] = free_port(socket.SOCK_DGRAM)
    cfg["alerts"]["audio"] = False
    status, _ = request(url, "/api/config", "POST", json.dumps(cfg).encode())
    if status != 200:
        fail(f"POST /api/config: {status}", out_path)
    status, _ = request(url, "/api/start", "POST", b"")
    if status != 200:
        fail(f"POST /api/start: {status}", out_path)
    if not manager.wait_for("STATUS=Master – 0 von 0 Slaves online", 10):
        fail(f"no master status: {manager.since(0, 'STATUS=')}", out_path)
    print("ok STATUS=Master – 0 von 0 Slaves online")

    t0 = time.monotonic()
    manager.pump(WATCHDOG_SECONDS + 1)
    pings = manager.since(t0, "WATCHDOG=1")
    if len(pings) < 2:
        fail(f"{len(pings)} WATCHDOG=1 in {WATCHDOG_SECONDS + 1} s, the period is {WATCHDOG_SECONDS} s",
             out_path)
    print(f"ok {len(pings)} WATCHDOG=1 in {WATCHDOG_SECONDS + 1} s (period {WATCHDOG_SECONDS} s)")

    # Freeze the receive thread alone; the watchdog thread runs on and must hold back.
    tid = thread_of(proc.pid, "udp-receive")
    if tid is None:
        fail("no thread named udp-receive", out_path)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    if libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
        fail(f"ptrace seize: {os.strerror(ctypes.get_errno())}", out_path)
    if libc.ptrace(PTRACE_INTERRUPT, tid, None, None) != 0:
        fail(f"ptrace interrupt: {os.strerror(ctypes.get_errno())}", out_path)
    os.waitpid(tid, WALL)
    # The stall counts after 3 s; a ping already on its way may still arrive before that.
    manager.pump(4.5)
    t_frozen = time.monotonic()
    manager.pump(WATCHDOG_SECONDS)
    frozen_pings = manager.since(t_frozen, "WATCHDOG=1")
    if libc.ptrace(PTRACE_DETACH, tid, None, None) != 0:
        fail(f"ptrace detach: {os.strerror(ctypes.get_errno())}", out_path)
    if frozen_pings:
        fail(f"{len(frozen_pings)} WATCHDOG=1 while the receive thread was frozen", out_path)
    print(f"ok no WATCHDOG=1 in {WATCHDOG_SECONDS} s while the receive thread was frozen")
    t_thawed = time.monotonic()
    manager.pump(WATCHDOG_SECONDS / 2 + 1)
    if not manager.since(t_thawed, "WATCHDOG=1"):
        fail("no WATCHDOG=1 after the thread thawed", out_path)
    print("ok WATCHDOG=1 again after the thread thawed")

    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        fail("no exit within 30 s of SIGTERM", out_path)
    manager.pump(0.5)
    if not manager.since(0, "STOPPING=1"):
        fail("no STOPPING=1", out_path)
    if code != 0:
        fail(f"exit status {code} after SIGTERM", out_path)
    print("ok STOPPING=1 and exit status 0 on SIGTERM")

    with open(out_path, encoding="utf-8", errors="replace") as f:
        lines = [l for l in f.read().splitlines() if l]
    dated = [l for l in lines if re.match(r"^\d{4}/\d\d/\d\d ", l)]
    bare = [l for l in lines if not re.match(r"^<[3-6]>", l)]
    if dated or bare or not any(l.startswith("<6>INFO  ") for l in lines):
        fail(f"journal lines wanted; dated: {dated[:3]} without priority: {bare[:3]}", out_path)
    print(f"ok {len(lines)} journal lines with a priority and no date")
    if config_path and not os.path.exists(config_path):
        fail(f"no configuration at {config_path}", out_path)


if __name__ == "__main__":
    main()
