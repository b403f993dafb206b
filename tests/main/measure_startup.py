#!/usr/bin/env python3
"""Start-up figures of the built program: time from exec to the complete banner, and the
resident set size (VmRSS) right after it and after a first "GET /api/state" (by then the
HTTP worker threads are up). Each run has a private HOME, XDG folders and
-config in a temporary folder, listens on 127.0.0.1 with a port the system chooses and
opens no browser.

Usage: measure_startup.py /path/to/orvitane [runs]
"""
import os
import signal
import subprocess
import sys
import re
import tempfile
import time
import urllib.request


def one_run(exe):
    with tempfile.TemporaryDirectory(prefix="orvitane-measure-") as home:
        env = {
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "PATH": "/usr/bin:/bin",
        }
        cfg = os.path.join(home, "cfg", "config.json")
        start = time.perf_counter()
        p = subprocess.Popen([exe, "-addr", "127.0.0.1:0", "-no-browser", "-config", cfg],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        out = b""
        while b"Beenden mit:  Strg+C\n\n" not in out:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("program ended before its banner: %r" % out)
            out += chunk
        elapsed = time.perf_counter() - start
        rss = vm_rss(p.pid)
        url = re.search(rb"GUI:\s+(\S+)", out).group(1).decode()
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        opener.open(url + "/api/state", timeout=30).read()
        served = vm_rss(p.pid)
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)
        return elapsed, rss, served


def vm_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    times, rsss, serveds = [], [], []
    for i in range(runs):
        t, r, sv = one_run(exe)
        times.append(t)
        rsss.append(r)
        serveds.append(sv)
        print("run %2d: exec to banner %7.1f ms, VmRSS %6d kB at the banner, %6d kB after "
              "a first request" % (i + 1, t * 1000, r, sv))
    times.sort()
    rsss.sort()
    serveds.sort()
    mid = len(times) // 2
    print("median: exec to banner %.1f ms (min %.1f, max %.1f); VmRSS %d kB at the banner "
          "(min %d, max %d), %d kB after a first request (min %d, max %d)" % (
              times[mid] * 1000, times[0] * 1000, times[-1] * 1000, rsss[mid], rsss[0],
              rsss[-1], serveds[mid], serveds[0], serveds[-1]))


if __name__ == "__main__":
    main()
