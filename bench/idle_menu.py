#!/usr/bin/python3
"""Idle cost of a door waiting at the top menu: processor time from /proc and
wake-ups counted by strace over a window of seconds. Usage: idle_menu.py [SECONDS]"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from kovari_e2e import KOVARI, Tmux  # noqa: E402

seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
t = Tmux("%s ../examples/local.cfg /L" % KOVARI)
try:
    t.wait_text("Please enter your name:")
    t.type("Idle Sysop")
    t.send("Enter")
    t.wait_text("Please enter your selection or [ENTER] to exit:")
    pid = int(subprocess.run(["pgrep", "-n", "-f", "kovari ../examples/local.cfg"],
                             capture_output=True, text=True).stdout.split()[0])
    def cpu():
        # Time on the processor in nanoseconds, far finer than the clock tick of /proc/PID/stat.
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9

    time.sleep(1)
    # Processor time first, untraced (strace's stops would cost time of their own),
    # then the wake-ups over a second window of the same length.
    c0, w0 = cpu(), time.time()
    time.sleep(seconds)
    c1, w1 = cpu(), time.time()
    trace = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid), "-e", "trace=ppoll,poll,read"],
                             stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    trace.terminate()
    report = trace.communicate()[1]
    m = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?ppoll", report, re.M)
    wakes = int(m.group(1)) if m else -1
    share = (c1 - c0) / (w1 - w0) * 100
    print("idle at the top menu over %.0f s: %.4f%% of one core, "
          "%.2f wake-ups/s (ppoll calls)" % (w1 - w0, share, wakes / (w1 - w0)))
finally:
    t.send("Enter")
    t.close()
