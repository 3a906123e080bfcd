"""A caller who hangs up frees the node at once, at every wait, on every socket and
stdio line. The line's modem drops carrier and sends its result code, which ends the
wait the door is in; the next wait finds the carrier gone. Exit code 0, and nothing
the door writes after the hang-up reaches the caller's line.

Prints the hang-up-to-exit figures, one row per wait and one column per line kind."""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import KOVARI, Board, wait_for  # noqa: E402

BOUND = 1.5  # seconds from the hang-up to the door's exit
TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = b'Enter your selection ["!" Return to Main or ENTER to exit]'
MORE = b"<S>top, <N>onstop, <ENTER> to continue"
F10 = b"\x1b[21~"


class Reader:
    """Everything readable on a descriptor, with the time it came, on a thread."""

    def __init__(self, fd):
        self.fd = fd
        self.got = bytearray()
        self.last = time.time()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.5)
                if not r:
                    continue
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.got += data
                self.last = time.time()

    def received(self):
        with self.lock:
            return bytes(self.got)

    def wait(self, needle, after=0, timeout=10):
        wait_for(lambda: needle in self.received()[after:], timeout, what=repr(needle))

    def settle(self, quiet=0.3, timeout=10):
        """Waits until nothing has come for `quiet` seconds; returns the count so far."""
        def still():
            with self.lock:
                return len(self.got) if time.time() - self.last >= quiet else None
        return wait_for(still, timeout, what="the door to go quiet")


class Door:
    """The door on one kind of line, the sysop's screen on a pty of ours."""

    def __init__(self, test, kind, ansi=True, options="", make_screen=None):
        self.kind = kind
        board = Board(test, ansi=ansi)
        if make_screen:
            make_screen(board.path("fpinfo.ans"))
        con_master, con_slave = pty.openpty()
        test.addCleanup(os.close, con_master)
        self.console = con_master
        self.console_reader = Reader(con_master)
        env = dict(os.environ, TERM="xterm", KOVARI_CONSOLE=os.ttyname(con_slave))
        popen = dict(cwd=board.dir, env=env, stderr=subprocess.PIPE, start_new_session=True)
        command = [KOVARI, board.cfg]
        if kind == "listen:":
            env["KOVARI_COM1"] = "listen:127.0.0.1:0" + options
            self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         **popen)
            port = int(re.search(rb":(\d+)\n", self.proc.stderr.readline()).group(1))
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            self.caller = self.sock.fileno()
        elif kind == "connect:":
            # The BBS listens for its door, and hangs up by shutting its end.
            server = socket.create_server(("127.0.0.1", 0))
            env["KOVARI_COM1"] = "connect:127.0.0.1:%d%s" % (server.getsockname()[1], options)
            self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         **popen)
            server.settimeout(10)
            self.sock, _ = server.accept()
            server.close()
            self.caller = self.sock.fileno()
        elif kind == "fd:":
            # The BBS's end of a real loopback connection, handed over open.
            server = socket.create_server(("127.0.0.1", 0))
            self.sock = socket.create_connection(server.getsockname(), timeout=10)
            door_end, _ = server.accept()
            server.close()
            env["KOVARI_COM1"] = "fd:%d" % door_end.fileno()
            self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         pass_fds=(door_end.fileno(),), **popen)
            door_end.close()
            self.caller = self.sock.fileno()
        else:
            master, slave = pty.openpty()
            env["KOVARI_COM1"] = "stdio"
            self.proc = subprocess.Popen(command, stdin=slave, stdout=slave, **popen)
            os.close(slave)
            test.addCleanup(os.close, master)
            self.caller = master
        os.close(con_slave)
        test.addCleanup(self._end)
        self.reader = Reader(self.caller)
        self.exited = None
        threading.Thread(target=self._wait, daemon=True).start()
        self.reader.wait(TOP_PROMPT)

    def _wait(self):
        self.proc.wait()
        self.exited = time.time()

    def _end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        if self.kind != "stdio":
            self.sock.close()

    def send(self, data):
        os.write(self.caller, data)

    def key(self, data, needle):
        n = len(self.reader.received())
        self.send(data)
        self.reader.wait(needle, after=n)

    def sysop(self, data):
        os.write(self.console, data)

    def hang_up(self):
        """As each kind of line loses its caller: the telnet client or the BBS's
        socket leaves (its end of the connection shut, so it can still see what would
        arrive), or the BBS sends SIGHUP, as ENiGMA does, with the socket or the pty
        still open."""
        if self.kind in ("listen:", "connect:"):
            self.sock.shutdown(socket.SHUT_WR)
        else:
            os.kill(self.proc.pid, signal.SIGHUP)

    def measure(self, test):
        """Hangs up once the door is quiet; returns the seconds until it ended."""
        quiet = self.reader.settle()
        start = time.time()
        self.hang_up()
        wait_for(lambda: self.exited is not None, 10, what="the door to end after the hang-up")
        seconds = self.exited - start
        test.assertEqual(self.proc.returncode, 0)
        time.sleep(0.1)
        test.assertEqual(self.reader.received()[quiet:], b"", "bytes reached the caller after the hang-up")
        return seconds


def top(d):
    pass


def sub_menu(key):
    def go(d):
        d.key(key, SUB_PROMPT)
    return go


def more_prompt(d):
    d.key(b"b", SUB_PROMPT)
    d.key(b"d", MORE)  # filed.ans is longer than a page


def probe(d):
    n = len(d.reader.received())
    d.sysop(F10)
    d.reader.wait(b"\x1b[6n", after=n)  # and the caller does not answer


def line_chat(d):
    n = len(d.reader.received())
    d.sysop(F10)
    d.reader.wait(b"Chat mode entered", after=n)  # the probe went unanswered


def split_chat(d):
    n = len(d.reader.received())
    d.sysop(F10)
    d.reader.wait(b" Chat Mode ", after=n)


WAITS = [
    ("top menu", True, top),
    ("main menu", True, sub_menu(b"a")),
    ("file menu", True, sub_menu(b"b")),
    ("message menu", True, sub_menu(b"c")),
    ("more-prompt", True, more_prompt),
    ("probe's wait", False, probe),
    ("line chat", False, line_chat),
    ("split chat", True, split_chat),
]
KINDS = ["listen:", "fd:", "stdio", "connect:"]


class HangUp(unittest.TestCase):
    def test_every_wait_on_every_line_ends_within_the_bound(self):
        figures = {}
        for wait, ansi, reach in WAITS:
            for kind in KINDS:
                with self.subTest(wait=wait, line=kind):
                    d = Door(self, kind, ansi)
                    reach(d)
                    figures[wait, kind] = d.measure(self)
        print("\nhang-up to exit, seconds (bound %.1f)" % BOUND, file=sys.stderr)
        print("%-14s" % "wait" + "".join("%10s" % k for k in KINDS), file=sys.stderr)
        for wait, _, _ in WAITS:
            row = "".join("%10s" % ("%.3f" % figures[wait, k] if (wait, k) in figures else "-")
                          for k in KINDS)
            print("%-14s%s" % (wait, row), file=sys.stderr)
        for (wait, kind), seconds in figures.items():
            self.assertLessEqual(seconds, BOUND, "%s on %s" % (wait, kind))

    def test_a_hang_up_in_the_middle_of_a_long_screen(self):
        """The rest of a screen of 100 MB is not read once the caller is gone: in whole
        lines, or in the pieces of one line as long as the file."""
        def lines(path):
            line = b"\x1b[1;33mline of a long screen, padded out to a good length\r\n"
            with open(path, "wb") as f:
                f.write(line * ((100 << 20) // len(line)))

        def one_line(path):
            with open(path, "wb") as f:
                f.truncate(100 << 20)
        figures = {}
        for shape, make in (("lines", lines), ("one line", one_line)):
            for kind in ("listen:", "connect:"):
                with self.subTest(screen=shape, line=kind):
                    d = Door(self, kind, make_screen=make)
                    if shape == "lines":
                        d.key(b"d", MORE)
                    n = len(d.reader.received())
                    d.send(b"n" if shape == "lines" else b"d")
                    wait_for(lambda: len(d.reader.received()) > n + (1 << 20), 20, what="a megabyte of it")
                    start = time.time()
                    d.hang_up()
                    wait_for(lambda: d.exited is not None, 30, what="the door to end after the hang-up")
                    figures[shape, kind] = seconds = d.exited - start
                    self.assertEqual(d.proc.returncode, 0)
                    self.assertLessEqual(seconds, BOUND)
        print("\nhang-up to exit in a 100 MB screen, seconds: " +
              ", ".join("%s on %s %.3f" % (w, k, v) for (w, k), v in figures.items()), file=sys.stderr)

    def test_chats_end_without_the_result_code(self):
        """With `quiet` no byte wakes the chat: each pass tests carrier itself."""
        figures = {}
        for wait, ansi, reach in [("line chat", False, line_chat), ("split chat", True, split_chat)]:
            for kind in ("listen:", "connect:"):
                with self.subTest(wait=wait, line=kind):
                    d = Door(self, kind, ansi, options=",quiet")
                    reach(d)
                    figures[wait, kind] = seconds = d.measure(self)
                    self.assertLessEqual(seconds, BOUND)
        print("\nquiet: hang-up to exit, seconds: " +
              ", ".join("%s on %s %.3f" % (w, k, v) for (w, k), v in figures.items()), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
