"""The sysop's console terminal going away: the door in a tmux pane that is killed
while a caller is on a line (the call goes on) or while the call is local (it ends
with 0). A small BBS in the pane starts the door, as a board does, and records how it
ended; it ignores SIGHUP so that it outlives the pane."""
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, TelnetCaller, free_port, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'

# Listens for one telnet caller, starts the door with the socket as fd 3 and the pane
# as its terminal, writes the door's pid and then its exit code.
BBS = r"""
import os, signal, socket, subprocess, sys
signal.signal(signal.SIGHUP, signal.SIG_IGN)
status, port, args = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
env = dict(os.environ)
fds = ()
if port:
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(1)
    conn, _ = srv.accept()
    os.dup2(conn.fileno(), 3)
    os.set_inheritable(3, True)
    env["KOVARI_COM1"] = "fd:3"
    fds = (3,)
p = subprocess.Popen(args, env=env, pass_fds=fds, restore_signals=False)
with open(status + ".pid", "w") as f:
    f.write(str(p.pid))
rc = p.wait()
with open(status, "w") as f:
    f.write(str(rc))
"""


class Pane:
    def __init__(self, args, port=0):
        self.name = "kovari-gone-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        self.status = tempfile.mktemp(prefix="kovari-gone-")
        env = "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8"
        cmd = "cd %s && env %s /usr/bin/python3 -c %s %s %d %s" % (
            shlex.quote(SCREENS), env, shlex.quote(BBS), self.status, port,
            " ".join(shlex.quote(a) for a in args))
        self.tmux("new-session", "-d", "-s", self.name, "-x", "80", "-y", "25", cmd)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.name] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", self.name)

    def wait_text(self, needle, timeout=10):
        wait_for(lambda: needle in self.text(), timeout, what=repr(needle) + " in the pane")

    def kill(self):
        self.tmux("kill-pane", "-t", self.name)

    def pid(self):
        return int(wait_for(lambda: self._read(".pid"), 10, what="the door's pid"))

    def _read(self, suffix=""):
        try:
            with open(self.status + suffix) as f:
                return f.read().strip() or None
        except FileNotFoundError:
            return None

    def exit_code(self, timeout=10):
        return int(wait_for(lambda: self._read(), timeout, what="the door to end"))

    def ended(self):
        return self._read() is not None

    def close(self):
        subprocess.run(["tmux", "-L", self.name, "kill-server"], capture_output=True)
        pid = self._read(".pid")
        if pid and not self.ended():
            try:
                os.kill(int(pid), 9)
            except ProcessLookupError:
                pass
        for suffix in ("", ".pid"):
            try:
                os.unlink(self.status + suffix)
            except FileNotFoundError:
                pass


def wakeups(pid):
    """Context switches of the process so far: each wake-up from a wait is one."""
    n = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                n += int(line.split()[1])
    return n


class ConsoleTerminalGoesAway(unittest.TestCase):
    def test_a_caller_on_a_line_goes_on_with_the_door(self):
        port = free_port()
        pane = Pane([KOVARI, os.path.join(EXAMPLES, "gap.cfg")], port)
        self.addCleanup(pane.close)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        self.assertIn(TOP_PROMPT, caller.text())
        pane.wait_text("Time Left :")
        pid = pane.pid()

        pane.kill()
        time.sleep(1.5)
        self.assertFalse(pane.ended(), "the door ended with its console")
        # Nobody at the console: the door waits at the menu as with none, without waking.
        before = wakeups(pid)
        time.sleep(3)
        self.assertLessEqual(wakeups(pid) - before, 12, "the door keeps waking without a console")

        caller.send(b"a")
        caller.until(lambda: SUB_PROMPT in caller.text(), 10,
                     what="the sub-menu at the caller")
        caller.send(b"\r")
        self.assertEqual(pane.exit_code(), 0)

    def test_a_local_call_ends_as_a_hang_up_does(self):
        for where in ("the name prompt", "the top menu"):
            pane = Pane([KOVARI, os.path.join(EXAMPLES, "local.cfg"), "/L"])
            try:
                pane.wait_text("Please enter your name:")
                if where == "the top menu":
                    pane.tmux("send-keys", "-t", pane.name, "-l", "Ada Lovelace")
                    pane.tmux("send-keys", "-t", pane.name, "Enter")
                    pane.wait_text(TOP_PROMPT)
                pane.kill()
                self.assertEqual(pane.exit_code(timeout=5), 0, where)
            finally:
                pane.close()


if __name__ == "__main__":
    unittest.main()
