"""Each example configuration started as a BBS starts the door: the status rows
show that caller's name, security level and link speed, and ENTER leaves with 0."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, TelnetCaller, Tmux, free_port  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"

# kind, caller's name, security level, link text, COM port of a remote call (0: local)
CALLERS = [
    ("gap", "Harold Whitcombe", 50, "(38400)", 1),
    ("pcb", "DELIA FONTAINE", 20, "(14400)", 2),
    ("sf", "Rosa Lindqvist", 30, "(LOCAL)", 0),
    ("rbbs", "MARTIN OKAFOR", 10, "(LOCAL)", 0),
    ("wc", "EUGENE TARRANT", 40, "(9600)", 1),
    ("tribbs", "Wendy Achterberg", 60, "(LOCAL)", 0),
    ("wwiv", "Samuel Pryce", 80, "(2400)", 1),
    # The sysop's own COM1 comes before the handle its DOOR32.SYS names.
    ("door32", "Tomasz Wrona", 25, "(38400)", 1),
]


class Examples(unittest.TestCase):
    def test_each_kind(self):
        for kind, name, level, link, com in CALLERS:
            with self.subTest(kind=kind):
                env = {}
                port = None
                if com:
                    port = free_port()
                    env["KOVARI_COM%d" % com] = "listen:127.0.0.1:%d" % port
                t = Tmux("%s %s" % (KOVARI, os.path.join(EXAMPLES, kind + ".cfg")), env=env)
                try:
                    caller = TelnetCaller(port) if port else None
                    t.wait_text(TOP_PROMPT)
                    rows = t.screen()
                    self.assertIn(name, rows[23])
                    self.assertIn("Security Level: %d " % level, rows[24] + " ")
                    self.assertIn(link, rows[24])
                    if caller:
                        caller.settle()
                        caller.send(b"\r")
                    else:
                        t.send("Enter")
                    self.assertEqual(t.exit_code(), 0)
                    # The status rows are blank at the end (a warning may follow them).
                    self.assertNotIn("Security Level", "\n".join(t.screen()))
                    if caller:
                        caller.close()
                finally:
                    t.close()


if __name__ == "__main__":
    unittest.main()
