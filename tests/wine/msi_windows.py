#!/usr/bin/env python3
"""The Windows installer under Wine: the package's tables, a silent install that registers and
starts the service "Orvitane", its page, API and heartbeat answer, the stop with the history
line and exit code 0, the major upgrade from a lower version that keeps the configuration, the
uninstall, the per-user start at logon and REMOVEDATA.

Usage: msi_windows.py build/packages/orvitane-<version>-x64.msi build/windows/orvitane.exe
(WINEPREFIX: a fresh prefix that has settled, with a persistent wineserver -p running; under
Wine a service outlives one wine command only then.)

Only loopback addresses are used.
"""
import atexit
import getpass
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PREFIX = os.environ["WINEPREFIX"]
DATA = os.path.join(PREFIX, "drive_c", "ProgramData", "Orvitane")
PROGRAM = os.path.join(PREFIX, "drive_c", "Program Files", "Orvitane", "orvitane.exe")
RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
EVENT_SOURCE = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orvitane"
# The start menu of all users, where Windows puts it for a per-machine package; Wine's msi puts
# it into the installing user's.
SHORTCUTS = [os.path.join(PREFIX, "drive_c", *folder, "Microsoft", "Windows", "Start Menu", "Programs",
                          "Orvitane öffnen.lnk")
             for folder in (["ProgramData"], ["users", getpass.getuser(), "AppData", "Roaming"])]


def fail(msg):
    print(f"FAIL: {msg}")
    sys.exit(1)


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*args, timeout=300):
    """The command's status and output. The output goes through a file, not a pipe: a wine
    command may start services.exe, and the service it starts, which keep the handles."""
    with tempfile.TemporaryFile() as out:
        r = subprocess.run(list(args), stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
        out.seek(0)
        return subprocess.CompletedProcess(args, r.returncode, out.read().decode("utf-8", "replace"), "")


def msi_table(msi, table):
    out = run("msiinfo", "export", msi, table).stdout.splitlines()
    return [line.split("\t") for line in out[3:]]


def msiexec(*args):
    return run("wine", "msiexec", *args, "/qn").returncode


def service_state():
    """(state, win32 exit code, service exit code), or None when there is no such service."""
    r = run("wine", "sc", "query", "Orvitane")
    m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", r.stdout)
    if r.returncode != 0 or not m:
        return None
    win32 = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", r.stdout)
    svc = re.search(r"SERVICE_EXIT_CODE\s*:\s*(\d+)", r.stdout)
    return m.group(1), int(win32.group(1)), int(svc.group(1))


def wait_state(want, seconds=60):
    deadline = time.time() + seconds
    state = None
    while time.time() < deadline:
        state = service_state()
        if state and state[0] == want:
            return state
        time.sleep(0.5)
    fail(f"service not {want}: {state}")


def get(url, path):
    with urllib.request.urlopen(url + path, timeout=20) as r:
        return r.status, r.headers.get("Content-Type", ""), r.read()


def wait_page(url, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            return json.loads(get(url, "/api/state")[2])
        except OSError:
            time.sleep(0.5)
    fail(f"no answer at {url}/api/state")


def post(url, path, body=b"", ctype="application/json"):
    req = urllib.request.Request(url + path, data=body, method="POST", headers={"Content-Type": ctype})
    with urllib.request.urlopen(req, timeout=60) as r:
        return r.status, r.read()


def run_key():
    r = run("wine", "reg", "query", RUN_KEY, "/v", "Orvitane")
    return r.stdout if r.returncode == 0 else None


def lower_version(version):
    parts = [int(p) for p in version.split(".")]
    for i in range(len(parts) - 1, -1, -1):
        if parts[i] > 0:
            parts[i] -= 1
            return ".".join(str(p) for p in parts)
    fail(f"no version below {version}")


def main():
    msi, exe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

    # The package's tables, without Windows.
    version = dict(row[:2] for row in msi_table(msi, "Property"))["ProductVersion"]
    services = msi_table(msi, "ServiceInstall")
    if not any(r[1] == "Orvitane" and r[2] == "Orvitane Netzwerkwächter" and r[4] == "2"
               and "-service" in r[10] for r in services):
        fail(f"ServiceInstall: {services}")
    controls = msi_table(msi, "ServiceControl")
    # Started at install, stopped at install and uninstall, removed at uninstall.
    if not any(r[1] == "Orvitane" and r[2] == "163" for r in controls):
        fail(f"ServiceControl: {controls}")
    shortcuts = msi_table(msi, "Shortcut")
    if not any(r[2] == "Orvitane öffnen" and "[GUIADDR]" in r[5] for r in shortcuts):
        fail(f"Shortcut: {shortcuts}")
    print(f"ok msiinfo: ServiceInstall {services[0][1]!r}, ServiceControl, Shortcut "
          f"{shortcuts[0][2]!r}, ProductVersion {version}")

    # Service and per-user start together are refused: they would share the ports. (Wine's
    # msiexec waits on a message box for a failed launch condition even with /qn, so the row
    # is checked here rather than run.)
    conditions = msi_table(msi, "LaunchCondition")
    if not any(r[0] == 'Installed OR NOT (SERVICE="1" AND USERAUTOSTART="1")' for r in conditions):
        fail(f"LaunchCondition: {conditions}")
    print("ok msiinfo: launch condition against service and per-user start together")

    gui = f"127.0.0.1:{free_port(socket.SOCK_STREAM)}"
    url = f"http://{gui}"

    # An older version, configured through its page.
    old_dir = tempfile.mkdtemp(prefix="orvitane-msi-")
    atexit.register(shutil.rmtree, old_dir, True)
    old = os.path.join(old_dir, "orvitane-old-x64.msi")
    build = run("cmake", f"-DVERSION={lower_version(version)}", f"-DEXE={exe}",
                f"-DWXS={ROOT}/packaging/windows/orvitane.wxs", f"-DOUT={old}",
                "-P", f"{ROOT}/packaging/windows/msi.cmake")
    if build.returncode != 0:
        fail(f"older package: {build.stdout}{build.stderr}")
    started = time.time()
    if msiexec("/i", old, f"GUIADDR={gui}") != 0:
        fail("install of the older package")
    wait_state("RUNNING")
    state = wait_page(url)
    want_cfg = os.path.join("C:\\ProgramData", "Orvitane", "config.json").replace("/", "\\")
    if state.get("configPath") != want_cfg:
        fail(f"service configuration at {state.get('configPath')}, not {want_cfg}")
    udp = free_port(socket.SOCK_DGRAM)
    cfg = state["config"]
    cfg.update({"mode": "master", "intervalSeconds": 2, "autoStart": True})
    cfg["master"]["listenPort"] = udp
    cfg["alerts"]["audio"] = False
    status, _ = post(url, "/api/config", json.dumps(cfg).encode())
    if status != 200 or not os.path.exists(os.path.join(DATA, "config.json")):
        fail(f"configuration not saved in {DATA}")
    print(f"ok older version {lower_version(version)} installed and configured "
          f"({time.time() - started:.1f} s)")

    # The major upgrade keeps it.
    if msiexec("/i", msi, f"GUIADDR={gui}") != 0:
        fail("upgrade")
    wait_state("RUNNING")
    state = wait_page(url)
    if state.get("version") != version:
        fail(f"running version {state.get('version')}, package {version}")
    kept = state["config"]
    if kept["master"]["listenPort"] != udp or kept["intervalSeconds"] != 2 or not kept["autoStart"]:
        fail(f"configuration not kept by the upgrade: {kept}")
    print(f"ok upgraded to {version} as a service, configuration kept")

    source = run("wine", "reg", "query", EVENT_SOURCE, "/v", "EventMessageFile").stdout
    if "orvitane.exe" not in source:
        fail(f"event log source not registered: {source}")
    if not any(os.path.exists(p) for p in SHORTCUTS):
        fail(f"no start-menu entry at {SHORTCUTS}")
    print("ok event log source and start-menu entry \"Orvitane öffnen\"")

    status, ctype, body = get(url, "/")
    if status != 200 or "text/html" not in ctype or b"<html" not in body.lower():
        fail(f"page: {status} {ctype}")
    print("ok page and /api/state")

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        s.settimeout(2)
        hb = json.dumps({"v": 1, "type": "heartbeat", "id": "msi-e2e", "ts": int(time.time() * 1000)})
        ack = None
        for _ in range(15):  # auto-start may still be opening the socket
            s.sendto(hb.encode(), ("127.0.0.1", udp))
            try:
                ack = json.loads(s.recvfrom(4096)[0])
                break
            except socket.timeout:
                continue
    if ack is None or ack.get("type") != "ack" or ack.get("intervalMs") != 2000:
        fail(f"no ack from the service: {ack}")
    print(f"ok heartbeat answered by the service: {ack}")

    # A sound file played by the service through MCI. Wine has no session 0: the service's sound
    # goes where every program's goes (ALSA's default device, a file in the test step), so this
    # shows the service's playback works, not what Windows does with a session-0 sound.
    played = os.environ.get("ORVITANE_SOUND_CAPTURE")
    wav = os.path.join(PREFIX, "drive_c", "ProgramData", "orvitane-ton.wav")
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(8000)
        w.writeframes(bytes(128 + (40 if (i // 10) % 2 else -40) for i in range(8000)))
    # ALSA's file device starts the file anew at each opening: any change of it counts.
    stamp = lambda: (os.stat(played).st_mtime_ns, os.stat(played).st_size) \
        if played and os.path.exists(played) else None
    before = stamp()
    status, _ = post(url, "/api/test/audio", json.dumps({"file": "C:\\ProgramData\\orvitane-ton.wav"}).encode())
    if status != 200:
        fail(f"sound test of the service: {status}")
    # Wine's sound driver writes behind the playback.
    deadline = time.time() + 5
    while stamp() == before and time.time() < deadline:
        time.sleep(0.2)
    os.remove(wav)
    if played and stamp() == before:
        fail("the service's sound file reached no sound device")
    after = stamp()
    print(f"ok sound test of the service; under Wine it reached ALSA's default device "
          f"({after[1] if after else 0} bytes written)")

    stop = run("wine", "sc", "stop", "Orvitane")
    if stop.returncode != 0:
        fail(f"sc stop: {stop.stdout}{stop.stderr}")
    _, win32, code = wait_state("STOPPED")
    if win32 != 0 or code != 0:
        fail(f"stopped with exit codes {win32}/{code}")
    with open(os.path.join(DATA, "history.jsonl"), encoding="utf-8") as f:
        last = json.loads(f.read().splitlines()[-1])
    if last.get("kind") != "stop":
        fail(f"last history line is not the stop: {last}")
    print(f"ok sc stop: STOPPED with exit code 0, history ends with {last}")

    # A start that fails (the GUI address taken) ends as a stop with the program's exit code,
    # which the failure actions count like a crash.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        # The port may still be in TIME_WAIT from the page's connections; a listener holds it.
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", int(gui.rsplit(":", 1)[1])))
        taken.listen()
        run("wine", "sc", "start", "Orvitane")
        _, win32, code = wait_state("STOPPED")
    if win32 != 1066 or code != 1:  # ERROR_SERVICE_SPECIFIC_ERROR, exit code 1
        fail(f"failed start reported with exit codes {win32}/{code}")
    print("ok a start with the GUI address taken: STOPPED with the service's exit code 1")

    if msiexec("/x", msi) != 0:
        fail("uninstall")
    if service_state() is not None or os.path.exists(PROGRAM):
        fail("service or program left after the uninstall")
    if not os.path.exists(os.path.join(DATA, "config.json")):
        fail("the uninstall removed the data folder without REMOVEDATA")
    print("ok msiexec /x: service and program removed, data folder kept")

    # The desktop copy at each logon instead of the service; then everything away.
    if msiexec("/i", msi, "SERVICE=0", "USERAUTOSTART=1", f"GUIADDR={gui}") != 0:
        fail("install with the per-user start")
    value = run_key()
    if service_state() is not None or not os.path.exists(PROGRAM) or value is None \
            or f"orvitane.exe\" -no-browser -addr {gui}" not in value:
        fail(f"per-user start: service {service_state()}, Run value {value}")
    print("ok SERVICE=0 USERAUTOSTART=1: no service, the Run key starts the desktop copy")
    if msiexec("/x", msi, "REMOVEDATA=1") != 0:
        fail("uninstall with REMOVEDATA=1")
    if os.path.exists(DATA) or os.path.exists(PROGRAM) or run_key() is not None or any(os.path.exists(p) for p in SHORTCUTS):
        fail("REMOVEDATA=1 left the data folder, the program, the Run key or the start-menu entry")
    print("ok msiexec /x REMOVEDATA=1: data folder, program, Run key and start-menu entry removed")
    print("All installer checks passed.")


if __name__ == "__main__":
    main()
