#!/usr/bin/python3
"""The socket console's figures: a door with KOVARI_CONSOLE=socket:PATH and a telnet
caller on loopback, and a viewer that speaks the console protocol from here (so the
figures are the door's, not a terminal's).

  attach      connect to the first whole screen, 20 attaches
  change      a caller's key to the viewer's first screen update after it, 200 keys
  idle        wake-ups a second at the top menu without a viewer and with one attached
  throughput  the 4 MB screen file with no viewer, with a reading one, with a stalled one

Usage: bench/attach.py [--json] [CASE ...]   (KOVARI_BIN as for procbench.py)"""
import json
import os
import select
import socket
import statistics
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procbench as pb  # noqa: E402

VERSION = 1
ROW = 1 + 160


class ProtocolViewer:
    """A viewer of the console socket: greeting, attach, then every frame timestamped
    by a reader thread (or none read at all: stalled)."""

    def __init__(self, path, read=True):
        self.t_connect = time.perf_counter()
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buf = b""
        kind, payload = self.frame()
        assert kind == b"H" and payload[:4] == b"KVCS" and payload[4] == VERSION, (kind, payload[:5])
        self.sock.sendall(b"A" + struct.pack("<H", 1) + bytes([VERSION]))
        self.screens = []  # (time, rows in the update)
        self.full_at = None
        self.stop = False
        if read:
            self.thread = threading.Thread(target=self.run, daemon=True)
            self.thread.start()

    def frame(self):
        while True:
            if len(self.buf) >= 3:
                n = struct.unpack("<H", self.buf[1:3])[0]
                if len(self.buf) >= 3 + n:
                    kind, payload = self.buf[:1], self.buf[3:3 + n]
                    self.buf = self.buf[3 + n:]
                    return kind, payload
            d = self.sock.recv(1 << 16)
            if not d:
                return None, None
            self.buf += d

    def run(self):
        while not self.stop:
            kind, payload = self.frame()
            if kind is None:
                return
            if kind == b"S":
                now = time.perf_counter()
                rows = (len(payload) - 6) // ROW
                self.screens.append((now, rows))
                if rows == 25 and self.full_at is None:
                    self.full_at = now

    def first_update_after(self, t, timeout=1.0):
        end = time.perf_counter() + timeout
        while time.perf_counter() < end:
            for at, _ in self.screens:
                if at >= t:
                    return at
            time.sleep(0.0005)
        return None

    def close(self):
        self.stop = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # a recv blocked in the thread holds it open
        except OSError:
            pass
        self.sock.close()


def door_with_socket(wd, path):
    door = pb.Door(wd.config(), wd, "socket:" + path, line="listen:127.0.0.1:0")
    caller = pb.Caller(door.listen_port())
    caller.until(pb.TOP_PROMPT)
    return door, caller


def case_attach(wd, path, runs=20):
    door, caller = door_with_socket(wd, path)
    times = []
    try:
        for _ in range(runs):
            v = ProtocolViewer(path)
            end = time.perf_counter() + 2
            while v.full_at is None and time.perf_counter() < end:
                time.sleep(0.0002)
            times.append((v.full_at - v.t_connect) * 1000)
            v.close()
            time.sleep(0.02)
    finally:
        door.stop()
        caller.close()
    return {"median_ms": statistics.median(times), "max_ms": max(times), "runs": runs}


def case_change(wd, path, keys=200):
    door, caller = door_with_socket(wd, path)
    v = ProtocolViewer(path)
    from_key, from_caller = [], []
    try:
        time.sleep(0.2)
        for i in range(keys):
            key, prompt = (b"a", pb.SUB_PROMPT) if i % 2 == 0 else (b"!", pb.TOP_PROMPT)
            caller.quiet(0.005)
            t_send = time.perf_counter()
            caller.send(key)
            while not caller.recv(5):
                pass
            t_first = time.perf_counter()
            caller.until(prompt)
            at = v.first_update_after(t_send)
            from_key.append((at - t_send) * 1000)
            from_caller.append((at - t_first) * 1000)
            time.sleep(0.02)
    finally:
        v.close()
        door.stop()
        caller.close()
    return {"key_to_viewer_median_ms": statistics.median(from_key),
            "key_to_viewer_p99_ms": pb.percentile(from_key, 99),
            "caller_to_viewer_median_ms": statistics.median(from_caller),
            "caller_to_viewer_p99_ms": pb.percentile(from_caller, 99), "keys": keys}


def case_idle(wd, path, seconds=10.0):
    door, caller = door_with_socket(wd, path)
    try:
        time.sleep(1.0)
        without = pb.idle_figures([pb.idle_window(door.pid, seconds)])
        v = ProtocolViewer(path)
        time.sleep(1.0)
        with_viewer = pb.idle_figures([pb.idle_window(door.pid, seconds)])
        v.close()
    finally:
        door.stop()
        caller.close()
    return {"without_wakeups_per_s": without["wakeups_per_s"],
            "with_wakeups_per_s": with_viewer["wakeups_per_s"],
            "extra_wakeups_per_s": with_viewer["wakeups_per_s"] - without["wakeups_per_s"],
            "without_cpu_pct": without["cpu_pct"], "with_cpu_pct": with_viewer["cpu_pct"]}


def one_throughput(wd, path, viewer):
    door, caller = door_with_socket(wd, path)
    v = ProtocolViewer(path, read=viewer == "reading") if viewer else None
    try:
        time.sleep(0.3)
        rss0 = door.rss_kb()
        t0 = time.perf_counter()
        caller.send(b"b")
        got = caller.until(pb.SUB_PROMPT, timeout=120, keep=0)
        dt = time.perf_counter() - t0
        rss1 = door.rss_kb()
    finally:
        if v:
            v.close()
        door.stop()
        caller.close()
    return len(got) / dt / 1e6, rss1 - rss0


def case_throughput(wd, path, size=4 << 20, runs=5):
    wd.big_file_ans(size)
    kinds = (None, "reading", "stalled")
    figures = {k: [] for k in kinds}
    for _ in range(runs):  # in turn, so that the machine's load falls on all three alike
        for k in kinds:
            figures[k].append(one_throughput(wd, path, k))
    out = {}
    for k in kinds:
        name = k or "none"
        out[name + "_MBps"] = statistics.median(f[0] for f in figures[k])
        out[name + "_rss_growth_kb"] = max(f[1] for f in figures[k])
    out["reading_ratio"] = out["reading_MBps"] / out["none_MBps"]
    out["stalled_ratio"] = out["stalled_MBps"] / out["none_MBps"]
    return out


CASES = {"attach": case_attach, "change": case_change, "idle": case_idle,
         "throughput": case_throughput}


def main(argv):
    as_json = "--json" in argv
    names = [a for a in argv if not a.startswith("--")] or list(CASES)
    wd = pb.Workdir()
    path = os.path.join(wd.path, "console.sock")
    results = {}
    try:
        for name in names:
            results[name] = CASES[name](wd, path)
            if not as_json:
                print(name, json.dumps(results[name], indent=1), flush=True)
    finally:
        wd.close()
    if as_json:
        print(json.dumps(results))


if __name__ == "__main__":
    main(sys.argv[1:])
