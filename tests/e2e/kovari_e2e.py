"""Helpers for end-to-end tests that run the built door as a sysop would."""
import os
import re
import select
import shlex
import shutil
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

    def child(self, name="kovari", timeout=10):
        """The pid of the pane's process called `name`: the door the pane's shell started."""
        pane = int(self.tmux("display-message", "-p", "-t", self.name, "#{pane_pid}").strip())
        return wait_for(lambda: child_named(pane, name), timeout, what="the pane's " + name)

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


def assert_same_screen(test, caller, rows, where, label="local", timeout=5):
    """Fails `test` unless the caller's screen comes to be `rows()` (a terminal's rows 1
    to 23, trimmed: the sysop's or a viewer's, named by `label`), showing each row that
    differs."""
    try:
        caller.until(lambda: caller.rows() == rows(), timeout, what="the screens to agree")
    except AssertionError:
        diff = ["%2d %-6s|%s|\n   caller|%s|" % (i + 1, label, a, b)
                for i, (a, b) in enumerate(zip(rows(), caller.rows())) if a != b]
        test.fail("%s: screens differ\n%s" % (where, "\n".join(diff)))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def connect_telnet(port, timeout=10, rcvbuf=None):
    """A client socket to the door's telnet port, once it listens; with rcvbuf, one
    whose receive buffer was that small before it connected."""
    def attempt():
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(1)
        try:
            s.connect(("127.0.0.1", port))
            return s
        except OSError:
            s.close()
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

    def until(self, pred, timeout=10.0, what="the caller's screen"):
        """Reads on until `pred()` holds, so that it is asked of all the door has sent."""
        return wait_for(lambda: (self.pump(0.05), pred())[1], timeout, what=what)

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
    `pause` leaves the rest unread, as a caller that has stopped reading, and `stop`
    ends the thread, so that the socket is the test's alone again (a close while the
    thread sits in a call on it would not reach the door until that call returned)."""

    def __init__(self, sock):
        self.sock = sock
        self.got = bytearray()
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped:
            if not self.reading.wait(0.1):
                continue
            try:
                if not select.select([self.sock], [], [], 0.1)[0]:
                    continue
                data = self.sock.recv(65536)
            except (OSError, ValueError):
                return
            if not data:
                return
            with self.lock:
                self.got += data

    def stop(self):
        self.stopped = True
        self.thread.join()

    def received(self):
        with self.lock:
            return bytes(self.got)

    def pause(self):
        self.reading.clear()


def gone(pid):
    """True once `pid` has ended (a zombie counts)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


def gap_door_sys(ansi=True, speed=None, port=None):
    """The GAP example's DOOR.SYS, its caller with ANSI (GR) or without (NG), and at
    `speed` or on `port` (its first line, "COM1:") where given."""
    with open(os.path.join(EXAMPLES, "dropfiles", "gap", "DOOR.SYS"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[19] = b"GR" if ansi else b"NG"
    if speed is not None:
        lines[1] = b"%d" % speed
    if port is not None:
        lines[0] = port
    return b"\r\n".join(lines)


def copy_screens(folder):
    """The bundled screens, copied into `folder` (made if missing)."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(SCREENS):
        shutil.copy(os.path.join(SCREENS, name), folder)


class Board:
    """A board folder of its own, removed when the test ends: the bundled screens, the
    example drop files of `kind` (a GAP caller with or without ANSI) and `cfg`, a
    configuration that reads them from the folder itself."""

    cfg = "board.cfg"

    def __init__(self, test, kind="GAP", ansi=True, locked_speed=0):
        self.dir = tempfile.mkdtemp(prefix="kovari-board-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        copy_screens(self.dir)
        drops = os.path.join(EXAMPLES, "dropfiles", kind.lower())
        for name in os.listdir(drops):
            shutil.copy(os.path.join(drops, name), self.dir)
        if kind == "GAP":
            self.write("DOOR.SYS", gap_door_sys(ansi))
        self.write(self.cfg, b"%s\r\n.\r\nTest Board\r\nSysop\r\n%d\r\n" % (kind.encode(), locked_speed))

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def replace(self, name):
        """Frees a screen's name for something else to stand there."""
        os.unlink(self.path(name))
        return self.path(name)


class TelnetDoor:
    """The door of `board` waiting on a telnet port (line `options` after the address,
    `env` beside it), the sysop's screen under tmux, and a caller's socket that reads
    everything the door sends until told to stop."""

    def __init__(self, test, board, options="", env=None, rcvbuf=None):
        self.port = free_port()
        full_env = {"KOVARI_COM1": "listen:127.0.0.1:%d%s" % (self.port, options)}
        full_env.update(env or {})
        self.sock = self.reader = None
        self.t = Tmux("%s %s" % (KOVARI, board.cfg), env=full_env, cwd=board.dir)
        test.addCleanup(self._close)
        self.sock = connect_telnet(self.port, rcvbuf=rcvbuf)
        self.sock.settimeout(60)  # a send the door takes none of fails in time
        self.pid = self.t.child()
        self.reader = SocketReader(self.sock)

    def _close(self):
        if self.reader:
            self.reader.stop()
        if self.sock:
            self.sock.close()
        self.t.close()

    def running(self):
        try:
            with open(self.t.status_file) as f:
                return not f.read().strip()
        except FileNotFoundError:
            return True

    def ended_within(self, timeout):
        """Seconds until the door's process is gone, or None."""
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            if gone(self.pid):
                return time.monotonic() - start
            time.sleep(0.01)
        return None

    def received(self):
        return self.reader.received()

    def wait_bytes(self, needle, timeout=10, after=0):
        wait_for(lambda: needle in self.received()[after:], timeout, what=repr(needle) + " at the caller")

    def send(self, data):
        self.sock.sendall(data)

    def stop_reading(self):
        self.reader.pause()

    def hang_up(self):
        """Closes the connection with a reset, so the door's next write fails at once."""
        self.reader.stop()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.sock.close()

    def exit_code(self, test, timeout=30):
        """How the door ended; the sysop's terminal must be back in its modes."""
        code = self.t.exit_code(timeout=timeout)
        test.assertTrue(self.t.modes_restored())
        return code
