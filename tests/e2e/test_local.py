"""The door as a sysop runs it in a terminal: a local logon on the bundled screens."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import KOVARI, Tmux, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'


class LocalManual(unittest.TestCase):
    def setUp(self):
        self.t = Tmux("%s ../examples/local.cfg /L" % KOVARI)
        self.addCleanup(self.t.close)

    def logon(self):
        self.t.wait_text("Please enter your name:")
        self.t.send("Enter")  # an empty name asks again
        wait_for(lambda: self.t.text().count("Please enter your name:") == 2, 5, what="the name asked again")
        self.t.type("Ada Lovelace")
        self.t.send("Enter")
        self.t.wait_text(TOP_PROMPT)

    def test_walk_all_menus_and_leave(self):
        self.logon()
        rows = self.t.screen()
        status1, status2 = rows[23], rows[24]
        self.assertIn("Ada Lovelace", status1)
        self.assertIn("Time On  :", status1)
        self.assertIn("(LOCAL)", status2)
        self.assertIn("Time Left :", status2)
        self.assertIn("Security Level: 0", status2)
        for menu_key, entry_key in (("a", "m"), ("b", "d"), ("c", "r")):
            self.t.type(menu_key)
            self.t.wait_text(SUB_PROMPT)
            self.t.type(entry_key)
            self.t.type("n")  # non-stop, should the more-prompt come
            self.t.wait_text(SUB_PROMPT)
            self.t.type("!")
            self.t.wait_text(TOP_PROMPT)
        self.t.send("Enter")
        self.assertEqual(self.t.exit_code(), 0)
        self.assertTrue(self.t.modes_restored(), "the terminal's modes changed")


class StartupFailure(unittest.TestCase):
    def test_message_stays_readable(self):
        t = Tmux(KOVARI)
        self.addCleanup(t.close)
        self.assertEqual(t.exit_code(), 0)
        t.wait_text("\u25a0 ERROR: Config file name not specified on command line!")
        self.assertTrue(t.modes_restored())


if __name__ == "__main__":
    unittest.main()
