#!/usr/bin/env python3
"""Runs the installed system unit's command line under strace, as the unit's user with the
unit's environment, drives the program through its page (configuration saved, watch started
and stopped, a mail attempt to loopback, a sound test), and checks what it did against the
unit's sandbox: every system call inside SystemCallFilter=, every socket family inside
RestrictAddressFamilies=, every write inside the writable paths that ProtectSystem=strict
leaves, nothing read from what ProtectHome=, ProcSubset=pid and PrivateDevices= hide, no
executable memory made (MemoryDenyWriteExecute=) and no namespace (RestrictNamespaces=).

systemd cannot run the unit where it is not PID 1, so this is how a filter that would kill or
refuse the program under systemd shows up here. The listener's port is the one change to the
command line (127.0.0.1:0): a copy of the service may hold its own port.
"""

import argparse
import glob
import json
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

DEADLINE = 30  # seconds for any one wait; the program answers within milliseconds


def read_unit(path):
    """The [Service] settings, each a list of its values in order."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def expand_group(name, seen=None):
    """The system calls of a systemd group (@name), nested groups included."""
    seen = set() if seen is None else seen
    if name in seen:
        return set()
    seen.add(name)
    out = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                         capture_output=True, text=True).stdout.splitlines()
    calls = set()
    for line in out[1:]:  # the first line is the group's own name
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        calls |= expand_group(item, seen) if item.startswith("@") else {item}
    return calls


# Allowed whatever the filter says (systemd.exec(5), SystemCallFilter=).
IMPLICIT = {"execve", "exit", "exit_group", "getrlimit", "rt_sigreturn", "sigreturn",
            "clock_gettime", "clock_gettime64", "clock_getres", "gettimeofday", "time",
            "nanosleep", "clock_nanosleep", "clock_nanosleep_time64"}


def allowed_syscalls(filters):
    """The allow list that the unit's SystemCallFilter= lines add up to, or None for none."""
    allow = None
    deny = set()
    for value in filters:
        negate = value.startswith("~")
        names = set()
        for item in value.lstrip("~").split():
            item = item.split(":", 1)[0]  # name:errno
            names |= expand_group(item) if item.startswith("@") else {item}
        if allow is None and not deny:
            if negate:
                deny = names
            else:
                allow = names
        elif allow is not None:
            allow = allow - names if negate else allow | names
        else:
            deny = deny | names if negate else deny - names
    if allow is None:
        return None, deny - IMPLICIT
    return allow | IMPLICIT, set()


def http(method, base, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=DEADLINE) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exercise(base):
    """What the service does in its life: page, configuration, watch, a mail."""
    status, _ = http("GET", base, "/")
    assert status == 200, f"GET / answered {status}"
    status, body = http("GET", base, "/api/state")
    assert status == 200, f"GET /api/state answered {status}"
    cfg = json.loads(body)["config"]
    cfg["mode"] = "master"
    cfg["master"]["listenPort"] = free_port(socket.SOCK_DGRAM)
    cfg["alerts"]["mail"] = True
    mail = cfg["alerts"]["mailSettings"]
    # Nothing listens there: the name is looked up (hosts file) and the connection refused.
    mail.update(host="localhost", port=free_port(socket.SOCK_STREAM),
                **{"from": "orvitane@localhost", "to": ["root@localhost"]})
    status, body = http("POST", base, "/api/config", cfg)
    assert status == 200, f"POST /api/config answered {status}: {body[:200]!r}"
    status, body = http("POST", base, "/api/start")
    assert status == 200, f"POST /api/start answered {status}: {body[:200]!r}"
    http("POST", base, "/api/test/mail", mail)  # fails, as it must; the attempt is the point
    # The unit has no sound device; the sound libraries are still loaded and tried.
    http("POST", base, "/api/test/audio", {})
    status, _ = http("GET", base, "/api/history")
    assert status == 200, f"GET /api/history answered {status}"
    status, body = http("POST", base, "/api/stop")
    assert status == 200, f"POST /api/stop answered {status}: {body[:200]!r}"


# strace -ff writes one file per thread: no call is split across lines.
CALL = re.compile(r"^([a-z0-9_]+)\((.*)")
RESULT = re.compile(r"\)\s+=\s+(\S+)")
PATH_ARG = re.compile(r'"((?:[^"\\]|\\.)*)"')
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")
WRITING_CALLS = {"mkdir", "mkdirat", "rename", "renameat", "renameat2", "unlink", "unlinkat",
                 "rmdir", "link", "linkat", "symlink", "symlinkat", "chmod", "fchmodat",
                 "truncate", "mknod", "mknodat"}
OPENING_CALLS = {"open", "openat", "openat2", "creat"}
READING_CALLS = OPENING_CALLS | {"stat", "lstat", "newfstatat", "statx", "access",
                                 "faccessat", "faccessat2", "readlink", "readlinkat",
                                 "execve", "getdents64"}
# What PrivateDevices= leaves in /dev.
DEVICES = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty",
           "/dev/ptmx", "/dev/pts", "/dev/shm", "/dev/log", "/dev/stdin", "/dev/stdout",
           "/dev/stderr", "/dev/fd"}
# The system unit plays no sound by design: the sound test finds no device under it.
EXPECTED_HIDDEN = ("/dev/snd/",)


def hidden(path):
    """Why the unit hides path from the service, or None."""
    if re.match(r"^/(home|root|run/user)(/|$)", path):
        return "ProtectHome="
    m = re.match(r"^/proc/([^/]+)", path)
    if m and not (m.group(1).isdigit() or m.group(1) in ("self", "thread-self")):
        return "ProcSubset=pid"
    if path.startswith(EXPECTED_HIDDEN):
        return None
    if path.startswith("/dev/") and not any(
            path == d or path.startswith(d + "/") for d in DEVICES):
        return "PrivateDevices="
    return None


def check_trace(trace, allow, deny, families, writable, unit):
    faults = []
    no_wx = unit.get("MemoryDenyWriteExecute", ["no"])[-1] in ("yes", "true", "1", "on")
    no_ns = unit.get("RestrictNamespaces", ["no"])[-1] in ("yes", "true", "1", "on")
    for line in trace:
        m = CALL.match(line)
        if not m:
            continue
        name, args = m.groups()
        if no_wx and (
                (name == "mmap" and "PROT_WRITE" in args and "PROT_EXEC" in args) or
                (name in ("mprotect", "pkey_mprotect") and "PROT_EXEC" in args)):
            faults.append(f"executable memory, refused by MemoryDenyWriteExecute=: "
                          f"{line.strip()}")
        if no_ns and (name in ("unshare", "setns") or
                      (name in ("clone", "clone3") and "CLONE_NEW" in args)):
            faults.append(f"a namespace, refused by RestrictNamespaces=: {line.strip()}")
        if allow is not None and name not in allow:
            faults.append(f"system call {name} is outside SystemCallFilter=: {line.strip()}")
        if name in deny:
            faults.append(f"system call {name} is denied by SystemCallFilter=: {line.strip()}")
        if name in ("socket", "socketpair"):
            family = args.split(",", 1)[0].strip()
            if families is not None and family not in families:
                faults.append(f"socket family {family} is outside RestrictAddressFamilies=")
        paths = PATH_ARG.findall(args)
        if not paths:
            continue
        writes = name in WRITING_CALLS or (name in OPENING_CALLS and WRITE_FLAGS.search(args))
        for path in paths if name in WRITING_CALLS else paths[:1]:
            if not path.startswith("/"):
                continue
            if writes and not any(path == w or path.startswith(w + "/") for w in writable):
                faults.append(f"writes {path}, read-only under ProtectSystem=strict: "
                              f"{line.strip()}")
            # Only what succeeds here and would fail under the unit changes what the program does.
            result = RESULT.search(args)
            succeeded = result is not None and not result.group(1).startswith("-")
            if (name in READING_CALLS or writes) and succeeded:
                why = hidden(path)
                if why:
                    faults.append(f"reaches {path}, which {why} hides: {line.strip()}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unit", required=True, help="the installed system unit")
    opts = parser.parse_args()

    unit = read_unit(opts.unit)
    argv = shlex.split(unit["ExecStart"][-1].lstrip("@-:+!"))
    assert "-addr" in argv, "ExecStart= has no -addr"
    argv[argv.index("-addr") + 1] = "127.0.0.1:0"
    user = unit["User"][-1]
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    for value in unit.get("Environment", []):
        for item in shlex.split(value):
            key, val = item.split("=", 1)
            env[key] = val
    # PrivateTmp=; ProtectSystem= leaves the API file systems /dev and /proc alone (what
    # PrivateDevices= and ProcSubset= hide there is checked apart).
    writable = ["/tmp", "/var/tmp", "/dev", "/proc"]
    for name in " ".join(unit.get("StateDirectory", [])).split():
        env["STATE_DIRECTORY"] = "/var/lib/" + name
        writable.append("/var/lib/" + name)
    for value in unit.get("ReadWritePaths", []):
        writable += [p.lstrip("-") for p in value.split()]
    env["HOME"] = os.path.expanduser("~" + user)
    allow, deny = allowed_syscalls(unit.get("SystemCallFilter", []))
    families = None
    if "RestrictAddressFamilies" in unit:
        families = set(" ".join(unit["RestrictAddressFamilies"]).split())

    with tempfile.TemporaryDirectory() as tmp:
        trace_prefix = os.path.join(tmp, "trace")
        out_file = open(os.path.join(tmp, "out"), "w+", encoding="utf-8", errors="replace")
        tracer = subprocess.Popen(
            ["strace", "-ff", "-qq", "-s", "256", "-o", trace_prefix, "-u", user, "--"] + argv,
            env=env, stdout=out_file, stderr=subprocess.STDOUT, cwd="/")
        try:
            base = None
            end = time.monotonic() + DEADLINE
            while base is None and time.monotonic() < end and tracer.poll() is None:
                out_file.seek(0)
                m = re.search(r"GUI:\s*(http://[0-9.]+:[0-9]+)", out_file.read())
                base = m.group(1) if m else None
                time.sleep(0.05)
            out_file.seek(0)
            assert base, f"the program did not serve its page:\n{out_file.read()}"
            exercise(base)
        finally:
            # strace's child is the program; SIGTERM is its orderly stop.
            children = f"/proc/{tracer.pid}/task/{tracer.pid}/children"
            pids = open(children).read().split() if os.path.exists(children) else []
            for pid in pids:
                os.kill(int(pid), signal.SIGTERM)
            try:
                tracer.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                tracer.kill()
                tracer.wait()
        out_file.seek(0)
        output = out_file.read()
        if tracer.returncode != 0:
            print(output, file=sys.stderr)
            print(f"FAIL: the program ended with status {tracer.returncode} on SIGTERM",
                  file=sys.stderr)
            return 1
        trace = []
        for name in sorted(glob.glob(trace_prefix + ".*")):
            with open(name, encoding="utf-8", errors="replace") as f:
                trace += f.readlines()
        assert trace, "strace wrote nothing"

    faults = check_trace(trace, allow, deny, families, writable, unit)
    calls = {m.group(1) for m in map(CALL.match, trace) if m}
    if faults:
        for fault in dict.fromkeys(faults):
            print("FAIL: " + fault, file=sys.stderr)
        return 1
    print(f"{len(calls)} distinct system calls, all inside the unit's sandbox")
    return 0


if __name__ == "__main__":
    sys.exit(main())
