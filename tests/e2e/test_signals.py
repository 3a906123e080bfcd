"""Signals and held output on the real binary: whatever holds the door's output (the
caller's XOFF, a caller that reads nothing, a paced slow line) and whatever the door
waits in (the shell, chat, the more-prompt, the probe, the exit report), SIGTERM,
SIGHUP, SIGINT, F9 and Ctrl-C end it within two seconds with the exit code of that
way of ending; the caller's time limit ends it too. Every signal that would end the
process leaves the sysop's terminal and the line's tty in the modes they had.

Prints the figures (signal or key to exit, per state) as a table."""
import os
import pty
import select
import shlex
import signal
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, Board, TelnetDoor, Tmux, child_named, gone, wait_for  # noqa: E402

TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
MORE = b"<S>top, <N>onstop, <ENTER> to continue"
BOUND = 2.0  # seconds from the signal or key to the end
FIGURES = []


def door(test, ansi=True, locked_speed=0, pace=False, long_screen=False, small_buffer=False):
    """A board folder of its own with the door on a telnet port in it."""
    board = Board(test, ansi=ansi, locked_speed=locked_speed)
    if long_screen:
        board.write("fpinfo.ans", b"".join(b"\x1b[1;3%dmline %d of a long screen, padded out to a good length\r\n"
                                           % (i % 8, i) for i in range(200000)))
    return TelnetDoor(test, board, ",pace" if pace else "", env={"COMSPEC": "/bin/sh"},
                      rcvbuf=4096 if small_buffer else None)


# --- the states: each brings a fresh door to where it waits ----------------------

def at_xoff(d):
    d.wait_bytes(TOP_PROMPT)
    d.send(b"D\x13")  # the screen's first byte is held
    time.sleep(0.5)


def at_xoff_prompt(d):
    d.wait_bytes(TOP_PROMPT)
    d.send(b"\x13")  # nothing is held yet: the door sleeps at its prompt to whole seconds
    time.sleep(1.2)


def at_full_socket(d):
    d.wait_bytes(TOP_PROMPT)
    d.stop_reading()
    d.send(b"DN")  # nonstop: megabytes the caller never takes
    # Held once the socket's buffers are full: the sysop's screen stops moving.
    state = {"text": None, "since": time.monotonic()}

    def still():
        text = d.t.screen()[:23]
        if text != state["text"]:
            state["text"], state["since"] = text, time.monotonic()
        return time.monotonic() - state["since"] > 0.5
    wait_for(still, 30, step=0.1, what="the output to stop")


def at_paced_page(d):
    d.wait_bytes(TOP_PROMPT, timeout=20)
    d.send(b"DN")
    d.wait_bytes(b"line 3 ", timeout=20)  # at 240 bytes a second, hours of page to go


def at_shell(d):
    d.wait_bytes(TOP_PROMPT)
    d.t.send("M-d")
    d.t.wait_text("Type EXIT to return to the door")
    time.sleep(0.3)


def at_chat(d):
    d.wait_bytes(TOP_PROMPT)
    d.t.send("F10")
    d.wait_bytes(b" Chat Mode ")


def at_more_prompt(d):
    d.wait_bytes(TOP_PROMPT)
    d.send(b"D")
    d.wait_bytes(MORE)


def at_probe_drain(d):
    d.wait_bytes(TOP_PROMPT)
    d.t.send("F10")
    d.wait_bytes(b"\x1b[6n")

    def trickle():  # an answer that never ends
        try:
            d.sock.sendall(b"\x1b")
            while True:
                d.sock.sendall(b"[")
                time.sleep(0.2)
        except OSError:
            pass
    threading.Thread(target=trickle, daemon=True).start()
    time.sleep(0.5)


def at_exit_report(d):
    d.wait_bytes(TOP_PROMPT)
    d.t.send("C-c")
    d.t.wait_text("Program Terminated by Operator !")


STATES = [
    ("XOFF", at_xoff, {}),
    ("XOFF at a prompt", at_xoff_prompt, {}),
    ("full socket", at_full_socket, {"long_screen": True, "small_buffer": True}),
    ("paced 2400 bps page", at_paced_page, {"long_screen": True, "locked_speed": 2400, "pace": True}),
    ("shell", at_shell, {}),
    ("split chat", at_chat, {}),
    ("more-prompt", at_more_prompt, {"long_screen": True}),
    ("probe's drain", at_probe_drain, {"ansi": False}),
    ("exit report", at_exit_report, {}),
]


def by_signal(sig):
    def act(d):
        os.kill(d.pid, sig)
    return act


def by_key(key):
    def act(d):
        d.t.send(key)
    return act


WAYS = [
    ("SIGTERM", by_signal(signal.SIGTERM), 0),
    ("SIGHUP", by_signal(signal.SIGHUP), 0),
    ("SIGINT", by_signal(signal.SIGINT), 0),
    ("SIGQUIT", by_signal(signal.SIGQUIT), 0),
    ("F9", by_key("F9"), 0),
    ("Ctrl-C", by_key("C-c"), 255),
]


class HeldOutputAndWaits(unittest.TestCase):
    def test_every_way_of_ending_in_every_state(self):
        for state, bring, opts in STATES:
            for way, act, code in WAYS:
                # The shell has the keyboard: the sysop's keys there are the shell's.
                if state == "shell" and way in ("F9", "Ctrl-C"):
                    continue
                with self.subTest(state=state, way=way):
                    d = door(self, **opts)
                    bring(d)
                    self.assertFalse(gone(d.pid), "still running in its state")
                    start = time.monotonic()
                    act(d)
                    if way == "Ctrl-C" and state != "exit report":
                        # The report waits for the sysop's key; what is timed is the way to it.
                        d.t.wait_text("Program Terminated by Operator !", timeout=BOUND * 3)
                        took = time.monotonic() - start
                        d.t.send("Enter")
                        self.assertIsNotNone(d.ended_within(5))
                    else:
                        took = d.ended_within(BOUND * 3)
                        self.assertIsNotNone(took, "still running")
                    want = 255 if state == "exit report" else code
                    self.assertEqual(d.t.exit_code(), want)
                    self.assertTrue(d.t.modes_restored())
                    FIGURES.append((state, way, took))
                    self.assertLess(took, BOUND)

    def test_the_time_limit_ends_a_held_call(self):
        """F6 takes the caller's minutes while the output is held: the limit ends the call
        with its message on the local screen, the held line not waited for."""
        for state, bring, opts in STATES:
            if state in ("shell", "exit report"):
                continue
            with self.subTest(state=state):
                d = door(self, **opts)
                bring(d)
                start = time.monotonic()
                for _ in range(9):  # 44 minutes left: 45 taken
                    d.t.send("F6")
                took = d.ended_within(BOUND * 3)
                self.assertIsNotNone(took, "still running")
                self.assertEqual(d.t.exit_code(), 0)
                self.assertIn("Sorry, your time has expired!", d.t.text())
                FIGURES.append((state, "time limit (F6)", took))
                self.assertLess(took, BOUND + 1.0)  # the message's pause of one second


class EverySignal(unittest.TestCase):
    """The caller on a pty of ours, the sysop's screen under tmux: each signal sent at
    the menu puts both terminals back; the four that end a call end it as the quit key
    does, the others with their own status."""

    ENDING = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]
    FATAL = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGXFSZ,
             signal.SIGVTALRM, signal.SIGPROF, signal.SIGTRAP, signal.SIGSYS, signal.SIGPWR, signal.SIGIO,
             signal.SIGSTKFLT, signal.SIGABRT, signal.SIGSEGV, signal.SIGRTMIN + 2, signal.SIGRTMAX]

    def start(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        before = termios.tcgetattr(slave)
        line = os.ttyname(slave)
        inner = "ulimit -c 0; KOVARI_CONSOLE=$(tty) exec %s %s <%s >%s" % (
            KOVARI, os.path.join(EXAMPLES, "gap.cfg"), line, line)
        t = Tmux("bash -c " + shlex.quote(inner), env={"KOVARI_COM1": "stdio"})
        self.addCleanup(t.close)
        got = bytearray()

        def drain():
            while select.select([master], [], [], 0.05)[0]:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                got.extend(data)
        wait_for(lambda: (drain(), TOP_PROMPT in got)[1], 10, what="the top menu")
        t.wait_text("Please enter your selection")
        self.assertNotEqual(termios.tcgetattr(slave), before)  # raw while the door runs
        return t, slave, before, t.child()

    def test_each_signal_at_the_menu(self):
        for sig in self.ENDING + self.FATAL:
            name = signal.Signals(sig).name if sig in signal.Signals._value2member_map_ else "SIG%d" % sig
            with self.subTest(name):
                t, slave, before, door = self.start()
                os.kill(door, sig)
                code = t.exit_code(timeout=10)
                self.assertEqual(code, 0 if sig in self.ENDING else 128 + sig)
                self.assertTrue(t.modes_restored(), "the sysop's terminal")
                self.assertEqual(termios.tcgetattr(slave), before, "the line's tty")


class StopAndContinue(unittest.TestCase):
    """SIGSTOP, a shell writing over the stopped door's screen, SIGCONT: the door draws
    its whole screen again, at a menu and in a hold alike."""

    def test_the_screen_comes_back_after_sigcont(self):
        for state, bring in (("menu", lambda d: d.wait_bytes(TOP_PROMPT)), ("XOFF", at_xoff)):
            with self.subTest(state):
                d = door(self, long_screen=True)
                bring(d)
                d.t.wait_text("Harold Whitcombe")
                time.sleep(0.3)
                window = d.t.screen()[:23]  # the caller's rows; the status rows keep time
                os.kill(d.pid, signal.SIGSTOP)
                with open(os.readlink("/proc/%d/fd/1" % d.pid), "w") as tty:
                    tty.write("\x1b[2J\x1b[H[1]+  Stopped                 kovari board.cfg\r\n$ ")
                d.t.wait_text("Stopped")
                os.kill(d.pid, signal.SIGCONT)
                wait_for(lambda: d.t.screen()[:23] == window and "Harold Whitcombe" in d.t.text(), 5,
                         what="the door's screen again")
                d.t.send("F9")
                self.assertEqual(d.t.exit_code(), 0)
                self.assertTrue(d.t.modes_restored())


class StopFromTheShell(unittest.TestCase):
    """SIGTSTP as a shell's job control sends it: the door gives the sysop's terminal
    back as it found it (modes, its own screen) before it stops, and takes it again
    when the shell continues it."""

    def test_the_terminal_is_the_shells_while_stopped(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        tty = os.ttyname(slave)
        before = termios.tcgetattr(slave)
        to_shell, from_test = os.pipe()
        from_shell, to_test = os.pipe()
        for fd in (to_shell, from_test, from_shell, to_test):
            self.addCleanup(os.close, fd)
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("KOVARI_CONSOLE", None)
        shell = os.fork()
        if shell == 0:  # a session of its own on the pty, the door a job in it
            try:
                os.setsid()
                fd = os.open(tty, os.O_RDWR)
                door = os.fork()
                if door == 0:
                    os.setpgid(0, 0)
                    for n in (0, 1, 2):
                        os.dup2(fd, n)
                    os.chdir(SCREENS)
                    os.execve(KOVARI, [KOVARI, os.path.join(EXAMPLES, "local.cfg"), "/L"], env)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # as a shell, to take the terminal back
                os.setpgid(door, door)
                os.tcsetpgrp(fd, door)
                while True:
                    _, status = os.waitpid(door, os.WUNTRACED)
                    if os.WIFSTOPPED(status):
                        os.tcsetpgrp(fd, os.getpgrp())
                        os.write(to_test, b"S")
                        os.read(to_shell, 1)
                        os.tcsetpgrp(fd, door)
                        os.kill(-door, signal.SIGCONT)
                    else:
                        os.write(to_test, b"E")
                        break
            finally:
                os._exit(0)

        def end():
            door = child_named(shell, "kovari")
            for pid in (door, shell):
                if pid:
                    os.kill(pid, signal.SIGKILL)
            os.waitpid(shell, 0)
        self.addCleanup(end)
        os.close(slave)
        out = bytearray()

        def shell_says():
            wait_for(lambda: select.select([from_shell], [], [], 0)[0], 10, what="the shell")
            return os.read(from_shell, 1)

        def until(pred, what):
            def more():
                while select.select([master], [], [], 0)[0]:
                    try:
                        out.extend(os.read(master, 65536))
                    except OSError:
                        break
                return pred()
            wait_for(more, 10, step=0.02, what=what)

        until(lambda: b"\x1b[?1049h" in out and b"name" in out.lower(), "the local logon's screen")
        door = child_named(shell, "kovari")
        slave = os.open(tty, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, slave)
        self.assertNotEqual(termios.tcgetattr(slave), before)
        os.kill(door, signal.SIGTSTP)
        self.assertEqual(shell_says(), b"S")
        del out[:]
        until(lambda: b"\x1b[?1049l" in out, "the terminal's own screen")
        self.assertEqual(termios.tcgetattr(slave), before)
        os.write(from_test, b"c")
        until(lambda: b"\x1b[?1049h" in out and b"name" in out.lower(), "the door's screen again")
        self.assertNotEqual(termios.tcgetattr(slave), before)
        os.kill(door, signal.SIGTERM)
        self.assertEqual(shell_says(), b"E")
        self.assertEqual(termios.tcgetattr(slave), before)


def tearDownModule():
    if FIGURES:
        print("\n%-22s %-17s %s" % ("state", "way", "to the end (s)"))
        for state, way, took in FIGURES:
            print("%-22s %-17s %.2f" % (state, way, took))


if __name__ == "__main__":
    unittest.main()
