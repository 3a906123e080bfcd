"""Faults that need a real process: signals, sockets, ptys, floods, odd screen files,
drop and configuration files of random bytes. Each ends the door as its rules say,
with its exit code, and leaves the terminal and the tty in the modes they had."""
import os
import pty
import random
import select
import signal
import socket
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, Board, TelnetDoor, Tmux, free_port, wait_for  # noqa: E402

TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
MORE = b"<S>top, <N>onstop, <ENTER> to continue"
IAC, DO, WILL, SB, SE, NOP = 255, 253, 251, 250, 240, 241
DROP_FILES = {"GAP": "DOOR.SYS", "RBBS": "DORINFO1.DEF", "WWIV": "CHAIN.TXT", "TRIBBS": "TRIBBS.SYS",
              "WC": "CALLINFO.BBS", "SF": "SFDOORS.DAT", "PCB": "PCBOARD.SYS"}


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class CallerFaults(unittest.TestCase):
    def test_closed_socket_while_the_door_writes_ends_it_without_sigpipe(self):
        b = Board(self)
        # A screen long enough that the door is still writing when the caller is gone.
        lines = b"".join(b"\x1b[1;3%dmline %d of a long screen, padded out to a good length\r\n" % (i % 8, i)
                         for i in range(200000))
        b.write("fpinfo.ans", lines)
        d = TelnetDoor(self, b)
        d.wait_bytes(TOP_PROMPT)
        d.send(b"D")
        d.wait_bytes(MORE)
        d.send(b"N")
        d.wait_bytes(b"line 1000 ")
        d.hang_up()
        # The rest of the screen goes nowhere; the wait after it finds no carrier.
        self.assertEqual(d.exit_code(self), 0)

    def test_a_flood_of_ten_megabytes_at_the_menu(self):
        b = Board(self)
        d = TelnetDoor(self, b)
        d.wait_bytes(TOP_PROMPT)
        start = time.time()
        d.send(b"D" * (10 << 20))
        # The line takes the flood at once; what does not fit in the ring is dropped.
        self.assertLess(time.time() - start, 20)
        self.assertLess(peak_memory_kb(d.pid), 64 * 1024)
        # The door works off the keys it kept: the first D's page waits at its more-prompt,
        # which ignores the rest; ENTER goes past it and the next leaves at the menu.
        quiet = wait_for(self._quiet(d), 30, what="the door to work off the flood")
        self.assertTrue(d.running())
        d.send(b"\r\r")
        self.assertEqual(d.exit_code(self), 0)
        self.assertIn(TOP_PROMPT, d.received()[quiet - 200:])

    @staticmethod
    def _quiet(d):
        state = {"n": -1, "since": time.time()}

        def check():
            n = len(d.received())
            if n != state["n"]:
                state["n"], state["since"] = n, time.time()
                return None
            return n if time.time() - state["since"] > 1.0 else None
        return check

    def test_telnet_floods_keep_memory_bounded(self):
        cases = [
            ("IAC NOP storm", bytes([IAC, NOP]) * (2 << 20)),
            ("negotiation storm", bytes([IAC, DO, 24, IAC, WILL, 31, IAC, DO, 1]) * 300000),
            ("refusal storm", bytes([IAC, 254, 0, IAC, 252, 3]) * 500000),
            ("a subnegotiation that never ends", bytes([IAC, SB, 24]) + b"x" * (8 << 20)),
        ]
        for name, flood in cases:
            with self.subTest(name):
                b = Board(self)
                d = TelnetDoor(self, b)
                d.wait_bytes(TOP_PROMPT)
                d.send(flood)
                self.assertLess(peak_memory_kb(d.pid), 64 * 1024)
                # Still a telnet line: the subnegotiation ends, an ENTER leaves the door.
                wait_for(self._quiet(d), 30, what="the door to settle")
                self.assertTrue(d.running())
                d.send(bytes([IAC, SE]) + b"\r")
                self.assertEqual(d.exit_code(self), 0)

    def test_an_endless_stream_of_nuls(self):
        """A line that never runs dry: the receive handler takes a little at a time, so the
        door goes on, leaves (a NUL is no menu key) and ends by SIGTERM within two seconds."""
        def stdio_from_dev_zero(b, env):
            env["KOVARI_COM1"] = "stdio"
            zero = open("/dev/zero", "rb")
            self.addCleanup(zero.close)
            return subprocess.Popen([KOVARI, b.cfg], cwd=b.dir, env=env, stdin=zero,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def socket_pair_flooded(b, env):
            caller, door_end = socket.socketpair()
            self.addCleanup(caller.close)
            env["KOVARI_COM1"] = "rawfd:%d" % door_end.fileno()
            proc = subprocess.Popen([KOVARI, b.cfg], cwd=b.dir, env=env, pass_fds=(door_end.fileno(),),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            door_end.close()
            flood = subprocess.Popen(["cat", "/dev/zero"], stdout=caller.fileno(), stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: (flood.kill(), flood.wait()))
            return proc

        for name, start in (("stdio from /dev/zero", stdio_from_dev_zero),
                            ("a socket pair flooded by cat /dev/zero", socket_pair_flooded)):
            with self.subTest(name):
                proc = start(Board(self), dict(os.environ, KOVARI_CONSOLE="none"))
                self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
                time.sleep(2)  # well into the flood (a door that left pauses a second)
                signalled = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=10), 0)
                self.assertLess(time.monotonic() - signalled, 2.0)

    def test_xoff_without_xon_holds_the_door_until_the_hang_up(self):
        b = Board(self)
        d = TelnetDoor(self, b)
        d.wait_bytes(TOP_PROMPT)
        d.send(b"D\x13")
        time.sleep(0.5)
        held = len(d.received())
        time.sleep(2)
        self.assertEqual(len(d.received()), held)
        self.assertTrue(d.running())
        d.hang_up()
        self.assertEqual(d.exit_code(self), 0)


class OddScreenFiles(unittest.TestCase):
    def run_with(self, make):
        b = Board(self)
        make(b.replace("fpinfo.ans"))
        d = TelnetDoor(self, b)
        d.wait_bytes(TOP_PROMPT)
        n = len(d.received())
        d.send(b"D")
        # The door comes back to its menu whatever stood there.
        d.wait_bytes(TOP_PROMPT, timeout=120, after=n)
        memory = peak_memory_kb(d.pid)
        d.send(b"\r")
        self.assertEqual(d.exit_code(self), 0)
        return memory

    def test_a_screen_file_of_one_line_of_64_megabytes(self):
        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(64 << 20)
        # One line of zeros, shown whole: it streams a piece at a time, never held whole.
        self.assertLess(self.run_with(sparse), 64 * 1024)

    def test_a_screen_file_that_is_a_directory(self):
        self.run_with(os.mkdir)

    def test_a_screen_file_that_is_a_fifo(self):
        self.run_with(os.mkfifo)


class HandoverFile(unittest.TestCase):
    def test_a_linked_and_a_huge_utility_go(self):
        for case in ("a link to a read-only file", "100 MB"):
            with self.subTest(case):
                b = Board(self)
                target = b.path("precious.txt")
                if case == "100 MB":
                    with open(b.path("UTILITY.GO"), "wb") as f:
                        f.write(b"GO\r\n")
                        f.truncate(100 << 20)
                else:
                    b.write("precious.txt", b"keep me")
                    os.chmod(target, 0o444)
                    os.symlink("precious.txt", b.path("UTILITY.GO"))
                d = TelnetDoor(self, b)
                # Generous: read a byte at a time, the 100 MB took over half a minute.
                d.wait_bytes(TOP_PROMPT, timeout=10)
                self.assertFalse(os.path.lexists(b.path("UTILITY.GO")))
                if case != "100 MB":
                    self.assertEqual(os.stat(target).st_mode & 0o7777, 0o444)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"keep me")
                d.send(b"\r")
                self.assertEqual(d.exit_code(self), 0)


class Signals(unittest.TestCase):
    def start_stdio_door(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        before = termios.tcgetattr(slave)
        env = dict(os.environ, KOVARI_COM1="stdio", KOVARI_CONSOLE="none")
        proc = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], cwd=SCREENS, env=env,
                                stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        got = bytearray()

        def pump(seconds):
            end = time.time() + seconds
            while time.time() < end:
                r, _, _ = select.select([master], [], [], 0.05)
                if r:
                    try:
                        got.extend(os.read(master, 65536))
                    except OSError:
                        return
        wait_for(lambda: (pump(0.1), TOP_PROMPT in got)[1], 10, what="the top menu")
        return master, slave, before, proc, pump

    def test_sigterm_ends_a_stdio_door_like_the_quit_key(self):
        master, slave, before, proc, pump = self.start_stdio_door()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=15), 0)
        self.assertEqual(termios.tcgetattr(slave), before)

    def test_sigterm_with_the_local_console_restores_the_terminal(self):
        port = free_port()
        t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")),
                 env={"KOVARI_COM1": "listen:127.0.0.1:%d" % port})
        self.addCleanup(t.close)
        t.wait_text("Waiting for a caller")
        door = t.child()
        os.kill(door, signal.SIGTERM)
        self.assertEqual(t.exit_code(), 0)
        self.assertTrue(t.modes_restored())


class RandomFiles(unittest.TestCase):
    """Configuration and drop files of random bytes, the door on the sysop's terminal
    with no line behind COM1: a start-up error ends it with 0, a call that starts is
    ended by the sysop's quit key, also with 0."""

    def run_door(self, board):
        t = Tmux("%s %s" % (KOVARI, board.cfg), cwd=board.dir)
        self.addCleanup(t.close)
        try:
            return t.exit_code(timeout=2), t
        except AssertionError:
            pass
        t.send("F9")
        return t.exit_code(timeout=10), t

    def test_random_configuration_files(self):
        rnd = random.Random(20261223)
        for i in range(3):
            with self.subTest(i):
                b = Board(self)
                b.write(b.cfg, bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 600))))
                code, t = self.run_door(b)
                self.assertEqual(code, 0)
                self.assertIn("\u25a0", t.text())  # the start-up error's small square
                self.assertTrue(t.modes_restored())

    def test_random_drop_files_of_each_kind(self):
        rnd = random.Random(7)
        for kind, name in DROP_FILES.items():
            with self.subTest(kind):
                b = Board(self, kind)
                size = 128 if kind == "PCB" else rnd.randrange(1, 2000)
                b.write(name, bytes(rnd.getrandbits(8) for _ in range(size)))
                code, t = self.run_door(b)
                self.assertEqual(code, 0, t.text())
                self.assertTrue(t.modes_restored())


if __name__ == "__main__":
    unittest.main()
