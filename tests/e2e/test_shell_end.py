"""The sysop's shell (Alt-D) ends with whatever ends the door or leaves it: a signal
whose default ends the process, the quit signals, the last viewer of a socket console
going away. A shell that ignores the hang-up is killed after it, and what was started
from the shell (a background job in a process group of its own) ends too: nothing is
left on the sysop's terminal, and the node is free again.

Prints the figures (from the signal or the viewer's leaving to the shell's end)."""
import os
import shutil
import signal
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, TelnetCaller, Tmux, free_port, wait_for  # noqa: E402
from test_attach import HeadlessDoor, Viewer  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
BOUND = 2.0  # seconds until the shell and its job are gone
FIGURES = []

# A shell that ignores the hang-up, with a job of its own started in the background.
DEAF_SHELL = """#!/bin/sh
trap '' HUP
setsid sleep 600 &
echo $! > {dir}/job
echo $$ > {dir}/shell
echo deaf shell ready
while :; do sleep 0.2; done
"""


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ShellEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-shell-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        path = os.path.join(self.dir, "deaf.sh")
        with open(path, "w") as f:
            f.write(DEAF_SHELL.format(dir=self.dir))
        os.chmod(path, 0o755)
        self.deaf = path

    def pid(self, name):
        path = os.path.join(self.dir, name)
        return int(wait_for(lambda: os.path.exists(path) and open(path).read().strip(), 5,
                            what="the pid in " + name))

    def gone_within(self, pids, start):
        end = start + BOUND * 3
        while time.monotonic() < end and any(running(p) for p in pids):
            time.sleep(0.01)
        left = [p for p in pids if running(p)]
        for p in left:
            os.kill(p, signal.SIGKILL)
        self.assertEqual(left, [], "still running")
        return time.monotonic() - start

    # Under qemu-user, tcgetsid() answers garbage (TIOCGSID), so the door misjudges the
    # terminal's session and the sysop's shell can neither read its terminal nor be hung up.
    @unittest.skipIf(os.environ.get("KOVARI_EMULATOR"), "tcgetsid under qemu-user")
    def test_a_signal_during_the_shell_ends_the_shell_and_its_jobs(self):
        """The door on the sysop's terminal (tmux), the shell typed into or one that
        ignores the hang-up; each signal ends the door as it would without a shell."""
        for shell in ("/bin/sh", "deaf"):
            for sig in (signal.SIGUSR1, signal.SIGALRM, signal.SIGTERM):
                with self.subTest(shell=shell, signal=sig.name):
                    for name in ("job", "shell"):
                        if os.path.exists(os.path.join(self.dir, name)):
                            os.unlink(os.path.join(self.dir, name))
                    port = free_port()
                    env = {"KOVARI_COM1": "listen:127.0.0.1:%d" % port,
                           "COMSPEC": self.deaf if shell == "deaf" else shell}
                    t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")), env=env)
                    self.addCleanup(t.close)
                    caller = TelnetCaller(port)
                    self.addCleanup(caller.close)
                    caller.settle()
                    t.wait_text(TOP_PROMPT)
                    door = t.child()
                    t.send("M-d")
                    if shell == "deaf":
                        t.wait_text("deaf shell ready")
                    else:
                        t.wait_text("Type EXIT to return to the door")
                        t.type("sleep 600 & echo $! > %s/job; echo $$ > %s/shell" % (self.dir, self.dir))
                        t.send("Enter")
                    pids = [self.pid("shell"), self.pid("job")]
                    time.sleep(0.2)
                    start = time.monotonic()
                    os.kill(door, sig)
                    took = self.gone_within(pids, start)
                    self.assertEqual(t.exit_code(), 0 if sig == signal.SIGTERM else 128 + sig)
                    self.assertTrue(t.modes_restored())
                    FIGURES.append(("%s, %s" % (shell, sig.name), took))
                    self.assertLess(took, BOUND)

    # Under qemu-user, tcgetsid() answers garbage (TIOCGSID), so the door misjudges the
    # terminal's session and the sysop's shell can neither read its terminal nor be hung up.
    @unittest.skipIf(os.environ.get("KOVARI_EMULATOR"), "tcgetsid under qemu-user")
    def test_a_deaf_shell_is_ended_when_the_last_viewer_leaves(self):
        """A socket console: the sysop leaves the shell by detaching; the shell ignores
        the hang-up and is killed after it, and the door goes back to its caller."""
        sock = os.path.join(self.dir, "node.sock")
        port = free_port()
        door = HeadlessDoor(sock, port, env={"COMSPEC": self.deaf})
        self.addCleanup(door.close)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        wait_for(lambda: os.path.exists(sock) and stat.S_ISSOCK(os.stat(sock).st_mode), 5,
                 what="the console socket")
        v = Viewer(sock)
        self.addCleanup(v.close)
        v.wait_text("Time Left :")
        v.send("M-d")
        v.wait_text("deaf shell ready")
        pids = [self.pid("shell"), self.pid("job")]
        start = time.monotonic()
        v.send("C-]")
        self.assertEqual(v.exit_code(), 0)
        took = self.gone_within(pids, start)
        FIGURES.append(("deaf, last viewer left", took))
        self.assertLess(took, BOUND)
        caller.send(b"a")
        caller.until(lambda: "Return to Main" in caller.text(), 10,
                     what="the door to answer its caller again")
        self.assertIsNone(door.p.poll())


    def test_a_signal_during_a_viewers_shell_ends_it(self):
        """A socket console: the door itself is ended by a signal while the viewer
        shows the shell; the shell and its job go, the viewer's terminal is left as
        it was."""
        sock = os.path.join(self.dir, "node.sock")
        port = free_port()
        door = HeadlessDoor(sock, port, env={"COMSPEC": self.deaf})
        self.addCleanup(door.close)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        v = Viewer(sock)
        self.addCleanup(v.close)
        v.wait_text("Time Left :")
        v.send("M-d")
        v.wait_text("deaf shell ready")
        pids = [self.pid("shell"), self.pid("job")]
        start = time.monotonic()
        door.p.send_signal(signal.SIGUSR1)
        took = self.gone_within(pids, start)
        FIGURES.append(("deaf, viewer's shell, SIGUSR1", took))
        self.assertLess(took, BOUND)
        self.assertEqual(door.p.wait(5), -signal.SIGUSR1)
        self.assertEqual(v.exit_code(), 1)  # the door's console went away
        self.assertTrue(v.modes_restored())


def tearDownModule():
    if FIGURES:
        print("\n%-32s %s" % ("shell, way", "to the shell's end (s)"))
        for way, took in FIGURES:
            print("%-32s %.2f" % (way, took))


if __name__ == "__main__":
    unittest.main()
