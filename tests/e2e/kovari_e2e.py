"""Helpers for end-to-end tests that run the built door as a sysop would."""
import os
import re
import shlex
import socket
import subprocess
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KOVARI = os.environ.get("KOVARI_BIN", os.path.join(TOP, "build", "default", "kovari"))
SCREENS = os.path.join(TOP, "screens")
EXAMPLES = os.path.join(TOP, "examples")


def wait_for(pred, timeout=10.0, step=0.05, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class Tmux:
    """The door on a real terminal: a detached tmux session of 80x25 (or `size`)."""

    def __init__(self, command, env=None, cwd=SCREENS, size=(80, 25)):
        self.name = "kovari-e2e-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        self.sock = self.name
        self.status_file = tempfile.mktemp(prefix="kovari-exit-")
        full_env = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        full_env.update(env or {})
        exports = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in full_env.items())
        # The exit code is written last, so the modes after the run are on disk once it is there.
        script = ("cd %s && stty -g > %s.before; env %s %s; rc=$?; stty -g > %s.after; "
                  "echo $rc > %s; sleep 30") % (
            shlex.quote(cwd), self.status_file, exports, command, self.status_file, self.status_file)
        self.tmux("new-session", "-d", "-s", self.name, "-x", str(size[0]), "-y", str(size[1]),
                  "bash", "-c", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.name).split("\n")

    def text(self):
        return "\n".join(self.screen())

    def cursor(self):
        """The terminal cursor as (column, row), both from 0."""
        x, y = self.tmux("display-message", "-p", "-t", self.name, "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def send(self, *keys):
        self.tmux("send-keys", "-t", self.name, *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", self.name, "-l", text)

    def wait_text(self, needle, timeout=10.0):
        return wait_for(lambda: needle in self.text(), timeout, what=repr(needle) + " on the local screen")

    def exit_code(self, timeout=15.0):
        def done():
            try:
                with open(self.status_file) as f:
                    s = f.read().strip()
                return s if s else None
            except FileNotFoundError:
                return None
        return int(wait_for(done, timeout, what="the door to end"))

    def modes_restored(self):
        with open(self.status_file + ".before") as a, open(self.status_file + ".after") as b:
            before, after = a.read().strip(), b.read().strip()
        if before != after:
            print("terminal modes before: %s\n               after:  %s" % (before, after))
        return before == after

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)
        for suffix in ("", ".before", ".after"):
            try:
                os.unlink(self.status_file + suffix)
            except FileNotFoundError:
                pass


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def connect_telnet(port, timeout=10):
    """A client socket to the door's telnet port, once it listens."""
    def attempt():
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            return None
    return wait_for(attempt, timeout, what="the door's telnet port")


class TelnetFilter:
    """A telnet client's side of the negotiation: strips commands from the data and
    answers the door's offers (binary and suppress-go-ahead taken, echo by the door)."""

    def __init__(self):
        self.state = 0
        self.cmd = 0

    def feed(self, raw):
        """Returns (data bytes, answer bytes to send back)."""
        if self.state == 0 and IAC not in raw:
            return bytes(raw), b""
        out = bytearray()
        reply = bytearray()
        for b in raw:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b in (DO, DONT, WILL, WONT):
                    self.cmd, self.state = b, 2
                elif b == SB:
                    self.state = 3
                else:
                    if b == IAC:
                        out.append(IAC)
                    self.state = 0
            elif self.state == 2:
                if self.cmd == DO:
                    reply += bytes([IAC, WILL if b in (0, 3) else WONT, b])
                elif self.cmd == WILL:
                    reply += bytes([IAC, DO if b in (0, 1, 3) else DONT, b])
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            else:
                self.state = 0 if b == SE else 3
        return bytes(out), bytes(reply)


def bbs_terminal(columns, rows):
    """A pyte screen and stream that behave as a BBS caller's ANSI terminal: the clear
    sequence also homes the cursor, and a form feed clears the screen. A VT100 does
    neither, and a door repainting after a clear relies on both."""
    import pyte

    class BbsScreen(pyte.Screen):
        def erase_in_display(self, how=0, *args, **kwargs):
            super().erase_in_display(how, *args, **kwargs)
            if how == 2:
                self.cursor_position()

        def form_feed(self):
            self.erase_in_display(2)

    class BbsStream(pyte.ByteStream):
        basic = dict(pyte.ByteStream.basic, **{"\x0c": "form_feed"})

    screen = BbsScreen(columns, rows)
    return screen, BbsStream(screen)


class TelnetCaller:
    """A caller's terminal: a telnet client that renders with pyte on 80x23 cells;
    with bbs set, one that clears as BBS terminals do (see bbs_terminal)."""

    def __init__(self, port, rows=23, answer_probe=True, bbs=False):
        import pyte
        if bbs:
            self.screen, self.stream = bbs_terminal(80, rows)
        else:
            self.screen = pyte.Screen(80, rows)
            self.stream = pyte.ByteStream(self.screen)
        self.answer_probe = answer_probe
        self.sock = connect_telnet(port)
        self.sock.setblocking(False)
        self.raw = b""
        self.telnet = TelnetFilter()

    def _feed(self, data):
        out, reply = self.telnet.feed(data)
        if reply:
            self.sock.sendall(reply)
        return out

    def pump(self, duration=0.05):
        end = time.time() + duration
        got = False
        while True:
            try:
                data = self.sock.recv(65536)
                if not data:
                    return got
                data = self._feed(data)
                self.raw += data
                if self.answer_probe and b"\x1b[6n" in data:
                    row, col = self.screen.cursor.y + 1, self.screen.cursor.x + 1
                    self.sock.sendall(b"\x1b[%d;%dR" % (row, col))
                self.stream.feed(data)
                got = True
            except BlockingIOError:
                if time.time() >= end:
                    return got
                time.sleep(0.005)

    def settle(self, quiet=0.3, timeout=15.0):
        """Reads until the door has been silent for `quiet` seconds."""
        end = time.time() + timeout
        last = time.time()
        while time.time() < end:
            if self.pump(0.02):
                last = time.time()
            elif time.time() - last >= quiet:
                return
        raise AssertionError("the door kept sending")

    def send(self, data):
        self.sock.sendall(data)

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join(self.rows())

    def close(self):
        self.sock.close()


def wait_listening(stderr_path, timeout=10.0):
    def port():
        try:
            with open(stderr_path) as f:
                m = re.search(r"Waiting for a caller on [0-9.]+:(\d+)", f.read())
            return int(m.group(1)) if m else None
        except FileNotFoundError:
            return None
    return wait_for(port, timeout, what="the listen message")


def child_named(pid, name):
    """The pid of `pid`'s child called `name` (as /proc shows its command), or None."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = [int(k) for k in f.read().split()]
    except OSError:
        return None
    for k in kids:
        try:
            with open("/proc/%d/comm" % k) as f:
                if f.read().strip() == name:
                    return k
        except OSError:
            pass
    return None


def read_until(sock, needle, timeout=10.0):
    """What `sock` receives until `needle` is among it, the peer closes or time runs out."""
    sock.settimeout(0.2)
    data = b""
    end = time.time() + timeout
    while needle not in data and time.time() < end:
        try:
            more = sock.recv(65536)
        except socket.timeout:
            continue
        if not more:
            break
        data += more
    return data


class SocketReader:
    """Everything a caller's socket receives, read on a thread until the peer closes;
    `pause` leaves the rest unread, as a caller that has stopped reading."""

    def __init__(self, sock):
        self.sock = sock
        self.got = bytearray()
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            self.reading.wait()
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.got += data

    def received(self):
        with self.lock:
            return bytes(self.got)

    def pause(self):
        self.reading.clear()
