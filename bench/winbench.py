#!/usr/bin/python3
"""The Windows door under Wine beside the Linux door, in one run: wake-ups a second at
the top menu, a menu key to the first byte of the answer, and a hang-up to the door's
end. Both doors serve a telnet caller on loopback and draw on a tmux pane: the Linux
one with KOVARI_COM1=listen:, the Windows one through the tests' stand-in board
(DOOR32.SYS, the inherited socket). Wake-ups are the times the door's threads were put
on a processor (/proc/PID/task/*/schedstat); under Wine its wineserver's are counted
beside them, since every wait of a Windows program goes through it. The Wine door's
figure is split into its own waits and its calls to the wineserver: a Windows call on a
kernel object (set a timer, wait) is a request to that server whose reply the thread
blocks for, one more time on a processor that real Windows, where these calls do not
block, never counts. The calls are counted apart, with strace, over a second window.

Usage: bench/winbench.py [--keys N] [--hangups N] [--idle SECONDS]
Needs build/default (preset default) and build/windows (preset windows)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from kovari_e2e import EXAMPLES, SCREENS, Tmux, free_port, wait_for  # noqa: E402
from procbench import SUB_PROMPT, TOP_PROMPT, Caller, schedstat  # noqa: E402

LINUX = os.path.join(TOP, "build", "default", "kovari")
WIN = os.path.join(TOP, "build", "windows")
WINE_RUN = os.path.join(TOP, "cmake", "wine-run")
PREFIX = os.path.join(WIN, "wine")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pids_named(pattern):
    out = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def our_wineserver():
    """The wineserver of the build's prefix: it works in a folder named for the prefix's
    device and inode (other prefixes may have servers of their own)."""
    st = os.stat(PREFIX)
    name = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in pids_named("wineserver"):
        try:
            if os.path.basename(os.readlink("/proc/%d/cwd" % pid)) == name:
                return pid
        except OSError:
            pass
    return None


class LinuxNode:
    name = "Linux"

    def __init__(self):
        self.port = free_port()
        self.t = Tmux("%s %s" % (LINUX, os.path.join(EXAMPLES, "gap.cfg")),
                      env={"KOVARI_COM1": "listen:127.0.0.1:%d" % self.port})
        self.caller = Caller(self.port)
        self.caller.until(TOP_PROMPT)
        pane = int(self.t.tmux("display-message", "-p", "-t", self.t.name, "#{pane_pid}"))
        self.pid = wait_for(lambda: self.child(pane), 10, what="the door's process")

    @staticmethod
    def child(pane):
        for pid in pids_named("%s %s" % (LINUX, os.path.join(EXAMPLES, "gap.cfg"))):
            with open("/proc/%d/stat" % pid) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) != pane:
                    continue
            return pid
        return None

    def waiters(self):
        return [self.pid]

    def ended(self):
        return not os.path.exists("/proc/%d" % self.pid)

    def close(self):
        self.caller.close()
        self.t.close()


class WineNode:
    name = "Wine"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-winbench-")
        drop = os.path.join(self.dir, "node1")
        os.mkdir(drop)
        screens = os.path.join(self.dir, "screens")
        shutil.copytree(SCREENS, screens)
        cfg = os.path.join(self.dir, "node1.cfg")
        with open(cfg, "wb") as f:
            f.write(b"DOOR32\r\n%s\r\nBench Board\r\nSysop\r\n0\r\n" % win_path(drop).encode())
        self.result = os.path.join(self.dir, "result.txt")
        self.port = free_port()
        exe = os.path.join(WIN, "kovari.exe")
        command = " ".join("'%s'" % a for a in [
            WINE_RUN, PREFIX, os.path.join(WIN, "tests", "kovari_board.exe"), str(self.port),
            win_path(drop), win_path(self.result), win_path(exe), win_path(cfg)])
        self.t = Tmux(command, env={"KOVARI_SCREENS": win_path(screens)}, cwd=self.dir)
        wait_for(lambda: "listening" in self.said(), 30, what="the board to listen")
        self.caller = Caller(self.port)
        self.caller.until(TOP_PROMPT, timeout=20)
        self.pid = wait_for(lambda: (pids_named(r"kovari\.exe " + win_path(cfg).replace("\\", "\\\\"))
                                     or [None])[-1], 10, what="the door's process")
        self.server = our_wineserver()

    def said(self):
        try:
            with open(self.result) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def waiters(self):
        return [self.pid] + ([self.server] if self.server else [])

    def ended(self):
        return "door " in self.said()

    def server_calls(self, seconds):
        """The door's requests to the wineserver a second: each is a write on its request
        pipe (a Windows program under Wine makes no other writes at a menu)."""
        out = os.path.join(self.dir, "strace.txt")
        p = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=write,writev", "-o", out,
                              "-p", str(self.pid)], stderr=subprocess.DEVNULL)
        t0 = time.perf_counter()
        time.sleep(seconds)
        p.terminate()
        p.wait()
        wall = time.perf_counter() - t0
        with open(out) as f:
            return sum(1 for line in f if "write" in line) / wall

    def close(self):
        self.caller.close()
        self.t.close()
        shutil.rmtree(self.dir, True)


def wineserver_alone(seconds):
    """The wineserver's own wake-ups a second with Wine's helper programs up and no door:
    what is left of the door's figure beside it is the door's."""
    env = dict(os.environ, WINEDEBUG="-all")
    subprocess.run([WINE_RUN, PREFIX, "cmd", "/c", "exit"], env=env, capture_output=True)
    server = our_wineserver()
    if server is None:
        return None
    time.sleep(1)
    before = schedstat(server)[1]
    t0 = time.perf_counter()
    time.sleep(seconds)
    return (schedstat(server)[1] - before) / (time.perf_counter() - t0)


def idle(node, seconds):
    """Wake-ups a second of each waiting process, over `seconds` at the top menu."""
    time.sleep(1)
    before = [schedstat(p)[1] for p in node.waiters()]
    t0 = time.perf_counter()
    time.sleep(seconds)
    after = [schedstat(p)[1] for p in node.waiters()]
    wall = time.perf_counter() - t0
    return [(a - b) / wall for a, b in zip(after, before)]


def key_to_first_byte(node, keys):
    """Seconds from a menu key to the first byte of its answer, a and ! in turn, taken
    as bench/procbench.py's latency case takes them."""
    times = []
    for i in range(keys):
        key, prompt = (b"a", SUB_PROMPT) if i % 2 == 0 else (b"!", TOP_PROMPT)
        times.append(node.caller.key(key) / 1e6)
        node.caller.until(prompt, since=node.caller.answer_from)
        time.sleep(0.004)
    return times


def hang_up(make, runs):
    times = []
    for _ in range(runs):
        node = make()
        try:
            time.sleep(0.5)
            t0 = time.perf_counter()
            node.caller.sock.close()
            wait_for(node.ended, 10, step=0.005, what="the door to end")
            times.append(time.perf_counter() - t0)
        finally:
            node.close()
    return times


def ms(values):
    values = sorted(values)
    p99 = values[min(len(values) - 1, int(len(values) * 0.99))]
    return "%.2f ms median, %.2f ms p99" % (statistics.median(values) * 1e3, p99 * 1e3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", type=int, default=100)
    ap.add_argument("--hangups", type=int, default=5)
    ap.add_argument("--idle", type=float, default=10.0)
    a = ap.parse_args()
    rows = []
    alone = wineserver_alone(a.idle)
    for make in (LinuxNode, WineNode):
        node = make()
        try:
            wakes = idle(node, a.idle)
            calls = node.server_calls(a.idle) if hasattr(node, "server_calls") else None
            keys = key_to_first_byte(node, a.keys)
        finally:
            node.close()
        hangs = hang_up(make, a.hangups)
        wake_text = "%.1f" % wakes[0]
        if calls is not None:
            wake_text += " (%.1f its own waits, %.1f its wineserver calls)" % (
                max(wakes[0] - calls, 0), calls)
        if len(wakes) > 1:
            wake_text += " (+ wineserver %.1f, %.1f of them with no door)" % (wakes[1], alone or 0)
        rows.append((make.name, wake_text, ms(keys), "%.0f ms median, %.0f ms max" % (
            statistics.median(hangs) * 1e3, max(hangs) * 1e3)))
    print("| door | wake-ups a second at a menu | key to first byte (%d keys) | hang-up to exit (%d) |"
          % (a.keys, a.hangups))
    print("|---|---|---|---|")
    for r in rows:
        print("| %s |" % " | ".join(r))


if __name__ == "__main__":
    main()
