"""A caller on a terminal of today that keeps CP437 (pyte, as xterm and xterm.js
behave: ESC[2J leaves the cursor where it is, a form feed is a line feed). With the
line option vt the chat and its repaint, and the shell's repaint, land where the
sysop sees them, for callers with and without ANSI; without it the chat, which
starts with a form feed, comes out sheared."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, Board, TelnetCaller, Tmux, free_port, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
CHAT_DIVIDER = "\u2550" * 32 + "[ Chat Mode ]" + "\u2550" * 35


class Cp437Stream:
    """Feeds a pyte screen the way a CP437 terminal reads the door's bytes."""

    def __init__(self, screen):
        import pyte
        self.stream = pyte.Stream(screen)

    def feed(self, data):
        self.stream.feed(data.decode("cp437"))


class Vt(unittest.TestCase):
    def start(self, option, ansi=True):
        port = free_port()
        env = {"KOVARI_COM1": "listen:127.0.0.1:%d%s" % (port, option), "COMSPEC": "/bin/sh"}
        if ansi:
            self.t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")), env=env)
        else:
            board = Board(self, ansi=False)
            self.t = Tmux("%s %s" % (KOVARI, board.cfg), env=env, cwd=board.dir)
        self.addCleanup(self.t.close)
        self.caller = TelnetCaller(port)
        self.caller.stream = Cp437Stream(self.caller.screen)
        self.addCleanup(self.caller.close)
        self.caller.settle()
        self.assertIn(TOP_PROMPT, self.caller.text())
        self.t.wait_text("Time Left :")

    def local(self):
        return [r.rstrip() for r in self.t.screen()[:23]]

    def agree(self, timeout=5):
        """True once the caller's 23 rows are the local rows 1 to 23."""
        try:
            self.caller.until(lambda: self.caller.rows() == self.local(),
                              timeout, what="the screens to agree")
            return True
        except AssertionError:
            return False

    def chat(self):
        self.t.send("F10")
        self.caller.until(lambda: CHAT_DIVIDER in self.caller.text(), 5,
                          what="the chat at the caller")
        self.t.type("Hello caller")
        self.caller.send(b"hi sysop")
        wait_for(lambda: "Hello caller" in self.t.text(), 5, what="the sysop's text")
        self.caller.settle(0.3)
        split = self.agree(2)
        self.t.send("Escape")
        self.t.wait_text(TOP_PROMPT)
        self.caller.settle(0.3)
        return split, self.agree(2)

    def shell(self):
        self.t.send("M-d")
        self.t.wait_text("Type EXIT to return to the door.....")
        self.t.type("exit")
        self.t.send("Enter")
        self.t.wait_text(TOP_PROMPT)
        self.caller.settle(0.3)
        return self.agree(2)

    def test_chat_and_the_shell_with_and_without_vt(self):
        # The split chat starts with a form feed, for a caller without ANSI too (its
        # terminal answers the probe); the shell's repaint starts at column 1 after its
        # message, so a terminal's own scrolling puts it in place even without vt.
        cases = [
            ("chat", True, ",vt", (True, True)),
            ("chat", True, "", (False, False)),
            ("chat", False, ",vt", (True, True)),
            ("chat", False, "", (False, False)),
            ("shell", True, ",vt", True),
            ("shell", False, ",vt", True),
        ]
        for what, ansi, option, lands in cases:
            with self.subTest(what=what, ansi=ansi, option=option):
                if what == "shell" and os.environ.get("KOVARI_EMULATOR"):
                    self.skipTest("tcgetsid under qemu-user: the shell cannot read its terminal")
                self.start(option, ansi)
                self.assertEqual(self.chat() if what == "chat" else self.shell(), lands)
                self.t.close()

    @unittest.skipIf(os.environ.get("KOVARI_EMULATOR"), "tcgetsid under qemu-user: the shell "
                     "cannot read its terminal")
    def test_utf8_implies_vt(self):
        self.start(",utf8")
        import pyte
        self.caller.stream = pyte.ByteStream(self.caller.screen)
        self.assertEqual(self.chat(), (True, True))
        self.assertTrue(self.shell())


if __name__ == "__main__":
    unittest.main()
