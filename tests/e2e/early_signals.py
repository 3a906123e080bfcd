"""Measures what test_wiring.py's EarlySignals checks, at scale: N doors (default 300),
each sent SIG (default SIGTERM) at a random moment up to MS milliseconds (default 2)
after exec, and how many still run 3 s later.

    python3 tests/e2e/early_signals.py [N] [SIG] [MS]     (KOVARI_BIN names the door)
"""
import os
import random
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS  # noqa: E402


def signal_doors(cfg, n, sig, most_ms):
    """N doors on a stdio line, each sent `sig` 0 to `most_ms` ms after exec: (doors, callers)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KOVARI_")}
    env.update(KOVARI_CONSOLE="none", KOVARI_COM1="stdio", KOVARI_SCREENS=SCREENS,
               ASAN_OPTIONS="detect_leaks=0")
    procs, peers = [], []
    for _ in range(n):
        caller, door_end = socket.socketpair()
        p = subprocess.Popen([KOVARI, cfg], env=env, stdin=door_end, stdout=door_end,
                             stderr=subprocess.DEVNULL)
        door_end.close()
        time.sleep(random.uniform(0, most_ms) / 1000)
        p.send_signal(sig)
        procs.append(p)
        peers.append(caller)
    return procs, peers


def still_running_after(procs, seconds):
    end = time.time() + seconds
    for p in procs:
        try:
            p.wait(timeout=max(0.01, end - time.time()))
        except subprocess.TimeoutExpired:
            pass
    return [p.pid for p in procs if p.poll() is None]


def end_all(procs, peers):
    for p in procs:
        if p.poll() is None:
            p.kill()
        p.wait()
    for c in peers:
        c.close()


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    name = sys.argv[2] if len(sys.argv) > 2 else "SIGTERM"
    most_ms = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    procs, peers = signal_doors(os.path.join(EXAMPLES, "gap.cfg"), n, getattr(signal, name), most_ms)
    try:
        running = still_running_after(procs, 3)
        print("%d of %d doors still running 3 s after %s (sent 0 to %.1f ms after exec)"
              % (len(running), n, name, most_ms))
    finally:
        end_all(procs, peers)


if __name__ == "__main__":
    main()
