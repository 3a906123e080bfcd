"""A caller over telnet on loopback, with the sysop's screen under tmux: the caller
sees exactly the text of the local rows 1 to 23, and a hang-up ends the door."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, TelnetCaller, Tmux, assert_same_screen, free_port  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'
MORE = "<S>top, <N>onstop, <ENTER> to continue"


class TelnetCall(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        env = {"KOVARI_COM1": "listen:127.0.0.1:%d,utf8" % self.port}
        self.t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")), env=env)
        self.addCleanup(self.t.close)
        self.caller = TelnetCaller(self.port)
        self.addCleanup(self.caller.close)

    def same_screen(self, where):
        """The caller's 23 rows equal the local rows 1 to 23."""
        assert_same_screen(self, self.caller, lambda: [r.rstrip() for r in self.t.screen()[:23]], where)

    def key(self, k, prompt):
        self.caller.send(k)
        for _ in range(40):
            self.caller.settle(quiet=0.25)
            text = self.caller.text()
            if MORE in text:
                self.same_screen("more-prompt after %r" % k)
                self.caller.send(b"\r")
                continue
            if prompt in text:
                break
        self.same_screen("after %r" % k)

    def test_whole_manual_mirrors_and_enter_is_one_key(self):
        self.caller.settle()
        self.assertIn(TOP_PROMPT, self.caller.text())
        self.same_screen("top menu")
        status = self.t.screen()
        self.assertIn("(38400)", status[24])
        for menu, keys in ((b"a", b"mtbiqwucyaxsrgnf"), (b"b", b"cpnxuldtveomrg"), (b"c", b"cyergmpsqx")):
            self.key(menu, SUB_PROMPT)
            for k in keys:
                self.key(bytes([k]), SUB_PROMPT)
            self.key(b"!", TOP_PROMPT)
        self.key(b"d", TOP_PROMPT)
        # ENTER from a telnet client is CR LF (or CR NUL): one key, which leaves.
        self.caller.send(b"\r\n")
        self.assertEqual(self.t.exit_code(), 0)
        self.assertTrue(self.t.modes_restored())

    def test_hang_up_ends_the_door_at_its_next_wait(self):
        self.caller.settle()
        # The door tests carrier when a wait begins; a sysop key starts the wait
        # afresh, so the hang-up is found then. The line's modem ends the wait itself
        # with its result code, unless it is quiet (test_hangup shows that).
        self.t.close()
        self.t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")),
                      env={"KOVARI_COM1": "listen:127.0.0.1:%d,utf8,quiet" % self.port})
        self.addCleanup(self.t.close)
        self.caller = TelnetCaller(self.port)
        self.addCleanup(self.caller.close)
        self.caller.settle()
        self.caller.close()
        time.sleep(0.5)
        self.t.send("F7")
        self.t.wait_text("Loss of Carrier Detected!  Returning to BBS!")
        self.assertEqual(self.t.exit_code(), 0)


if __name__ == "__main__":
    unittest.main()
