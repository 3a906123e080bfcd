"""The sysop's keys at the local console under tmux while a telnet caller sits at the
top menu: the time keys, the help rows, the split chat, the shell, the quit key and
Ctrl-Break with its operator box."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, TelnetCaller, Tmux, assert_same_screen, free_port, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'
HELP_ROWS = [
    " [F6] Take 5 Minutes         [ALT]+[D] Drop To DOS              [F9] Quit Door",
    " [F7] Give 5 Minutes         [F10] Chat Mode",
]
CHAT_DIVIDER = "\u2550" * 32 + "[ Chat Mode ]" + "\u2550" * 35


def local_rows(t):
    return [r.rstrip() for r in t.screen()[:25]]


class SysopKeys(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        env = {"KOVARI_COM1": "listen:127.0.0.1:%d,utf8" % self.port, "COMSPEC": "/bin/sh"}
        self.t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, "gap.cfg")), env=env)
        self.addCleanup(self.t.close)
        # The door clears and then repaints from the top left, as BBS terminals home
        # the cursor on a clear.
        self.caller = TelnetCaller(self.port)
        self.addCleanup(self.caller.close)
        self.caller.settle()
        self.assertIn(TOP_PROMPT, self.caller.text())
        self.t.wait_text("Time Left :")
        self.same_screen("top menu")

    def same_screen(self, where):
        """The caller's 23 rows equal the local rows 1 to 23."""
        assert_same_screen(self, self.caller, lambda: local_rows(self.t)[:23], where)

    def wait_local(self, pred, what, timeout=5):
        return wait_for(lambda: pred(local_rows(self.t)), timeout, what=what)

    def wait_both(self, pred, what, timeout=5):
        def both():
            self.caller.pump(0.05)
            return pred(local_rows(self.t)[:23]) and pred(self.caller.rows())
        try:
            wait_for(both, timeout, what=what)
        except AssertionError:
            self.fail("%s\nlocal:\n%s\ncaller:\n%s" % (
                what, "\n".join(local_rows(self.t)[:23]), self.caller.text()))

    def clock(self):
        rows = local_rows(self.t)
        on = re.search(r"Time On  :\s*(-?\d+)$", rows[23])
        left = re.search(r"Time Left :\s*(-?\d+)$", rows[24])
        self.assertTrue(on and left, "no clock in the status rows:\n%s\n%s" % (rows[23], rows[24]))
        return int(on.group(1)), int(left.group(1))

    def limit(self):
        on, left = self.clock()
        return on + left

    def wait_limit(self, expected, key):
        try:
            wait_for(lambda: self.limit() == expected, 5, what="the time limit after " + key)
        except AssertionError:
            self.fail("after %s: minutes online + left is %d, not %d" % (key, self.limit(), expected))

    def caller_cursor(self):
        return self.caller.screen.cursor.x, self.caller.screen.cursor.y

    def comes_back(self, before_local, before_caller, before_cursors, after):
        """Both screens, and both cursors, as they were before `after`."""
        try:
            self.wait_local(lambda r: r == before_local, "the local screen from before " + after)
        except AssertionError:
            self.fail("local screen after %s:\n%s" % (after, "\n".join(local_rows(self.t))))
        self.caller.until(lambda: self.caller.rows() == before_caller, 5,
                          what="the caller's screen from before " + after)
        self.caller.settle(0.2)
        self.same_screen("after " + after)
        self.assertEqual((self.t.cursor(), self.caller_cursor()), before_cursors,
                         "the cursors did not return after " + after)

    def caller_goes_on(self):
        """The door still answers the caller's keys at the menu it was at."""
        self.caller.send(b"a")
        self.caller.until(lambda: SUB_PROMPT in self.caller.text(), 10,
                          what="the sub-menu at the caller")
        self.caller.settle(0.25)
        self.same_screen("sub-menu")

    def test_time_keys_change_the_time_left_and_home_toggles_the_help_rows(self):
        start = self.limit()
        seen = len(self.caller.raw)
        self.t.send("F6")
        self.wait_limit(start - 5, "F6")
        self.t.send("F7")
        self.t.send("F7")
        self.wait_limit(start + 5, "F7 twice")
        status = local_rows(self.t)[23:25]
        self.assertIn("Harold Whitcombe", status[0])
        self.assertIn("(38400)", status[1])

        self.t.send("Home")
        self.wait_local(lambda r: r[23:25] == HELP_ROWS, "the help rows")
        self.t.send("Home")
        self.wait_local(lambda r: r[23:25] == status, "the caller's status rows again")
        self.wait_limit(start + 5, "Home twice")

        self.caller.settle(0.3)
        self.assertEqual(len(self.caller.raw), seen, "the sysop's status keys reached the caller")
        self.same_screen("after the status keys")
        self.caller_goes_on()

    def test_split_chat_both_sides_type_and_escape_repaints(self):
        before_local = local_rows(self.t)
        before_caller = self.caller.rows()
        before_cursors = (self.t.cursor(), self.caller_cursor())

        self.t.send("F10")
        self.wait_both(lambda r: r[10] == CHAT_DIVIDER, "the chat divider on row 11")
        self.wait_both(lambda r: all(not row for i, row in enumerate(r) if i != 10),
                       "both halves empty at the start")

        self.t.type("Hello caller")
        self.wait_both(lambda r: r[0] == "Hello caller", "the sysop's text in row 1")
        self.caller.send(b"hi sysop")
        self.wait_both(lambda r: r[11] == "hi sysop", "the caller's text in row 12")
        # Each side goes on where it stopped.
        self.t.type(" again")
        self.wait_both(lambda r: r[0] == "Hello caller again", "the sysop's row continued")
        self.caller.send(b" there")
        self.wait_both(lambda r: r[11] == "hi sysop there", "the caller's row continued")
        self.t.send("Enter")
        self.t.type("line two")
        self.caller.send(b"\rsecond")
        expected = {0: "Hello caller again", 1: "line two", 10: CHAT_DIVIDER,
                    11: "hi sysop there", 12: "second"}
        self.wait_both(lambda r: all(row == expected.get(i, "") for i, row in enumerate(r)),
                       "each side's text in its own half only")
        self.assertEqual(local_rows(self.t)[23:25], before_local[23:25], "the status rows changed")

        self.t.send("Escape")
        self.comes_back(before_local, before_caller, before_cursors, "the chat")
        self.caller_goes_on()

    # Under qemu-user, tcgetsid() answers garbage (TIOCGSID), so the door misjudges the
    # terminal's session and the sysop's shell can neither read its terminal nor be hung up.
    @unittest.skipIf(os.environ.get("KOVARI_EMULATOR"), "tcgetsid under qemu-user")
    def test_shell_runs_and_both_screens_come_back(self):
        before_local = local_rows(self.t)
        before_caller = self.caller.rows()
        before_cursors = (self.t.cursor(), self.caller_cursor())

        self.run_shell()
        self.comes_back(before_local, before_caller, before_cursors, "the shell")
        self.caller_goes_on()

    def run_shell(self):
        """Alt-D, a command typed into the shell, EXIT; the status rows stay meanwhile."""
        status = local_rows(self.t)[23:25]
        self.t.send("M-d")
        self.t.wait_text("Type EXIT to return to the door.....")
        self.caller.until(lambda: "Your sysop has dropped to DOS....." in self.caller.text(), 5,
                          what="the drop message at the caller")
        # Enough lines to scroll the window: the status rows must not move.
        self.t.type("for i in $(seq 30); do echo line-$i; done; echo shell-$((6*7))")
        self.t.send("Enter")
        self.t.wait_text("shell-42")  # a shell, not the door, read that line
        self.assertEqual(local_rows(self.t)[23:25], status, "the status rows changed in the shell")
        self.t.type("exit")
        self.t.send("Enter")

    # Under qemu-user, tcgetsid() answers garbage (TIOCGSID), so the door misjudges the
    # terminal's session and the sysop's shell can neither read its terminal nor be hung up.
    @unittest.skipIf(os.environ.get("KOVARI_EMULATOR"), "tcgetsid under qemu-user")
    def test_after_a_shell_f9_leaves_the_last_screen_as_drawn(self):
        self.run_shell()
        self.t.wait_text(TOP_PROMPT)
        self.caller.settle(0.3)
        window = local_rows(self.t)[:23]
        self.t.send("F9")
        self.assertEqual(self.t.exit_code(), 0)
        rows = local_rows(self.t)
        while window and not window[-1]:
            window.pop()
        # Below what the terminal showed before the door, as after a call without a shell.
        self.assertTrue(rows[0].startswith("Waiting for a caller"), rows[0])
        self.assertEqual(rows[1:1 + len(window)], window,
                         "the last screen moved or was cut:\n" + "\n".join(rows))
        self.assertNotIn("shell-42", self.t.text())

    def test_f9_ends_with_zero_and_sends_the_caller_nothing(self):
        seen = len(self.caller.raw)
        self.t.send("F9")
        self.assertEqual(self.t.exit_code(), 0)
        self.caller.settle(0.2)
        # Only the exit handling's reset to light grey; no text.
        self.assertEqual(re.sub(rb"\x1b\[[0-9;]*m", b"", self.caller.raw[seen:]), b"")
        self.assertEqual(self.caller.sock.recv(1), b"", "the caller's line was not closed")
        self.assertNotIn("Program Terminated", self.t.text())
        self.assertTrue(self.t.modes_restored(), "the terminal's modes changed")

    def test_ctrl_break_shows_the_operator_box_and_ends_with_255_after_a_key(self):
        self.t.send("C-c")
        self.t.wait_text("Program Terminated by Operator !")
        rows = self.t.screen()
        frame = "\u2550" * 75
        self.assertEqual(rows[17], "\u2554" + frame + "\u2557")
        self.assertEqual(rows[18].rstrip(),
                         "\u2551    Program Terminated by Operator !" + " " * 39 + "\u2551")
        self.assertEqual(rows[19].rstrip(),
                         "\u2551      Press <any key> to Continue" + " " * 42 + "\u2551")
        self.assertEqual(rows[20], "\u255a" + frame + "\u255d")
        # The whole screen, status rows included, went up by eight rows.
        self.assertIn("Time Left :", rows[16])
        time.sleep(0.5)
        self.assertFalse(os.path.exists(self.t.status_file), "the box did not wait for a key")
        self.t.type("x")
        self.assertEqual(self.t.exit_code(), 255)
        self.assertTrue(self.t.modes_restored(), "the terminal's modes changed")


if __name__ == "__main__":
    unittest.main()
