#!/usr/bin/python3
"""Process-level benchmarks: the built door started as a sysop would start it (a
telnet caller on loopback, the local screen on a tmux pane), measured from outside.
Every case prints its figure beside a reference taken in the same run.

Usage: procbench.py [--json] [CASE ...]   cases: idle latency frames throughput pace
memory dirty dirty_static instructions startup nodes nodes_static nodes250 (default: all;
instructions needs valgrind). KOVARI_BIN names the door binary, KOVARI_BENCH_ECHO the
plain C echo (both default to build/bench)."""
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
BUILD = os.path.join(TOP, "build", "bench")
KOVARI = os.environ.get("KOVARI_BIN", os.path.join(BUILD, "kovari"))
STATIC_KOVARI = os.path.join(TOP, "build", "bench-static", "kovari")
ECHO = os.environ.get("KOVARI_BENCH_ECHO", os.path.join(BUILD, "bench", "kovari_echo"))

TOP_PROMPT = b"Please enter your selection or [ENTER] to exit: "
SUB_PROMPT = b'Enter your selection ["!" Return to Main or ENTER to exit] '
MORE = b"<S>top, <N>onstop, <ENTER> to continue"

sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
# the test callers' side
from kovari_e2e import TelnetFilter, connect_telnet, copy_screens, gap_door_sys, wait_for  # noqa: E402

TICKS_PER_S = 1193182 / 65536


def tcp_pair():
    """A connected loopback TCP pair: (the door's end, the caller's end)."""
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    c = socket.create_connection(ls.getsockname())
    s, _ = ls.accept()
    ls.close()
    for x in (s, c):
        x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s, c


class Pane:
    """An 80x25 tmux pane whose terminal the door draws on (KOVARI_CONSOLE=its tty)."""

    def __init__(self):
        self.sock = "kovari-bench-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        self.tmux("new-session", "-d", "-s", "b", "-x", "80", "-y", "25", "sleep 100000")
        self.tty = self.tmux("display-message", "-p", "-t", "b", "#{pane_tty}").strip()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def send(self, *keys):
        self.tmux("send-keys", "-t", "b", *keys)

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "b")

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)


class Workdir:
    """A temporary copy of screens/ beside drop files and configurations made to order."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="kovari-bench-")
        self.screens = os.path.join(self.path, "screens")
        copy_screens(self.screens)

    def config(self, speed=38400, ansi=True):
        """A GAP configuration whose DOOR.SYS gives this speed and ANSI flag."""
        name = "gap-%d-%s" % (speed, "ansi" if ansi else "ascii")
        drop = os.path.join(self.path, name)
        if not os.path.isdir(drop):
            os.mkdir(drop)
            with open(os.path.join(drop, "DOOR.SYS"), "wb") as f:
                f.write(gap_door_sys(ansi, speed=speed))
            with open(os.path.join(self.path, name + ".cfg"), "wb") as f:
                f.write(b"GAP\r\n..\\%s\r\nBench BBS\r\nBench Sysop\r\n0\r\n" % name.encode())
        return os.path.join(self.path, name + ".cfg")

    def big_file_ans(self, size):
        """file.ans (shown without the more-prompt) of about `size` bytes of coloured text."""
        line = b"\x1b[0;1;33;40m%05d \x1b[0;36;40mThe quick brown fox jumps over the lazy dog " \
               b"\x1b[0;1;32;40m0123456789 abcdefghij\r\n"
        out = bytearray()
        i = 0
        while len(out) < size:
            out += line % (i % 100000)
            i += 1
        with open(os.path.join(self.screens, "file.ans"), "wb") as f:
            f.write(out)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def schedstat(pid):
    """(seconds on a processor, times scheduled in): the second counts wake-ups."""
    total, runs = 0, 0
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            a = f.read().split()
        total += int(a[0])
        runs += int(a[2])
    return total / 1e9, runs


def private_kb(pid):
    """Memory that is the process's own (private clean and dirty pages), in kB."""
    total = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


class Door:
    """The door as a child process."""

    def __init__(self, cfg, workdir, console, line=None, pass_fds=(), argv=None):
        self.err_path = os.path.join(workdir.path, "stderr-%d" % time.monotonic_ns())
        env = dict(os.environ)
        env.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                    "KOVARI_CONSOLE": console})
        if line:
            env["KOVARI_COM1"] = line
        self.t0 = time.perf_counter()
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(argv or [KOVARI, cfg], cwd=workdir.screens, env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err, pass_fds=pass_fds)
        self.pid = self.proc.pid

    def listen_port(self):
        def port():
            with open(self.err_path) as f:
                m = re.search(r"Waiting for a caller on [0-9.]+:(\d+)", f.read())
            return int(m.group(1)) if m else None
        return wait_for(port, 10, step=0.01, what="the listen message")

    def schedstat(self):
        return schedstat(self.pid)

    def rss_kb(self):
        with open("/proc/%d/status" % self.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def private_kb(self):
        return private_kb(self.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Caller:
    """A telnet caller reading raw bytes: answers negotiation, keeps the data."""

    def __init__(self, port=None, sock=None):
        if sock is None:
            sock = connect_telnet(port)
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Blocking, as the floors' sockets: every wait here is a select with its own
        # time-out, and a socket with a time-out polls before each send and recv (two
        # more system calls in every key's round trip, counted against the door).
        self.sock.settimeout(None)
        self.data = bytearray()
        self.answer_from = 0
        self.telnet = TelnetFilter()

    def feed(self, raw):
        """Strips telnet commands (answering them); returns the data bytes."""
        out, reply = self.telnet.feed(raw)
        if reply:
            self.sock.sendall(reply)
        return out

    def recv(self, timeout):
        """One read: the data bytes (possibly empty after negotiation), None on time-out."""
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return None
        # As much at a time as the floors' callers read: a read of 1 MB costs Python
        # about 20 us more than one of 64 KB, and that would count against the door.
        raw = self.sock.recv(1 << 16)
        if not raw:
            raise RuntimeError("the door hung up")
        d = self.feed(raw)
        self.data += d
        return d

    def until(self, needle, timeout=10.0, keep=4096, since=None):
        """Reads until `needle` has arrived since the last call (or since offset `since`
        of what is kept); returns the bytes read."""
        end = time.time() + timeout
        start = len(self.data) if since is None else since
        looked = start
        while True:
            # What came before the last look cannot hold the whole needle: the caller's
            # work grows with what it reads, not with its square (4 MB in throughput).
            if self.data.find(needle, max(looked - len(needle), 0)) >= 0:
                got = bytes(self.data[start:])
                del self.data[:-keep]  # keep memory flat over long runs
                return got
            looked = len(self.data)
            left = end - time.time()
            if left <= 0:
                raise RuntimeError("timed out waiting for %r" % needle)
            self.recv(left)

    def quiet(self, seconds=0.3):
        """Reads until the door has said nothing for `seconds`."""
        while self.recv(seconds) is not None:
            pass

    def send(self, data):
        self.sock.sendall(data)

    def key(self, key):
        """Sends `key` and reads until the first data byte of the answer: the time in
        us, taken exactly as the floors' callers take theirs (send, select, one recv),
        the telnet layer looked at only once the clock has stopped."""
        self.answer_from = len(self.data)
        t0 = time.perf_counter_ns()
        self.sock.send(key)
        while True:
            select.select([self.sock], [], [])
            raw = self.sock.recv(1 << 16)
            t1 = time.perf_counter_ns()
            if not raw:
                raise RuntimeError("the door hung up")
            d = self.feed(raw)
            self.data += d
            if d:
                return (t1 - t0) / 1000

    def close(self):
        self.sock.close()


def started(wd, pane, speed=38400, ansi=True, extra=""):
    """A door at its top menu with a caller over telnet on loopback."""
    door = Door(wd.config(speed, ansi), wd, pane.tty if pane else "none",
                line="listen:127.0.0.1:0" + extra)
    caller = Caller(door.listen_port())
    caller.until(TOP_PROMPT)
    return door, caller


def idle_window(pid, seconds):
    c0, r0 = schedstat(pid)
    w0 = time.perf_counter()
    time.sleep(seconds)
    c1, r1 = schedstat(pid)
    w1 = time.perf_counter()
    return c1 - c0, r1 - r0, w1 - w0


def idle_figures(samples):
    cpu = sum(s[0] for s in samples)
    runs = sum(s[1] for s in samples)
    wall = sum(s[2] for s in samples)
    return {"cpu_pct": cpu / wall * 100, "wakeups_per_s": runs / wall, "seconds": wall}


# ---- 1. idle ----

def tick_floor(seconds):
    """A plain C loop that wakes at every tick, waiting as the door does on a loopback
    TCP connection and a terminal: the machine's own cost of a wait that sees each tick."""
    a, b = tcp_pair()
    master, slave = os.openpty()
    fds = (b.fileno(), slave)
    p = subprocess.Popen([ECHO, "--tick"] + [str(fd) for fd in fds], pass_fds=fds)
    try:
        time.sleep(0.5)
        window = idle_window(p.pid, seconds)
    finally:
        a.close()  # the socket turns readable: the loop ends
        p.wait()
        b.close()
        os.close(master)
        os.close(slave)
    return idle_figures([window])


def case_idle(wd, pane, seconds=10.0):
    results = {"tick floor": tick_floor(seconds)}
    door, caller = started(wd, pane)
    try:
        time.sleep(0.5)
        results["top menu"] = idle_figures([idle_window(door.pid, seconds)])
        caller.send(b"b")
        caller.until(SUB_PROMPT)
        caller.send(b"d")
        caller.until(MORE)
        time.sleep(0.5)
        results["more-prompt"] = idle_figures([idle_window(door.pid, seconds)])
        caller.send(b"s")
        caller.until(SUB_PROMPT)
        caller.send(b"!")
        caller.until(TOP_PROMPT)
        pane.send("F10")
        caller.until(b" Chat Mode ")
        time.sleep(0.5)
        results["split chat"] = idle_figures([idle_window(door.pid, seconds)])
        pane.send("Escape")
        caller.quiet()
    finally:
        door.stop()
        caller.close()

    # A caller without ANSI whose terminal does not answer the probe: the probe's wait
    # (6 s below 2400 bps), then line chat. Two probes make up the window.
    door, caller = started(wd, pane, speed=1200, ansi=False)
    probe, line = [], []
    try:
        time.sleep(0.5)
        for rnd in range(2):
            pane.send("F10")
            caller.until(b"\x1b[6n")
            time.sleep(0.3)
            probe.append(idle_window(door.pid, seconds / 2))
            caller.until(b"Chat mode entered", timeout=10)
            time.sleep(0.5)
            if rnd == 0:
                line.append(idle_window(door.pid, seconds))
            pane.send("Escape")
            caller.until(b"Chat mode ended")
            caller.quiet()
    finally:
        door.stop()
        caller.close()
    results["line chat"] = idle_figures(line)
    results["ANSI probe wait"] = idle_figures(probe)
    return results


# ---- 2. latency ----

def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


# Between keys, as between a typist's: the door has drawn its answer on the local
# screen and waits again, and the echo sits in its blocking read.
KEY_GAP_S = 0.004
# The door's answer to a menu key, as the line sees it: the first byte goes out the
# moment it is written, the rest of the top menu (2185 bytes) in the next write.
MENU_ANSWER = 2185


class Load:
    """A competing load of the benchmark's own: `procs` C loops, each busy `percent`
    of every 8 ms and asleep the rest."""

    def __init__(self, procs, percent):
        self.procs, self.percent = procs, percent
        self.children = [subprocess.Popen([ECHO, "--burn", str(percent)]) for _ in range(procs)]

    def describe(self):
        return "%d C loops, each busy %d%% of every 8 ms" % (self.procs, self.percent)

    def close(self):
        for c in self.children:
            c.kill()
        for c in self.children:
            c.wait()


class FloorKeys:
    """The C echo over loopback (answer 0: the key comes back; otherwise one byte and
    `answer` more, as a menu's answer), kept running between runs of keys."""

    def __init__(self, answer):
        s, self.sock = tcp_pair()
        argv = [ECHO, str(s.fileno())] if not answer else [ECHO, "--menu", str(answer),
                                                            str(s.fileno())]
        self.proc = subprocess.Popen(argv, pass_fds=[s.fileno()])
        self.pid = self.proc.pid
        s.close()
        self.want = 1 + answer
        self.sock.sendall(b"x")
        got = 0
        while got < self.want:
            got += len(self.sock.recv(1 << 16))

    def keys(self, n, gap):
        """`n` keys: latencies in us."""
        c = self.sock
        out = []
        for _ in range(n):
            t0 = time.perf_counter_ns()
            c.send(b"a")
            select.select([c], [], [])
            got = len(c.recv(1 << 16))
            out.append((time.perf_counter_ns() - t0) / 1000)
            while got < self.want:
                got += len(c.recv(1 << 16))
            if gap:
                time.sleep(gap)
        return out

    def close(self):
        self.sock.close()
        self.proc.wait(5)


class DoorKeys:
    """A door at its top menu and its caller, kept running between runs of keys:
    menu keys "a", then "!" (top menu, main menu, top menu ...)."""

    def __init__(self, wd, pane):
        self.door, self.caller = started(wd, pane)
        self.pid = self.door.pid
        self.i = 0

    def keys(self, n, gap):
        """`n` keys, key to the first byte of the answer: latencies in us."""
        out = []
        for _ in range(n):
            key, prompt = (b"a", SUB_PROMPT) if self.i % 2 == 0 else (b"!", TOP_PROMPT)
            self.i += 1
            out.append(self.caller.key(key))
            self.caller.until(prompt, since=self.caller.answer_from)
            if gap:
                time.sleep(gap)
        return out

    def close(self):
        self.door.stop()
        self.caller.close()


LATENCY_SUBJECTS = ("menu floor", "echo floor", "console", "no console")


def latency_rounds(wd, pane, keys, rounds, gap, run=20):
    """All subjects started once, then `run` keys to each in turn until each has had
    `rounds` x `keys`: a machine shared with other work changes from second to second,
    and short turns give every subject the same share of it. A round's median is that
    of every subject's keys in its stretch of the turns."""
    subjects = {}
    try:
        for k in LATENCY_SUBJECTS:
            if k == "menu floor":
                subjects[k] = FloorKeys(MENU_ANSWER)
            elif k == "echo floor":
                subjects[k] = FloorKeys(0)
            else:
                subjects[k] = DoorKeys(wd, pane if k == "console" else None)
        time.sleep(0.3)
        cpu0 = {k: schedstat(s.pid)[0] for k, s in subjects.items()}
        lat = {k: [[] for _ in range(rounds)] for k in LATENCY_SUBJECTS}
        turns = max(1, keys // run)
        for r in range(rounds):
            for _ in range(turns):
                for k in LATENCY_SUBJECTS:
                    lat[k][r] += subjects[k].keys(run, gap)
        # The answer to the last key is drawn after its prompt has gone out.
        time.sleep(0.05)
        cpu = {k: schedstat(s.pid)[0] - cpu0[k] for k, s in subjects.items()}
    finally:
        for s in subjects.values():
            s.close()
    out = {}
    for k in LATENCY_SUBJECTS:
        xs = [x for r in lat[k] for x in r]
        n = len(xs)
        out[k] = {"median_us": statistics.median(xs), "p99_us": percentile(xs, 99),
                  "round_medians_us": [round(statistics.median(r), 1) for r in lat[k]],
                  "cpu_per_key_us": cpu[k] / n * 1e6, "keys": n,
                  "over_300us": sum(1 for x in xs if x > 300)}
    return out


def case_latency(wd, pane, keys=200, rounds=5):
    """Key to first byte in three settings, every subject interleaved with the others:
    a typist's gap, keys typed the moment the prompt is in (the door still drawing
    the answer it has just sent), and a typist's gap on a machine loaded by the
    benchmark's own competing loops."""
    out = {"gap": latency_rounds(wd, pane, keys, rounds, KEY_GAP_S),
           "at once": latency_rounds(wd, pane, keys, rounds, 0)}
    load = Load(os.cpu_count(), 25)
    try:
        time.sleep(0.2)
        out["loaded"] = latency_rounds(wd, pane, keys, rounds, KEY_GAP_S)
    finally:
        load.close()
    out["load"] = load.describe()
    return out


# ---- 2b. what a key costs in system calls and console writes ----

def console_fds(pid, tty):
    """The descriptors of process `pid` open on the terminal `tty`."""
    real = os.path.realpath(tty)
    out = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.path.realpath("/proc/%d/fd/%s" % (pid, fd)) == real:
                out.add(int(fd))
        except OSError:
            pass
    return out


SYSCALL_RE = re.compile(r"^\d+\s+(?:<\.\.\. (\w+) resumed>|(\w+)\((\d+)?)")


def traced(pid, run):
    """The system calls that process `pid` makes while run() runs, as (name, first
    argument) in order, from strace (which slows the process: counts only)."""
    log = tempfile.mktemp(prefix="kovari-strace-")
    st = subprocess.Popen(["strace", "-f", "-qq", "-o", log, "-p", str(pid)],
                          stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)  # attached
        run()
        time.sleep(0.2)
    finally:
        st.send_signal(signal.SIGINT)
        st.wait(10)
    calls = []
    with open(log) as f:
        for line in f:
            m = SYSCALL_RE.match(line)
            if m and not m.group(1):  # a resumed call was counted where it began
                calls.append((m.group(2), int(m.group(3)) if m.group(3) else None))
    os.unlink(log)
    return calls


def frames(calls, fds):
    """Console frames: each run of writes to the console that no other call
    interrupts is one frame; returns the number of writes in each."""
    out, run = [], 0
    for name, fd in calls:
        if name in ("write", "writev") and fd in fds:
            run += 1
            continue
        if run:
            out.append(run)
            run = 0
    if run:
        out.append(run)
    return out


def case_frames(wd, pane, keys=60, gap=0.03):
    """Menu keys as in the latency case, traced: console writes per rendered frame and
    system calls per key, with the console and without; the menu floor beside them."""
    result = {}
    for name, p in (("console", pane), ("no console", None)):
        door, caller = started(wd, p)
        try:
            fds = console_fds(door.pid, pane.tty) if p else set()

            def walk():
                for i in range(keys):
                    key, prompt = (b"a", SUB_PROMPT) if i % 2 == 0 else (b"!", TOP_PROMPT)
                    caller.send(key)
                    caller.until(prompt)
                    time.sleep(gap)
            calls = traced(door.pid, walk)
        finally:
            door.stop()
            caller.close()
        # The door's idle wake-ups between keys (a tick, a whole second) are counted
        # with the keys: they are part of what a key costs at this gap.
        r = {"syscalls_per_key": len(calls) / keys}
        if p:
            fr = frames(calls, fds)
            r.update({"frames": len(fr), "frames_per_key": len(fr) / keys,
                      "writes_per_frame_mean": sum(fr) / len(fr) if fr else 0,
                      "writes_per_frame_max": max(fr) if fr else 0,
                      "writes_per_frame_median": statistics.median(fr) if fr else 0})
        result[name] = r
    s, c = tcp_pair()
    proc = subprocess.Popen([ECHO, "--menu", str(MENU_ANSWER), str(s.fileno())],
                            pass_fds=[s.fileno()])
    s.close()
    try:
        def ping():
            for _ in range(keys):
                c.send(b"a")
                got = 0
                while got < 1 + MENU_ANSWER:
                    got += len(c.recv(1 << 16))
                time.sleep(gap)
        calls = traced(proc.pid, ping)
    finally:
        c.close()
        proc.wait(5)
    result["menu floor"] = {"syscalls_per_key": len(calls) / keys}
    return result


# ---- 3. throughput ----

def plain_throughput(payload):
    s, c = tcp_pair()
    import threading

    def sender():
        s.sendall(payload)
        s.close()
    t = threading.Thread(target=sender)
    t0 = time.perf_counter()
    t.start()
    n = 0
    while True:
        d = c.recv(1 << 20)
        if not d:
            break
        n += len(d)
    dt = time.perf_counter() - t0
    t.join()
    c.close()
    return n / dt / 1e6


def case_throughput(wd, pane, size=4 << 20):
    wd.big_file_ans(size)
    with open(os.path.join(wd.screens, "file.ans"), "rb") as f:
        payload = f.read()
    plain = plain_throughput(payload)
    door, caller = started(wd, pane)
    try:
        time.sleep(0.3)
        c0, _ = door.schedstat()
        t0 = time.perf_counter()
        caller.send(b"b")
        got = caller.until(SUB_PROMPT, timeout=120, keep=0)
        dt = time.perf_counter() - t0
        c1, _ = door.schedstat()
    finally:
        door.stop()
        caller.close()
    with open(os.path.join(TOP, "screens", "file.ans"), "rb") as f:
        wd_small = f.read()
    with open(os.path.join(wd.screens, "file.ans"), "wb") as f:
        f.write(wd_small)
    mbs = len(got) / dt / 1e6
    return {"door_MBps": mbs, "plain_MBps": plain, "ratio": mbs / plain, "bytes": len(got),
            "seconds": dt, "door_cpu_s": c1 - c0}


# ---- 4. pacing ----

def case_pace(wd, pane, rates=(2400, 38400, 115200), window=4.0):
    wd.big_file_ans(2 << 20)
    out = {}
    try:
        for bps in rates:
            door, caller = started(wd, pane, speed=bps, extra=",pace")
            try:
                caller.send(b"b")
                caller.recv(5)
                time.sleep(0.5)  # past the FIFO's first burst
                # Arrival times of what comes in over the window.
                first_t, last_t, n = None, None, 0
                end = time.perf_counter() + window
                while time.perf_counter() < end:
                    d = caller.recv(end - time.perf_counter())
                    if d is None:
                        break
                    now = time.perf_counter()
                    if first_t is None:
                        first_t = now
                    else:
                        n += len(d)
                        last_t = now
                    del caller.data[:]
                rate = n / (last_t - first_t)
                line = bps / 10  # start bit, 8 data bits, stop bit
                out[bps] = {"Bps": rate, "line_Bps": line, "error_pct": (rate / line - 1) * 100}
            finally:
                door.proc.kill()
                door.proc.wait()
                caller.close()
    finally:
        with open(os.path.join(TOP, "screens", "file.ans"), "rb") as f:
            small = f.read()
        with open(os.path.join(wd.screens, "file.ans"), "wb") as f:
            f.write(small)
    return out


# ---- 5. memory ----

def case_memory(wd, pane, choices=10000):
    door, caller = started(wd, pane)
    try:
        marks = {}
        for i in range(choices):
            key, prompt = (b"a", SUB_PROMPT) if i % 2 == 0 else (b"!", TOP_PROMPT)
            caller.send(key)
            caller.until(prompt)
            if i + 1 in (10, choices):
                time.sleep(0.1)
                marks[i + 1] = (door.rss_kb(), door.private_kb())
    finally:
        door.stop()
        caller.close()
    return {"rss_10_kb": marks[10][0], "rss_n_kb": marks[choices][0], "choices": choices,
            "growth_kb": marks[choices][0] - marks[10][0],
            "private_10_kb": marks[10][1], "private_n_kb": marks[choices][1],
            "private_growth_kb": marks[choices][1] - marks[10][1]}


# ---- 5b. what each door writes ----

MAPPING = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")


def dirty_by_mapping(pid):
    """Private_Dirty of /proc/PID/smaps, kB, by kind of mapping: the pages this process
    alone has written. The mappings of a file count as that file's data (its text is
    clean, once the build's pages have been written back: os.sync() first)."""
    exe = os.path.realpath("/proc/%d/exe" % pid)
    groups, kind = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            m = MAPPING.match(line)
            if m:
                path = m.group(1).strip()
                if path in ("[heap]", "[stack]"):
                    kind = path[1:-1]
                elif not path:
                    kind = "anonymous"
                elif path == exe:
                    kind = "binary's data"
                elif path.startswith("["):
                    kind = path
                else:
                    kind = os.path.basename(path).split(".so")[0] + "'s data"
            elif line.startswith("Private_Dirty:"):
                groups[kind] = groups.get(kind, 0) + int(line.split()[1])
    return {k: v for k, v in groups.items() if v}


def rollup(pid):
    """(PSS, Private_Dirty) of the whole process, kB."""
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            k = line.split(":")[0]
            if k in ("Pss", "Private_Dirty"):
                out[k] = int(line.split()[1])
    return out["Pss"], out["Private_Dirty"]


def fd_door(wd, console, binary=None):
    """A door on fd:N, as a telnet BBS starts one, at its top menu."""
    s, c = tcp_pair()
    cfg = wd.config()
    door = Door(cfg, wd, console, line="fd:%d" % s.fileno(), pass_fds=[s.fileno()],
                argv=[binary, cfg] if binary else None)
    s.close()
    caller = Caller(sock=c)
    caller.until(TOP_PROMPT)
    return door, caller


def choices(caller, n):
    for i in range(n):
        key, prompt = (b"a", SUB_PROMPT) if i % 2 == 0 else (b"!", TOP_PROMPT)
        caller.send(key)
        caller.until(prompt)


def case_dirty(wd, pane, doors=5, choices_n=10000, binary=None):
    """Private_Dirty by mapping, fd: line, with the console and without: at the top
    menu (the median of `doors` doors started in turn: the kernel starts each stack at
    a random offset within two pages), past the first long wait in which the door gives
    back what start-up used, and after `choices_n` menu choices in one of them. The
    reference is the menu floor's C echo, measured the same way. `binary`: another
    build of the door (KOVARI_BIN's by default)."""
    os.sync()
    settle = 1.2  # past the door's first long wait
    out = {}
    echo = FloorKeys(MENU_ANSWER)
    try:
        echo.keys(20, 0)
        out["echo"] = dirty_by_mapping(echo.pid)
    finally:
        echo.close()
    for key, console in (("console", pane.tty), ("no console", "none")):
        runs = []
        for i in range(doors):
            door, caller = fd_door(wd, console, binary)
            try:
                time.sleep(settle)
                runs.append(dirty_by_mapping(door.pid))
                if i == doors - 1:
                    choices(caller, choices_n)
                    time.sleep(settle)
                    after = dirty_by_mapping(door.pid)
            finally:
                door.stop()
                caller.close()
        runs.sort(key=lambda r: sum(r.values()))
        out[key] = {"menu": runs[len(runs) // 2],
                    "menu_range_kb": [sum(runs[0].values()), sum(runs[-1].values())],
                    "after": after, "choices": choices_n}
    return out


def callgrind_run(wd, console, keys):
    """Instructions of a door under callgrind on fd:N that takes `keys` menu choices,
    each 30 ms after its prompt is in (time for the console to draw every answer, even
    slowed down by the tool), and is then ended by ENTER at the top menu."""
    out = os.path.join(wd.path, "callgrind-%d" % time.monotonic_ns())
    s, c = tcp_pair()
    cfg = wd.config()
    door = Door(cfg, wd, console, line="fd:%d" % s.fileno(), pass_fds=[s.fileno()],
                argv=["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                      KOVARI, cfg])
    s.close()
    caller = Caller(sock=c)
    try:
        caller.until(TOP_PROMPT, timeout=60)
        for i in range(keys):
            key, prompt = (b"a", SUB_PROMPT) if i % 2 == 0 else (b"!", TOP_PROMPT)
            caller.send(key)
            caller.until(prompt, timeout=60)
            time.sleep(0.03)
        caller.send(b"\r")
        door.proc.wait(60)
    finally:
        door.stop()
        caller.close()
    with open(out) as f:
        return int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))


def case_instructions(wd, pane, keys=200):
    """Instructions per menu key (callgrind: a run of `keys` keys less a run of none),
    with the console and without: the repeatable measure of the door's work a key."""
    out = {"keys": keys}
    for key, console in (("console", pane.tty), ("no console", "none")):
        out[key] = (callgrind_run(wd, console, keys) - callgrind_run(wd, console, 0)) / keys
    return out


# ---- 6. start-up ----

def door_startup(wd, cfg, console, runs):
    """fd:N, as a telnet BBS starts a door: exec to the first byte and to the top
    menu's prompt (ms), and the door's private memory at that prompt (kB)."""
    first, menu, private = [], [], []
    for _ in range(runs):
        s, c = tcp_pair()
        door = Door(cfg, wd, console, line="fd:%d" % s.fileno(), pass_fds=[s.fileno()])
        t0 = door.t0
        s.close()
        caller = Caller(sock=c)
        try:
            while not caller.recv(5):
                pass
            first.append((time.perf_counter() - t0) * 1000)
            caller.until(TOP_PROMPT)
            menu.append((time.perf_counter() - t0) * 1000)
            time.sleep(0.05)
            private.append(door.private_kb())
        finally:
            door.stop()
            caller.close()
    return first, menu, private


def echo_greet(wd):
    """The floor: the C echo's one byte, started as door_startup starts the door (the
    same working folder, environment, standard files and descriptor)."""
    s, c = tcp_pair()
    echo = Door(None, wd, "none", line="fd:%d" % s.fileno(), pass_fds=[s.fileno()],
                argv=[ECHO, "--greet", str(s.fileno())])
    s.close()
    select.select([c], [], [], 5)
    ms = (time.perf_counter() - echo.t0) * 1000
    c.close()
    echo.proc.wait(5)
    return ms


def case_startup(wd, pane, runs=15):
    cfg = wd.config()
    ref, ref_private = [], []
    # The echo's own memory, waiting in its read.
    s, c = tcp_pair()
    proc = subprocess.Popen([ECHO, str(s.fileno())], pass_fds=[s.fileno()])
    s.close()
    c.sendall(b"x")
    c.recv(16)
    ref_private.append(private_kb(proc.pid))
    c.close()
    proc.wait(5)
    out = {"echo_private_kb": ref_private[0], "runs": runs}
    # Interleaved, so that all three meet the same neighbours.
    runs_c, runs_n = ([], [], []), ([], [], [])
    for _ in range(runs):
        ref.append(echo_greet(wd))
        for acc, console in ((runs_c, pane.tty), (runs_n, "none")):
            for a, b in zip(acc, door_startup(wd, cfg, console, 1)):
                a += b
    out["echo_first_byte_ms"] = statistics.median(ref)
    for key, acc in (("", runs_c), ("none_", runs_n)):
        first, menu, private = acc
        out.update({key + "first_byte_ms": statistics.median(first),
                    key + "first_byte_range_ms": [min(first), max(first)],
                    key + "top_prompt_ms": statistics.median(menu),
                    key + "private_kb": statistics.median(private)})
    return out


# ---- 7. many nodes ----

def case_nodes(wd, pane, nodes=50, seconds=10.0, binary=None):
    os.sync()  # the build's text pages would count as written until written back
    doors, callers = [], []
    try:
        for _ in range(nodes):
            cfg = wd.config()
            d = Door(cfg, wd, "none", line="listen:127.0.0.1:0",
                     argv=[binary, cfg] if binary else None)
            doors.append(d)
        for d in doors:
            callers.append(Caller(d.listen_port()))
        for c in callers:
            c.until(TOP_PROMPT, timeout=30)
        time.sleep(1.2)  # past each door's first long wait
        s0 = [d.schedstat() for d in doors]
        w0 = time.perf_counter()
        time.sleep(seconds)
        s1 = [d.schedstat() for d in doors]
        wall = time.perf_counter() - w0
        cpu = sum(b[0] - a[0] for a, b in zip(s0, s1))
        runs = sum(b[1] - a[1] for a, b in zip(s0, s1))
        mem = [rollup(d.pid) for d in doors]
    finally:
        for d in doors:
            if d.proc.poll() is None:
                d.proc.send_signal(signal.SIGTERM)
        for d in doors:
            try:
                d.proc.wait(5)
            except subprocess.TimeoutExpired:
                d.proc.kill()
        for c in callers:
            c.close()
    return {"nodes": nodes, "cpu_pct": cpu / wall * 100, "wakeups_per_s": runs / wall,
            "seconds": wall, "pss_kb": sum(m[0] for m in mem),
            "dirty_kb": sum(m[1] for m in mem)}


def case_nodes250(wd, pane):
    return case_nodes(wd, pane, nodes=250)


def case_nodes_static(wd, pane):
    """case_nodes for the door linked with -DKOVARI_STATIC=ON (build/bench-static)."""
    return case_nodes(wd, pane, binary=STATIC_KOVARI)


def case_dirty_static(wd, pane):
    """case_dirty for the door linked with -DKOVARI_STATIC=ON (build/bench-static)."""
    return case_dirty(wd, pane, binary=STATIC_KOVARI)


CASES = {"idle": case_idle, "latency": case_latency, "frames": case_frames,
         "throughput": case_throughput,
         "pace": case_pace, "memory": case_memory, "dirty": case_dirty,
         "dirty_static": case_dirty_static, "instructions": case_instructions,
         "startup": case_startup,
         "nodes": case_nodes, "nodes_static": case_nodes_static, "nodes250": case_nodes250}


def main(argv):
    as_json = "--json" in argv
    names = [a for a in argv if not a.startswith("--")] or list(CASES)
    wd = Workdir()
    pane = Pane()
    results = {}
    try:
        for name in names:
            t = time.time()
            results[name] = CASES[name](wd, pane)
            results[name]["_took_s"] = time.time() - t
            if not as_json:
                print(name, json.dumps(results[name], indent=1), flush=True)
    finally:
        pane.close()
        wd.close()
    if as_json:
        print(json.dumps(results))


if __name__ == "__main__":
    main(sys.argv[1:])
