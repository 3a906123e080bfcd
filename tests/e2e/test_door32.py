"""DOOR32.SYS boards as they run the door: the caller's socket handed over as a
descriptor named in the drop file (Talisman's own file), the call log, the
screens folder given by KOVARI_SCREENS, and a handle that is not open."""
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import KOVARI, SCREENS, TOP, read_until  # noqa: E402

TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
TALISMAN = os.path.join(TOP, "tests", "data", "dropfiles", "door32.sys.talisman-0.37")
HANDLE = 8  # what that file names




class Door32(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-door32-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "node1"))
        shutil.copy(TALISMAN, os.path.join(self.dir, "node1", "DOOR32.SYS"))
        self.cfg = os.path.join(self.dir, "node1.cfg")
        with open(self.cfg, "w") as f:
            f.write("DOOR32\n%s/node1\n" % self.dir)

    def start(self, env, handed=None):
        """The door as the BBS starts it: elsewhere than the screens, the socket (if
        any) on the descriptor the drop file names."""
        full = dict(os.environ, KOVARI_CONSOLE="none", KOVARI_SCREENS=SCREENS, **env)
        for k in [k for k in full if k.startswith("KOVARI_COM")]:
            del full[k]
        fds = ()
        if handed is not None:
            os.dup2(handed.fileno(), HANDLE)
            fds = (HANDLE,)
        try:
            return subprocess.Popen([KOVARI, self.cfg], cwd=self.dir, env=full, pass_fds=fds,
                                    stderr=subprocess.PIPE)
        finally:
            if handed is not None:
                os.close(HANDLE)
                handed.close()

    def test_the_socket_named_by_the_handle_is_the_callers_line(self):
        log = os.path.join(self.dir, "logs", "calls.log")
        os.mkdir(os.path.dirname(log))
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        proc = self.start({"KOVARI_LOG": log}, handed=door_end)
        seen = read_until(caller, TOP_PROMPT)
        self.assertIn(TOP_PROMPT, seen)
        self.assertIn(b"\xff\xfb", seen)  # telnet offers: the socket is a telnet line
        self.assertIn(b"Silver Birch", seen)  # KOVARI.ANS, from KOVARI_SCREENS
        caller.sendall(b"\r")
        self.assertEqual(proc.wait(timeout=15), 0)
        err = proc.stderr.read().decode()
        proc.stderr.close()

        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o640)
        with open(log) as f:
            lines = f.read().splitlines()
        facts = 'node 0 caller "Mason Green" line COM1 38400: '
        events = [l.split(" ", 1)[1] for l in lines]
        self.assertEqual([e for e in events if "warning" not in e],
                         [facts + "start", facts + "end: the caller left the door, exit code 0"])
        for l in lines:
            self.assertRegex(l, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d node ")
        # Without a local console the same lines reach standard error.
        self.assertEqual([l.split(" ", 1)[1] for l in err.splitlines()], events)

        # A second call appends.
        caller2, door_end2 = socket.socketpair()
        self.addCleanup(caller2.close)
        proc = self.start({"KOVARI_LOG": log}, handed=door_end2)
        read_until(caller2, TOP_PROMPT)
        caller2.sendall(b"\r")
        self.assertEqual(proc.wait(timeout=15), 0)
        proc.stderr.close()
        with open(log) as f:
            self.assertEqual(len(f.read().splitlines()), 2 * len(lines))

    def test_a_caller_who_hangs_up_frees_the_node(self):
        caller, door_end = socket.socketpair()
        proc = self.start({}, handed=door_end)
        self.assertIn(TOP_PROMPT, read_until(caller, TOP_PROMPT))
        caller.close()
        self.assertEqual(proc.wait(timeout=5), 0)
        err = proc.stderr.read().decode()
        proc.stderr.close()
        self.assertIn("end: carrier lost, exit code 0", err)

    def test_a_handle_that_is_not_open_ends_with_one_line(self):
        proc = self.start({})
        self.assertEqual(proc.wait(timeout=15), 0)
        err = proc.stderr.read().decode()
        proc.stderr.close()
        # KOVARI_CONSOLE=none: standard error is the log, and the message is its end line.
        self.assertEqual(err.count("DOOR32.SYS handle 8 is not an open descriptor!"), 1, err)
        self.assertIn(": end: ERROR: DOOR32.SYS handle 8 is not an open descriptor!, exit code 0", err)

    def test_an_unwritable_log_warns_once_and_the_call_goes_on(self):
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        proc = self.start({"KOVARI_LOG": os.path.join(self.dir, "no", "such", "calls.log")},
                          handed=door_end)
        self.assertIn(TOP_PROMPT, read_until(caller, TOP_PROMPT))
        caller.sendall(b"\r")
        self.assertEqual(proc.wait(timeout=15), 0)
        err = proc.stderr.read().decode()
        proc.stderr.close()
        warnings = [l for l in err.splitlines() if "KOVARI_LOG" in l]
        self.assertEqual(len(warnings), 1, err)
        self.assertIn("cannot open", warnings[0])


if __name__ == "__main__":
    unittest.main()
