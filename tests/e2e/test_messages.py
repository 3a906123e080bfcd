"""What the sysop is told, run as a board runs the door: start-up messages whole and
once, where they go (standard error, the log, never the caller's line), the host file
behind a DOS path, the call log's file and its end line, and the drop files of WWIV 5,
ENiGMA and others as those boards really write them."""
import os
import pty
import pwd
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import KOVARI, SCREENS, Tmux, wait_for  # noqa: E402

TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
SQUARE = "\u25a0"
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d ")


def door_sys(com="COM1:", speed="38400", eol="\r\n", node="1"):
    lines = [com, speed, "8", node, "Y", "Y", "Y", "Y", "C:\\", "Ada Byron", "London",
             "555", "555", "x", "30", "1", "01/01/99", "3000", "50", "GR"] + [""] * 18
    return eol.join(lines) + eol


class Board:
    """A folder of its own: a configuration, a drop-file folder, the log's place."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="kovari-msg-")
        os.chmod(self.dir, 0o755)
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.log = os.path.join(self.dir, "calls.log")

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, rel, data, mode=None):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        if mode is not None:
            os.chmod(p, mode)
        return p

    def config(self, kind, folder, eol="\r\n"):
        return self.write("door.cfg", eol.join([kind, folder, "Test Board", "Sysop", "0"]) + eol)

    def log_lines(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def door_env(**env):
    full = {k: v for k, v in os.environ.items() if not k.startswith("KOVARI_")}
    full.update(KOVARI_SCREENS=SCREENS, LANG="C.UTF-8")
    full.update(env)
    return full


def run_door(args, env, cwd, user=None, timeout=20):
    """The door with nothing on its standard input (no console): exit code, standard error."""
    cmd = [KOVARI] + args
    if user is not None:
        # A copy the other user may run whatever the folders above the build allow.
        cmd[0] = os.path.join(cwd, "kovari")
        shutil.copy(KOVARI, cmd[0])
        pw = pwd.getpwnam(user)
        cmd = ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups"] + cmd
    p = subprocess.run(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout)
    return p.returncode, p.stderr.decode("utf-8", "replace")


class StdioCall:
    """A call on KOVARI_COM1=stdio over pipes: the caller reads what the door sends."""

    def __init__(self, test, board, env):
        self.proc = subprocess.Popen([KOVARI, board.path("door.cfg")], cwd=board.dir,
                                     env=door_env(KOVARI_COM1="stdio", KOVARI_CONSOLE="none", **env),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        test.addCleanup(self.close)
        self.out = b""
        self.err = b""
        threading.Thread(target=self._drain_err, daemon=True).start()

    def _drain_err(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            self.err += chunk

    def read_until(self, needle, timeout=10):
        end = time.time() + timeout
        fd = self.proc.stdout.fileno()
        while needle not in self.out and time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.1)
            if r:
                data = os.read(fd, 65536)
                if not data:
                    break
                self.out += data
        return needle in self.out

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def wait(self, timeout=10):
        code = self.proc.wait(timeout=timeout)
        time.sleep(0.1)
        return code

    def stderr(self):
        return self.err.decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except OSError:
                pass


class StartupMessages(unittest.TestCase):
    def test_where_each_message_goes_and_what_it_names(self):
        """Each case fails the start-up without a local screen, as a board's node does,
        and names what the sysop sees on standard error and in the log."""
        nobody = pwd.getpwnam("nobody")
        long_folder = "n" * 90
        cases = [
            # (why, config folder, env, setup, user, on stderr, not on stderr, in the log)
            ("a long path stays on one line", "{DIR}/" + long_folder, {}, None, None,
             [SQUARE + " ERROR: {UDIR}/" + long_folder.upper() + "\\DOOR.SYS not found!"], [], []),
            ("KOVARI_CONSOLE=none without a log: once, as the log's end line", "{DIR}/gone",
             {"KOVARI_CONSOLE": "none"}, None, None,
             [": end: ERROR: {UDIR}/GONE\\DOOR.SYS not found!, exit code 0"],
             [SQUARE + " ERROR"], []),
            ("KOVARI_CONSOLE=none with a log: once there too", "{DIR}/gone",
             {"KOVARI_CONSOLE": "none", "KOVARI_LOG": "{DIR}/calls.log"}, None, None,
             [": end: ERROR: {UDIR}/GONE\\DOOR.SYS not found!, exit code 0"], [SQUARE + " ERROR"],
             [": end: ERROR: {UDIR}/GONE\\DOOR.SYS not found!, exit code 0"]),
            ("an unmapped drive", "D:\\BBS\\NODE1", {"KOVARI_LOG": "{DIR}/calls.log"}, None, None,
             [SQUARE + " ERROR: D:\\BBS\\NODE1\\DOOR.SYS not found!",
              ": warning: drive D: has no host folder: set KOVARI_DRIVE_D to the folder it stands "
              "for; the drop file's folder D:\\BBS\\NODE1\\ is on it"], [],
             [": warning: drive D: has no host folder", ": end: ERROR: D:\\BBS\\NODE1\\DOOR.SYS"]),
            ("a drive whose folder does not exist", "D:\\BBS\\NODE1", {"KOVARI_DRIVE_D": "{DIR}/gone"},
             None, None,
             [SQUARE + " ERROR: D:\\BBS\\NODE1\\DOOR.SYS not found!",
              ": warning: drive D: is the host's {DIR}/gone (KOVARI_DRIVE_D), but it does not exist",
              ": warning: D:\\BBS\\NODE1\\DOOR.SYS is the host's {DIR}/gone/BBS/NODE1/door.sys: "
              "no folder {DIR}/gone"], [], []),
            ("the host file of a mapped drive", "D:\\BBS\\NODE1", {"KOVARI_DRIVE_D": "{DIR}"},
             lambda b: os.makedirs(b.path("bbs", "node1")), None,
             [SQUARE + " ERROR: D:\\BBS\\NODE1\\DOOR.SYS not found!",
              ": warning: D:\\BBS\\NODE1\\DOOR.SYS is the host's {DIR}/bbs/node1/door.sys: "
              "no such file"], [], []),
            ("another user's drop file", "D:\\NODE1", {"KOVARI_DRIVE_D": "{DIR}"},
             lambda b: b.write("node1/DOOR.SYS", door_sys(), 0o600), "nobody",
             [SQUARE + " ERROR: D:\\NODE1\\DOOR.SYS not found!",
              ": warning: D:\\NODE1\\DOOR.SYS is the host's {DIR}/node1/DOOR.SYS: permission "
              "denied to user nobody (uid %d)" % nobody.pw_uid], [], []),
            ("KOVARI_NODE names the node of a failed start", "{DIR}/gone",
             {"KOVARI_NODE": "7", "KOVARI_LOG": "{DIR}/calls.log"}, None, None, [], [],
             ["node 7 caller \"\" line local: end: ERROR"]),
        ]
        for why, folder, env, setup, user, said, unsaid, logged in cases:
            with self.subTest(why):
                if user is not None and os.geteuid() != 0:
                    self.skipTest("taking another user's part needs root")
                b = Board(self)
                fill = lambda s: s.replace("{DIR}", b.dir).replace("{UDIR}", b.dir.upper())  # noqa
                b.config("GAP", fill(folder))
                if setup:
                    setup(b)
                code, err = run_door([b.path("door.cfg")], door_env(**{k: fill(v) for k, v in env.items()}),
                                     b.dir, user)
                self.assertEqual(code, 0, err)
                lines = err.splitlines()
                for s in said:
                    s = fill(s)
                    hits = [l for l in lines if l.startswith(s) or (s.startswith(":") and s in l)]
                    self.assertEqual(len(hits), 1, "%r once on standard error:\n%s" % (s, err))
                for s in unsaid:
                    self.assertNotIn(fill(s), err)
                # Whatever names the drop file names it once: never a message and its echo.
                self.assertLessEqual(err.count("DOOR.SYS not found!"), 1, err)
                log = b.log_lines()
                for s in logged:
                    self.assertTrue(any(fill(s) in l and STAMP.match(l) for l in log),
                                    "%r in the log:\n%s" % (s, "\n".join(log)))
                if "KOVARI_LOG" in env:
                    self.assertTrue(log and all(l.split(" ", 2)[1] == "node" for l in log))

    def test_the_callers_line_as_standard_error_hears_no_start_up_error(self):
        """inetd hands the caller's socket over as 0, 1 and 2, a stdio board its pty: a
        start-up error and a refused log go to the log only."""
        cases = [("inetd's socket", "fd:0", "socket", False),
                 ("inetd's socket and a log that is refused", "fd:0", "socket", True),
                 ("a stdio board's pty", "stdio", "pty", False)]
        for why, line, kind, log_is_link in cases:
            with self.subTest(why):
                b = Board(self)
                log = b.log
                if log_is_link:
                    b.write("elsewhere", "")
                    log = b.path("link.log")
                    os.symlink(b.path("elsewhere"), log)
                if kind == "socket":
                    caller, door_end = socket.socketpair()
                    self.addCleanup(caller.close)
                    door_fd, caller_fd = door_end.fileno(), caller.fileno()
                else:
                    caller_fd, door_fd = pty.openpty()
                    self.addCleanup(os.close, caller_fd)
                env = door_env(KOVARI_COM1=line, KOVARI_LOG=log)
                if kind == "socket":
                    env["KOVARI_CONSOLE"] = "none"
                p = subprocess.Popen([KOVARI, b.path("missing.cfg")], cwd=b.dir, env=env,
                                     stdin=door_fd, stdout=door_fd, stderr=door_fd)
                if kind == "socket":
                    door_end.close()
                else:
                    os.close(door_fd)
                self.assertEqual(p.wait(timeout=10), 0)
                heard = b""
                while select.select([caller_fd], [], [], 0.3)[0]:
                    try:
                        data = os.read(caller_fd, 65536)
                    except OSError:  # the pty's far end is gone
                        break
                    if not data:
                        break
                    heard += data
                self.assertNotIn(b"ERROR", heard)
                self.assertNotIn(b"kovari", heard)
                self.assertNotIn(b"missing.cfg", heard)
                if not log_is_link:
                    self.assertTrue(any("end: ERROR: Unable to open file '%s'!" % b.path("missing.cfg") in l
                                        for l in b.log_lines()), b.log_lines())

    def test_lf_line_ends_are_no_warning(self):
        """A configuration and a drop file written with LF: the call runs, nothing to say."""
        b = Board(self)
        b.config("GAP", b.path("node"), eol="\n")
        b.write("node/DOOR.SYS", door_sys(eol="\n"))
        call = StdioCall(self, b, {"KOVARI_LOG": b.log})
        self.assertTrue(call.read_until(TOP_PROMPT), call.out[-300:])
        call.send(b"\r")
        self.assertEqual(call.wait(), 0)
        self.assertNotIn("LF", call.stderr())
        log = b.log_lines()
        self.assertEqual(len(log), 2, log)
        self.assertIn(": start", log[0])
        self.assertIn(": end: the caller left the door, exit code 0", log[1])


class CallLogFile(unittest.TestCase):
    def test_a_log_that_is_no_plain_file_is_refused_and_the_call_goes_on(self):
        cases = [
            ("a link to another file", "link", "is a symbolic link, which the door does not follow"),
            ("a FIFO nobody reads", "fifo", "is a FIFO, not a regular file"),
            ("a FIFO somebody reads", "fifo+reader", "is a FIFO, not a regular file"),
        ]
        for why, kind, said in cases:
            with self.subTest(why):
                b = Board(self)
                b.config("GAP", b.path("node"))
                b.write("node/DOOR.SYS", door_sys())
                target = b.write("target", "the target's own text\n")
                reader = None
                if kind == "link":
                    os.symlink(target, b.log)
                else:
                    os.mkfifo(b.log)
                    if kind == "fifo+reader":
                        reader = os.open(b.log, os.O_RDONLY | os.O_NONBLOCK)
                        self.addCleanup(os.close, reader)
                start = time.time()
                call = StdioCall(self, b, {"KOVARI_LOG": b.log})
                self.assertTrue(call.read_until(TOP_PROMPT), call.out[-300:])
                took = time.time() - start
                call.send(b"\r")
                self.assertEqual(call.wait(), 0)
                err = call.stderr()
                self.assertEqual(err.count("kovari: warning: KOVARI_LOG:"), 1, err)
                self.assertIn(b.log + " " + said + "; the call is not logged", err)
                self.assertLess(took, 5, "the top menu took %.1f s" % took)
                with open(target) as f:
                    self.assertEqual(f.read(), "the target's own text\n")
                if reader is not None:
                    try:
                        self.assertEqual(os.read(reader, 4096), b"")
                    except BlockingIOError:
                        pass

    def test_a_signal_the_door_does_not_handle_still_ends_the_log(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM):
            with self.subTest(sig.name):
                b = Board(self)
                b.config("GAP", b.path("node"))
                b.write("node/DOOR.SYS", door_sys())
                call = StdioCall(self, b, {"KOVARI_LOG": b.log, "KOVARI_NODE": "3"})
                self.assertTrue(call.read_until(TOP_PROMPT))
                call.proc.send_signal(sig)
                self.assertEqual(call.wait(), -sig)
                log = b.log_lines()
                self.assertEqual(len(log), 2, log)
                self.assertIn('node 3 caller "Ada Byron" line COM1 38400: start', log[0])
                self.assertTrue(STAMP.match(log[1]), log[1])
                self.assertTrue(log[1].endswith('node 3 caller "Ada Byron" line COM1 38400: end: killed by '
                                                'signal %d (%s), no exit code' % (sig, sig.name)), log[1])


def chain_txt_wwiv5(seconds, speed="KB"):
    """CHAIN.TXT as WWIV 5 writes it on Linux for a logon at its console, field by field
    in its own formats: LF line ends, but line 20 (its WriteLine) ends CR LF."""
    lines = ["1", "SYSOP", "Sysop Jones", "", "33", "M", "%10.2f" % 0, "01/01/27", "80", "25", "255",
             "1", "1", "1", "0", "%8d.00" % seconds, "/bbs/gfiles", "/bbs/data", "/bbs/e/1/temp/sysop.log"]
    after = ["0", "Test Board", "Sysop", "55230", "12", "0", "0", "0", "0", "8N1", "0", "0", "N", "N", "N",
             "0", "0"]
    return "\n".join(lines) + "\n" + speed + "\r\n" + "\n".join(after) + "\n"


class DropFilesAsBoardsWriteThem(unittest.TestCase):
    def test_wwiv5_console_logon_is_a_local_call_with_all_its_seconds(self):
        # The status row shows at most 999 minutes; a day's 1440 is held in full all the same.
        for seconds, minutes in ((32768, 546), (40000, 666), (86400, 999)):
            with self.subTest(seconds=seconds):
                b = Board(self)
                b.config("WWIV", b.path("temp"), eol="\n")
                b.write("temp/chain.txt", chain_txt_wwiv5(seconds))
                t = Tmux("%s %s" % (KOVARI, b.path("door.cfg")), env={"KOVARI_SCREENS": SCREENS})
                self.addCleanup(t.close)
                t.wait_text(TOP_PROMPT.decode())
                rows = t.screen()
                self.assertIn("Sysop Jones", rows[23])
                self.assertIn("(LOCAL)", rows[24])
                self.assertRegex(rows[24], r"Time Left :\s*%d\b" % minutes)
                self.assertNotIn("expired", t.text())
                t.send("Enter")
                self.assertEqual(t.exit_code(), 0)

    def test_dorinfo_graphics_two_is_ansi(self):
        """ENiGMA writes 2 for its ANSI callers: such a caller gets what 1 gets. The file
        as ENiGMA writes it, line 10 aside."""
        sent = {}
        for graphics in ("0", "1", "2"):
            b = Board(self)
            b.config("RBBS", b.path("node"))
            b.write("node/DORINFO1.DEF", "\r\n".join(["Test Board", "sysop", "sysop", "COM1", "57600", "0",
                                                      "ada", "ada", "London", graphics, "30", "546",
                                                      "-1"]) + "\r\n")
            call = StdioCall(self, b, {})
            self.assertTrue(call.read_until(TOP_PROMPT))
            call.send(b"\r")
            self.assertEqual(call.wait(), 0)
            sent[graphics] = call.out.count(b"\x1b[")
        self.assertEqual(sent["2"], sent["1"])
        self.assertLess(sent["0"], sent["1"])

    def test_door32_handle_minus_one_says_to_wire_the_line(self):
        b = Board(self)
        b.config("DOOR32", b.path("node"))
        # As ENiGMA writes it: a telnet call with no handle.
        b.write("node/DOOR32.SYS", "\r\n".join(["2", "-1", "115200", "Test Board", "1", "Ada Byron", "ada",
                                                "30", "546", "1", "2"]) + "\r\n")
        code, err = run_door([b.path("door.cfg")], door_env(KOVARI_CONSOLE="none"), b.dir)
        self.assertEqual(code, 0)
        self.assertIn("end: ERROR: DOOR32.SYS handle -1 is not an open descriptor! The BBS passed no line: "
                      "wire it with KOVARI_COM1 (stdio, connect:PORT or fd:N)., exit code 0", err)
        code, err = run_door([b.path("door.cfg")], door_env(), b.dir)
        self.assertEqual(err.splitlines()[-2:],
                         [SQUARE + " ERROR: DOOR32.SYS handle -1 is not an open descriptor!",
                          "  The BBS passed no line: wire it with KOVARI_COM1 (stdio, connect:PORT or fd:N)."])
        # Wired by the sysop, the call runs.
        call = StdioCall(self, b, {})
        self.assertTrue(call.read_until(TOP_PROMPT))
        call.send(b"\r")
        self.assertEqual(call.wait(), 0)


class CheckScreens(unittest.TestCase):
    def test_a_screen_saved_with_lf_line_ends_is_named_so(self):
        b = Board(self)
        folder = b.path("screens")
        shutil.copytree(SCREENS, folder)
        with open(os.path.join(folder, "mainb.ans"), "rb") as f:
            art = f.read()
        with open(os.path.join(folder, "mainb.ans"), "wb") as f:
            f.write(art.replace(b"\r\n", b"\n"))
        p = subprocess.run([KOVARI, "--check-screens", folder], capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        block = p.stdout[p.stdout.index("mainb.ans"):].splitlines()
        self.assertEqual(block[1], "    LF line ends: save it with CR LF")
        self.assertFalse(block[2].startswith("    "), block[:4])
        self.assertNotIn("wider than", p.stdout)
        self.assertIn("1 problem", p.stdout.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
