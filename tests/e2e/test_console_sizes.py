"""The sysop's terminal of other sizes than 80x25, under tmux: on 24 rows the window's
23 rows stay as they are and the last row holds both status rows' facts; a resize to
and from 80x25 redraws; a larger terminal shows the PC's 25 rows at its top left."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, TelnetCaller, Tmux, free_port, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
CALLER = ["Harold", "Time On :", "Security Level: ", "[HOME] For Help", "(38400)",
          "Time Left :"]
# Every hot key whole with its label, some labels shorter, so that all five fit.
HELP = ["[F6] Take 5 Min\u2502", "[ALT]+[D] Drop To DOS\u2502", "[F9] Quit\u2502", "[F7] Give 5 Min\u2502",
        "[F10] Chat"]


class SysopTerminalSizes(unittest.TestCase):
    def start(self, columns, rows):
        self.port = free_port()
        env = {"KOVARI_COM1": "listen:127.0.0.1:%d,utf8" % self.port}
        self.t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")), env=env,
                      size=(columns, rows))
        self.addCleanup(self.t.close)
        self.caller = TelnetCaller(self.port)
        self.addCleanup(self.caller.close)
        self.caller.settle()
        self.t.wait_text(TOP_PROMPT)

    def rows(self):
        return [r.rstrip() for r in self.t.screen()]

    def window_is_the_callers(self):
        """Rows 1 to 23 are what the caller sees."""
        self.caller.until(lambda: [r[:80].rstrip() for r in self.rows()[:23]] == self.caller.rows(), 5,
                          what="the local rows 1 to 23 to be the caller's")

    def wait_row(self, index, texts, what):
        try:
            wait_for(lambda: all(t in self.rows()[index] for t in texts), 5, what=what)
        except AssertionError:
            self.fail("%s: row %d is %r" % (what, index + 1, self.rows()[index]))

    def test_80x24_shows_every_status_fact_in_its_last_row(self):
        self.start(80, 24)
        self.window_is_the_callers()
        self.wait_row(23, CALLER, "the caller layout in row 24")
        self.assertRegex(self.rows()[23], r"Time Left : *\d+$")
        self.t.send("Home")
        self.wait_row(23, HELP, "the hot keys in row 24")
        print("\n80x24, after HOME: %r" % self.rows()[23], file=sys.stderr)
        self.t.send("Home")
        self.wait_row(23, CALLER, "the caller layout again")
        self.window_is_the_callers()

    def test_a_resize_to_and_from_80x25_redraws(self):
        self.start(80, 24)
        self.wait_row(23, CALLER, "the caller layout in row 24")
        self.t.tmux("resize-window", "-t", self.t.name, "-x", "80", "-y", "25")
        self.wait_row(23, ["Harold Whitcombe", "Time On  :"], "status row 1 in row 24")
        self.wait_row(24, ["Security Level: ", "[HOME] For Help", "Time Left :"],
                      "status row 2 in row 25")
        self.window_is_the_callers()
        self.t.tmux("resize-window", "-t", self.t.name, "-x", "80", "-y", "24")
        self.wait_row(23, CALLER, "both rows' facts in row 24 again")
        self.window_is_the_callers()

    def test_80x25_and_120x40_show_the_two_status_rows(self):
        for columns, rows in ((80, 25), (120, 40)):
            with self.subTest(size="%dx%d" % (columns, rows)):
                self.start(columns, rows)
                self.window_is_the_callers()
                self.wait_row(23, ["Harold Whitcombe", "Time On  :"], "status row 1")
                self.wait_row(24, ["Security Level: ", "[HOME] For Help", "Time Left :"],
                              "status row 2")
                self.assertTrue(all(r == "" for r in self.rows()[25:]), "below the PC's screen")
                self.assertTrue(all(len(r) <= 80 for r in self.rows()), "right of the PC's screen")
                self.t.close()


if __name__ == "__main__":
    unittest.main()
