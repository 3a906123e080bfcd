"""The door on the other kinds of line: a stdio door on a pty as a Linux BBS
starts one (no local console), and a serial tty through a socat pty pair."""
import os
import pty
import select
import shutil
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
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()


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
