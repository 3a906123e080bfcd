"""The door on the other kinds of line: a stdio door on a pty as a Linux BBS
starts one (no local console), and a serial tty through a socat pty pair."""
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, wait_for  # noqa: E402

import pyte  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'
MORE = "<S>top, <N>onstop, <ENTER> to continue"


class Terminal:
    """A caller's 80x23 terminal on a file descriptor; the door's bytes are CP437."""

    def __init__(self, fd):
        self.fd = fd
        self.screen = pyte.Screen(80, 23)
        self.stream = pyte.Stream(self.screen)

    def pump(self, seconds=0.3):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                self.stream.feed(data.decode("cp437"))
                if b"\x1b[6n" in data:
                    os.write(self.fd, b"\x1b[1;1R")

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def wait(self, needle, timeout=10):
        def seen():
            self.pump(0.1)
            return needle in self.text()
        wait_for(seen, timeout, what=repr(needle) + " at the caller")


def drive(term, proc):
    term.wait(TOP_PROMPT)
    os.write(term.fd, b"a")
    term.wait(SUB_PROMPT)
    os.write(term.fd, b"!")
    term.wait(TOP_PROMPT)
    os.write(term.fd, b"\r")
    return proc.wait(timeout=15)


class StdioDoor(unittest.TestCase):
    def test_stdio_door_on_a_pty(self):
        master, slave = pty.openpty()
        env = dict(os.environ, KOVARI_COM1="stdio", KOVARI_CONSOLE="none")
        proc = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                                stdin=slave, stdout=slave, stderr=subprocess.PIPE, start_new_session=True)
        os.close(slave)
        self.addCleanup(os.close, master)
        term = Terminal(master)
        self.assertEqual(drive(term, proc), 0)
        # Without a local console, standard error carries the call log's lines only.
        lines = proc.stderr.read().decode().splitlines()
        proc.stderr.close()
        self.assertEqual([l.split(": ", 1)[1] for l in lines],
                         ["start", "end: the caller left the door, exit code 0"])

    def test_enter_as_cr_lf_is_one_key_at_the_more_prompts(self):
        """A terminal (or a BBS that strips telnet) sending ENTER as CR LF or CR NUL:
        each ENTER goes past one more-prompt, and the menu after the screen stays."""
        master, slave = pty.openpty()
        env = dict(os.environ, KOVARI_COM1="stdio", KOVARI_CONSOLE="none")
        proc = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                                stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        term = Terminal(master)
        term.wait(TOP_PROMPT)
        os.write(term.fd, b"b")
        term.wait(SUB_PROMPT)
        os.write(term.fd, b"p")  # filep.ans: two more-prompts
        for enter in (b"\r\n", b"\r\0"):
            term.wait(MORE)
            term.screen.reset()
            os.write(term.fd, enter)
        term.wait(SUB_PROMPT)
        term.pump(0.5)
        self.assertIsNone(proc.poll(), "the LF or NUL after a CR was taken as a key")
        os.write(term.fd, b"!")
        term.wait(TOP_PROMPT)
        os.write(term.fd, b"\r\n")
        self.assertEqual(proc.wait(timeout=15), 0)


class BadLineValues(unittest.TestCase):
    def test_a_bad_option_ends_with_exit_code_1_naming_it(self):
        for value, named in [("stdio,irq=abc", "irq=abc"), ("stdio,irq=2", "irq=2"),
                             ("stdio,irq=99", "irq=99"), ("stdio,irq=", "irq="),
                             ("listen:0,fast", "fast")]:
            with self.subTest(value):
                env = dict(os.environ, KOVARI_COM1=value, KOVARI_CONSOLE="none")
                r = subprocess.run([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
                self.assertEqual(r.returncode, 1)
                err = r.stderr.decode()
                self.assertIn('option "%s"' % named, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertNotIn("Waiting for a caller", err)
                self.assertEqual(r.stdout, b"")


class ConnectLine(unittest.TestCase):
    def test_a_call_on_a_port_the_bbs_listens_on(self):
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)
        env = dict(os.environ, KOVARI_COM1="connect:%d" % server.getsockname()[1],
                   KOVARI_CONSOLE="none")
        proc = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        server.settimeout(10)
        sock, _ = server.accept()
        self.addCleanup(sock.close)
        term = Terminal(sock.fileno())  # raw: no telnet in the stream
        self.assertEqual(drive(term, proc), 0)
        # Without a local console, standard error carries the call log's lines only.
        lines = proc.stderr.read().decode().splitlines()
        proc.stderr.close()
        self.assertEqual([l.split(": ", 1)[1] for l in lines],
                         ["start", "end: the caller left the door, exit code 0"])

    def test_a_refused_connection_ends_at_once(self):
        s = socket.create_server(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        env = dict(os.environ, KOVARI_COM1="connect:%d" % port, KOVARI_CONSOLE="none")
        start = time.time()
        r = subprocess.run([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        seconds = time.time() - start
        print("refused connect: ended after %.3f s" % seconds, file=sys.stderr)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         'kovari: KOVARI_COM1: line "connect:%d": cannot connect to 127.0.0.1:%d: '
                         "Connection refused\n" % (port, port))
        self.assertLess(seconds, 2)


@unittest.skipUnless(shutil.which("socat"), "socat is not installed")
class SerialTty(unittest.TestCase):
    def test_door_on_a_pty_pair_with_clocal(self):
        d = tempfile.mkdtemp(prefix="kovari-tty-")
        self.addCleanup(shutil.rmtree, d, True)
        door_end, caller_end = os.path.join(d, "door"), os.path.join(d, "caller")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + door_end,
                                  "pty,raw,echo=0,link=" + caller_end], stderr=subprocess.DEVNULL)
        self.addCleanup(socat.kill)
        wait_for(lambda: os.path.exists(door_end) and os.path.exists(caller_end), 10, what="socat's ptys")
        fd = os.open(caller_end, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        env = dict(os.environ, KOVARI_COM1="tty:%s,clocal" % door_end, KOVARI_CONSOLE="none")
        proc = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        term = Terminal(fd)
        self.assertEqual(drive(term, proc), 0)
        proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
