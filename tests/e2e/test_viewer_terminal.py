"""The viewer (kovari --attach) leaves the sysop's terminal as it found it when a
signal ends it: every signal whose default ends the process, at the menu and while
the sysop's shell runs in it, on 80x24 and 80x25 terminals. The terminal's modes
(stty -g) after the viewer are compared with those before it.

Prints the table of cases."""
import os
import shlex
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import KOVARI, TelnetCaller, Tmux, child_named, free_port, wait_for  # noqa: E402
from test_attach import HeadlessDoor  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SIGNALS = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM,
           signal.SIGPROF, signal.SIGTRAP, signal.SIGSYS, signal.SIGPWR, signal.SIGIO,
           signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]
TABLE = []


class ViewerEndedBySignal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-viewer-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sock = os.path.join(self.dir, "node.sock")
        port = free_port()
        self.door = HeadlessDoor(self.sock, port)
        self.addCleanup(self.door.close)
        self.caller = TelnetCaller(port)
        self.addCleanup(self.caller.close)
        self.caller.settle()

    def no_shell(self):
        wait_for(lambda: child_named(self.door.p.pid, "sh") is None, 10, what="the shell to end")

    def test_every_ending_signal_in_every_state_and_size(self):
        for size in ((80, 24), (80, 25)):
            for state in ("menu", "shell"):
                for sig in SIGNALS:
                    with self.subTest(size="%dx%d" % size, state=state, signal=sig.name):
                        self.no_shell()
                        command = "sh -c %s" % shlex.quote("ulimit -c 0; exec %s --attach %s" % (KOVARI, self.sock))
                        v = Tmux(command, size=size)
                        try:
                            v.wait_text("Time Left :")
                            if state == "shell":
                                v.send("M-d")
                                v.wait_text("Type EXIT to return to the door")
                                wait_for(lambda: child_named(self.door.p.pid, "sh"), 5, what="the shell")
                                time.sleep(0.2)
                            viewer = v.child(timeout=5)
                            os.kill(viewer, sig)
                            code = v.exit_code()
                            restored = v.modes_restored()
                            TABLE.append(("%dx%d" % size, state, sig.name, code, restored))
                            self.assertEqual(code, 128 + sig)
                            self.assertTrue(restored, "the sysop's terminal modes")
                        finally:
                            v.close()
        self.assertIsNone(self.door.p.poll(), "the door goes on without its viewers")


def tearDownModule():
    if TABLE:
        print("\n%-6s %-6s %-10s %-5s %s" % ("size", "state", "signal", "exit", "stty -g the same"))
        for size, state, name, code, restored in TABLE:
            print("%-6s %-6s %-10s %-5d %s" % (size, state, name, code, "yes" if restored else "NO"))


if __name__ == "__main__":
    unittest.main()
