"""Wiring mistakes caught before the call, on the real binary: a line named by a
descriptor the BBS never passed or that is no line, a port the drop file names with
no line behind it, a call the drop file makes local with nobody at the console,
KOVARI_ variables the door does not know, a screens folder that is not there, the
command line's mistakes, kovari --check, and a signal in the first moments after exec."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from early_signals import end_all, signal_doors, still_running_after  # noqa: E402
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, Tmux, free_port, read_until, wait_for  # noqa: E402

TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
GAP_CFG = os.path.join(EXAMPLES, "gap.cfg")
DOOR_SYS = os.path.join(EXAMPLES, "dropfiles", "gap", "DOOR.SYS")
LOCAL_CALL = "\u25a0 ERROR: The drop file makes the call local: that needs the local console!"


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KOVARI_")}
    env.update(KOVARI_CONSOLE="none", KOVARI_SCREENS=SCREENS)
    env.update(extra)
    return env


def says(err, message):
    """Whether standard error carries the start-up message: alone, or as the log's end line
    when the log's lines go there too (KOVARI_CONSOLE=none)."""
    return message in err.splitlines() or ("end: " + message[2:] + ", exit code 0") in err


def placed(on):
    """Popen arguments that hand the door descriptor `fd` as number `n` for each n: fd of `on`."""
    def place():
        for n, fd in on.items():
            os.dup2(fd, n)
    return {"pass_fds": tuple(on), "preexec_fn": place} if on else {}


def run(args, env, on=None, timeout=15):
    p = subprocess.run([KOVARI] + args, env=env, capture_output=True, timeout=timeout, **placed(on))
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Board(unittest.TestCase):
    """A node folder of its own with a configuration and a drop file."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-wiring-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def node(self, kind, drop_name, drop_bytes):
        with open(os.path.join(self.dir, drop_name), "wb") as f:
            f.write(drop_bytes)
        cfg = os.path.join(self.dir, "node.cfg")
        with open(cfg, "w", newline="") as f:
            f.write("%s\r\n%s\r\n" % (kind, self.dir))
        return cfg

    def door_sys(self, port_line=b"COM1:"):
        with open(DOOR_SYS, "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[0] = port_line
        return self.node("GAP", "DOOR.SYS", b"\r\n".join(lines))

    def door32_sys(self, comm_type, handle):
        text = "%d\r\n%d\r\n38400\r\nTest Board\r\n1\r\nMason Green\r\nmason\r\n100\r\n90\r\n1\r\n1\r\n" % (
            comm_type, handle)
        return self.node("DOOR32", "DOOR32.SYS", text.encode())


class DescriptorLines(Board):
    """fd:N and rawfd:N take only what the BBS passed, and only what can be a line."""

    def test_what_is_no_callers_line_is_refused_with_one_line(self):
        cfg = self.door_sys()
        listening = socket.socket()
        listening.bind(("127.0.0.1", 0))
        listening.listen(1)
        self.addCleanup(listening.close)
        passwd = open("/etc/passwd", "rb")
        self.addCleanup(passwd.close)
        folder = os.open(self.dir, os.O_RDONLY)
        self.addCleanup(os.close, folder)
        cases = [
            # value, what is on descriptor 3 (None: nothing), the reason
            ("fd:3", None, "file descriptor 3 was not open when the door started: the BBS did not hand it over"),
            ("rawfd:3", None, "file descriptor 3 was not open when the door started: the BBS did not hand it over"),
            ("fd:4", None, "file descriptor 4 was not open when the door started: the BBS did not hand it over"),
            ("rawfd:4", None, "file descriptor 4 was not open when the door started: the BBS did not hand it over"),
            ("fd:3", passwd.fileno(), "file descriptor 3 is a file, not a line"),
            ("rawfd:3", folder, "file descriptor 3 is a folder, not a line"),
            ("fd:3", listening.fileno(), "file descriptor 3 is a listening socket, not a caller's connection"),
        ]
        for value, on3, reason in cases:
            with self.subTest(value=value, on3=on3):
                start = time.time()
                rc, _, err = run([cfg], clean_env(KOVARI_COM1=value), on={3: on3} if on3 is not None else None)
                self.assertEqual(rc, 1, err)
                self.assertEqual(err.splitlines(), ['kovari: KOVARI_COM1: line "%s": %s' % (value, reason)])
                self.assertLess(time.time() - start, 5)

    def test_a_socket_passed_on_the_number_is_the_line(self):
        cfg = self.door_sys()
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        p = subprocess.Popen([KOVARI, cfg], env=clean_env(KOVARI_COM1="rawfd:3"), stderr=subprocess.PIPE,
                             **placed({3: door_end.fileno()}))
        door_end.close()
        self.assertIn(TOP_PROMPT, read_until(caller, TOP_PROMPT))
        caller.sendall(b"\r")
        self.assertEqual(p.wait(timeout=15), 0)
        p.stderr.close()

    def test_door32_telnet_handle_must_be_a_socket(self):
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        for what, fd in (("a pipe", w), ("a terminal", slave)):
            with self.subTest(what=what):
                cfg = self.door32_sys(2, 7)
                rc, _, err = run([cfg], clean_env(), on={7: fd})
                self.assertEqual(rc, 0, err)
                self.assertTrue(says(err, "\u25a0 ERROR: DOOR32.SYS handle 7 is %s, not a socket!" % what), err)
        os.close(w)
        os.close(slave)
        self.assertEqual(os.read(r, 100), b"")  # not one telnet byte went down the pipe


class UnwiredPort(Board):
    """The drop file names COM1 and nothing is wired there (or COM2 is, instead)."""

    def test_the_warning_comes_first_and_the_call_runs_at_full_speed(self):
        cfg = self.door_sys()
        log = os.path.join(self.dir, "calls.log")
        for env in ({}, {"KOVARI_COM2": "listen:127.0.0.1:%d" % free_port()}):
            with self.subTest(env=env):
                t = Tmux("%s %s" % (KOVARI, cfg), env=dict(env, KOVARI_LOG=log, KOVARI_SCREENS=SCREENS))
                try:
                    if env:
                        port = int(env["KOVARI_COM2"].rsplit(":", 1)[1])
                        caller = wait_for(lambda: self._connect(port), 10, what="the COM2 port")
                        self.addCleanup(caller.close)
                    t.wait_text("WARNING: the drop file names COM1 but KOVARI_COM1 is not set")
                    with open(log) as f:
                        logged = f.read()
                    self.assertIn("warning: the drop file names COM1 but KOVARI_COM1 is not set", logged)
                    self.assertNotIn("ENTER leaves the manual", t.text())
                    t.type(" ")
                    start = time.time()
                    t.wait_text("ENTER leaves the manual", timeout=20)
                    drawn = time.time() - start
                    t.type("a")
                    start = time.time()
                    wait_for(lambda: "ENTER leaves the manual" not in t.text(), 20, what="the sub-menu")
                    answered = time.time() - start
                    # Before, 9.6 s and 12.5 s: one tick per line sent to the port.
                    self.assertLess(drawn, 2.0)
                    self.assertLess(answered, 2.0)
                    t.send("F9")
                    self.assertEqual(t.exit_code(), 0)
                finally:
                    t.close()
                os.unlink(log)

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            return None


class LocalCallWithoutConsole(Board):
    """A drop file that makes the call local, and no local console: one line, at once."""

    def test_ends_at_once_with_one_line(self):
        cases = [
            ("DOOR.SYS COM0", lambda: self.door_sys(b"COM0:")),
            ("DOOR32.SYS comm type 0", lambda: self.door32_sys(0, 0)),
        ]
        for name, make in cases:
            with self.subTest(name):
                cfg = make()
                caller, door_end = socket.socketpair()
                start = time.time()
                p = subprocess.Popen([KOVARI, cfg], env=clean_env(KOVARI_COM1="stdio"), stdin=door_end,
                                     stdout=door_end, stderr=subprocess.PIPE)
                door_end.close()
                rc = p.wait(timeout=10)
                took = time.time() - start
                err = p.stderr.read().decode()
                p.stderr.close()
                caller.close()
                self.assertEqual(rc, 0)
                self.assertLess(took, 5)  # before: the inactivity limit, 184 s
                self.assertTrue(says(err, LOCAL_CALL), err)

    def test_with_a_console_the_local_call_goes_on(self):
        cfg = self.door_sys(b"COM0:")
        t = Tmux("%s %s" % (KOVARI, cfg), env={"KOVARI_SCREENS": SCREENS})
        try:
            t.wait_text("ENTER leaves the manual")
            t.send("Enter")
            self.assertEqual(t.exit_code(), 0)
        finally:
            t.close()


class UnknownVariables(Board):
    def test_one_warning_each(self):
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        cfg = self.door32_sys(2, 7)
        log = os.path.join(self.dir, "calls.log")
        # The project's own tools' settings reach the door too: they are no typing slip.
        env = clean_env(KOVARI_LOG=log, KOVARI_COM5="stdio", KOVARI_COM9="fd:3", KOVARI_SCREEN="/srv",
                        KOVARI_DRIVE_N=self.dir, KOVARI_NODE="4", KOVARI_BIN=KOVARI,
                        KOVARI_EMULATOR="qemu-aarch64")
        p = subprocess.Popen([KOVARI, cfg], env=env, stderr=subprocess.PIPE, **placed({7: door_end.fileno()}))
        door_end.close()
        self.assertIn(TOP_PROMPT, read_until(caller, TOP_PROMPT))
        caller.sendall(b"\r")
        self.assertEqual(p.wait(timeout=15), 0)
        p.stderr.close()
        with open(log) as f:
            warnings = [l.split(": warning: ", 1)[1] for l in f.read().splitlines() if ": warning: " in l]
        self.assertEqual(sorted(warnings), [
            "KOVARI_COM5 is set, but the door has COM1 to COM4 only: it is not wired",
            "KOVARI_COM9 is set, but the door has COM1 to COM4 only: it is not wired",
            "KOVARI_SCREEN is no variable the door knows: it is ignored (kovari --help lists them)",
        ])


class ScreensFolderFirst(Board):
    """A screens folder that is not one ends the door before a listen: line takes a caller."""

    def test_checked_before_the_line_is_opened(self):
        cfg = self.door_sys()
        afile = os.path.join(self.dir, "afile")
        open(afile, "w").close()
        loop = os.path.join(self.dir, "loop")
        os.symlink(loop, loop)
        cases = [
            (os.path.join(self.dir, "missing"), "No such file or directory"),
            (afile, "it is a file"),
            (loop, "Too many levels of symbolic links"),
        ]
        for folder, why in cases:
            with self.subTest(why=why):
                port = free_port()
                env = clean_env(KOVARI_SCREENS=folder, KOVARI_COM1="listen:127.0.0.1:%d" % port)
                rc, _, err = run([cfg], env)
                self.assertEqual(rc, 1)
                self.assertEqual(err.splitlines(),
                                 ["kovari: KOVARI_SCREENS: %s is not a folder (%s)" % (folder, why)])
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()


class CommandLine(unittest.TestCase):
    USAGE = ("Usage: kovari CONFIG-FILE [/L | IRQ] | --check CONFIG-FILE [/L | IRQ] | "
             "--check-screens DIR | --attach PATH | --nodes DIR | --help | --version")

    def test_mistakes_get_a_usage_line_and_exit_2(self):
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["--bogus", "x.cfg"], "unknown option --bogus"),
            (["--check-screens"], "--check-screens takes a folder"),
            (["--check-screens", "a", "b"], "--check-screens takes a folder, and only one"),
            (["--attach"], "--attach takes a socket path"),
            (["--nodes"], "--nodes takes a folder"),
            (["--nodes", "a", "b"], "--nodes takes a folder, and only one"),
            (["--version", "x"], "--version takes nothing after it"),
            (["--check"], "--check takes a configuration file"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                rc, out, err = run(args, clean_env())
                self.assertEqual(rc, 2)
                self.assertEqual(out, "")
                self.assertEqual(err.splitlines(), ["kovari: " + problem, self.USAGE])

    def test_a_bare_start_keeps_its_message_and_says_where_help_is(self):
        rc, _, err = run([], clean_env())
        self.assertEqual(rc, 0)
        lines = err.splitlines()
        self.assertTrue(says(err, "\u25a0 ERROR: Config file name not specified on command line!"), err)
        self.assertEqual(lines[-1], "kovari --help shows the command line.")

    def test_help_names_check(self):
        rc, out, _ = run(["--help"], clean_env())
        self.assertEqual(rc, 0)
        self.assertIn("kovari --check CONFIG-FILE [/L | IRQ]", out)


class Check(Board):
    """kovari --check reads what the door reads and opens nothing."""

    def rows(self, out):
        rows = {}
        for line in out.splitlines()[:-1]:
            rows.setdefault(line[:14].strip(), []).append(line[15:])
        return rows

    def test_a_call_that_would_start(self):
        cfg = self.door_sys()
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        rc, out, err = run(["--check", cfg], clean_env(KOVARI_COM1="fd:3"), on={3: door_end.fileno()})
        door_end.close()
        self.assertEqual((rc, err), (0, ""), out)
        rows = self.rows(out)
        self.assertEqual(rows["Kind"], ["GAP (DOOR.SYS)"])
        self.assertEqual(rows["Drop file"], ["%s\\DOOR.SYS = %s/DOOR.SYS" % (self.dir, self.dir)])
        self.assertEqual(rows["Caller"], ["Harold Whitcombe"])
        self.assertEqual(rows["Alias"], ["Harry W"])
        self.assertEqual(rows["Level"], ["50"])
        self.assertEqual(rows["Minutes"], ["44"])
        self.assertEqual(rows["Speed"], ["38400 bps"])
        self.assertEqual(rows["Port"], ["COM1, IRQ 4"])
        self.assertEqual(rows["Line"], ["KOVARI_COM1=fd:3: file descriptor 3, a socket, with telnet: usable"])
        self.assertEqual(rows["Screens"], [SCREENS + ": every screen file passes kovari --check-screens"])
        self.assertEqual(out.splitlines()[-1], "The call would start.")
        # Nothing went down the line: no telnet offers, no screen.
        caller.settimeout(5)
        self.assertEqual(caller.recv(100), b"")

    def test_calls_that_would_not_start_say_why(self):
        port = free_port()
        cases = [
            # configuration, environment, the last line's reason
            (lambda: self.door_sys(), {"KOVARI_COM1": "fd:3"},
             'KOVARI_COM1: line "fd:3": file descriptor 3 was not open when the door started: '
             "the BBS did not hand it over"),
            (lambda: self.door_sys(), {"KOVARI_COM1": "tty:/nonexistent/tty"},
             'KOVARI_COM1: line "tty:/nonexistent/tty": cannot open /nonexistent/tty: No such file or directory'),
            (lambda: self.door_sys(b"COM0:"), {},
             LOCAL_CALL),
            (lambda: self.door32_sys(2, 9), {}, "\u25a0 ERROR: DOOR32.SYS handle 9 is not an open descriptor!"),
            (lambda: os.path.join(self.dir, "none.cfg"), {},
             "\u25a0 ERROR: Unable to open file '%s'!" % os.path.join(self.dir, "none.cfg")),
            (lambda: self.door_sys(), {"KOVARI_SCREENS": "/nonexistent",
                                       "KOVARI_COM1": "listen:127.0.0.1:%d" % port},
             "KOVARI_SCREENS: /nonexistent is not a folder (No such file or directory)"),
        ]
        for make, env, why in cases:
            with self.subTest(why=why):
                rc, out, _ = run(["--check", make()], clean_env(**env))
                self.assertEqual(rc, 1, out)
                self.assertEqual(out.splitlines()[-1], "The call would not start: " + why)
        with self.assertRaises(ConnectionRefusedError):  # the listen: line was never opened
            socket.create_connection(("127.0.0.1", port), timeout=1).close()

    def test_a_local_logon_needs_a_console(self):
        rc, out, _ = run(["--check", os.path.join(EXAMPLES, "local.cfg"), "/L"], clean_env())
        self.assertEqual(rc, 1)
        self.assertIn("Kind           local logon (/L): no drop file is read", out.splitlines())
        self.assertEqual(out.splitlines()[-1],
                         "The call would not start: \u25a0 ERROR: Local logon needs the local console!")

    def test_warnings_of_a_call_that_starts(self):
        cfg = self.door_sys()
        rc, out, _ = run(["--check", cfg], clean_env(KOVARI_COM2="stdio", KOVARI_COM6="stdio"))
        self.assertEqual(rc, 0, out)
        warnings = self.rows(out)["Warning"]
        self.assertIn("the drop file names COM1 but KOVARI_COM1 is not set: the caller sees nothing", warnings)
        self.assertIn("KOVARI_COM6 is set, but the door has COM1 to COM4 only: it is not wired", warnings)


class EarlySignals(Board):
    """A signal in the first moments after exec, before the machine exists, ends the door."""

    def test_every_door_ends(self):
        cfg = self.door_sys()
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig.name):
                procs, peers = signal_doors(cfg, 60, sig, 2.0)
                try:
                    self.assertEqual(still_running_after(procs, 3), [], "still running 3 s after " + sig.name)
                finally:
                    end_all(procs, peers)


if __name__ == "__main__":
    unittest.main()
