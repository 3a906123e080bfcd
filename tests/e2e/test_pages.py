"""The bundled manual read as a caller reads it, on terminals of 80x24 and 80x25:
every page of every entry is held at a more-prompt with its last line on the
screen, and every menu stands whole at its prompt."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, Board, TelnetCaller, copy_screens, free_port, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit: "
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit] '
MORE = "<S>top, <N>onstop, <ENTER> to continue"
BANNER = "Kovari 3.0"

# Menu key at the top menu, its screen, its entries (key, screen) in the door's order.
MENUS = [
    (b"a", "main.ans", [(b"m", "mainm.ans"), (b"t", "maint.ans"), (b"b", "mainb.ans"),
                        (b"i", "maini.ans"), (b"q", "mainq.ans"), (b"w", "mainw.ans"),
                        (b"u", "mainu.ans"), (b"c", "mainc.ans"), (b"y", "mainy.ans"),
                        (b"a", "maina.ans"), (b"x", "mainx.ans"), (b"s", "mains.ans"),
                        (b"r", "mainr.ans"), (b"g", "maing.ans"), (b"n", "mainn.ans"),
                        (b"f", "mainf.ans")]),
    (b"b", "file.ans", [(b"c", "filec.ans"), (b"p", "filep.ans"), (b"n", "filen.ans"),
                        (b"x", "mainx.ans"), (b"u", "fileu.ans"), (b"l", "filel.ans"),
                        (b"d", "filed.ans"), (b"t", "filet.ans"), (b"v", "filev.ans"),
                        (b"e", "filee.ans"), (b"o", "fileo.ans"), (b"m", "filem.ans"),
                        (b"r", "filer.ans"), (b"g", "maing.ans")]),
    (b"c", "message.ans", [(b"c", "messc.ans"), (b"y", "messy.ans"), (b"e", "messe.ans"),
                           (b"r", "messr.ans"), (b"g", "maing.ans"), (b"m", "messm.ans"),
                           (b"p", "filep.ans"), (b"s", "messs.ans"), (b"q", "messq.ans"),
                           (b"x", "messx.ans")]),
]

SEQ = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
PLACE = re.compile(rb"\x1b\[[0-9;]*[HfABCDJ]")


def twin(name):
    return name[:-4] + (".asc" if name.endswith(".ans") else ".ASC")


def file_lines(name):
    """The screen's lines as the door reads them, each as the pieces of text that a
    terminal shows (a cursor placement starts a new piece)."""
    with open(os.path.join(SCREENS, name), "rb") as f:
        data = f.read().split(b"\x1a")[0]
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    if lines and lines[0].startswith(b"\x0c"):  # a plain twin's clear
        lines[0] = lines[0][1:]
    out = []
    for line in lines:
        pieces = [SEQ.sub(b"", p).decode("cp437").rstrip() for p in PLACE.split(line)]
        out.append((line, [p for p in pieces if p.strip()]))
    return out


def text(line):
    return SEQ.sub(b"", line[0]).decode("cp437").rstrip()


class Caller:
    def __init__(self, test, rows, plain=False, options=",utf8"):
        self.test = test
        port = free_port()
        env = dict(os.environ, KOVARI_COM1="listen:127.0.0.1:%d%s" % (port, options), KOVARI_CONSOLE="none")
        if plain:
            board = Board(test, ansi=False)
            cwd, cfg = board.dir, board.cfg
        else:
            cwd, cfg = SCREENS, os.path.join(EXAMPLES, "gap.cfg")
        self.proc = subprocess.Popen([KOVARI, cfg], cwd=cwd,
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(lambda: self.proc.poll() is None and (self.proc.kill(), self.proc.wait()))
        self.t = TelnetCaller(port, rows=rows)
        test.addCleanup(self.t.close)
        self.rows = rows

    def key(self, k, prompt):
        """Sends a key and waits until `prompt` has been sent once more after it."""
        before = self.t.raw.count(prompt.encode())
        self.t.send(k)
        wait_for(lambda: self.t.pump(0.02) is not None and
                 self.t.raw.count(prompt.encode()) > before, 10, what=prompt)
        self.t.settle(quiet=0.05)

    def screen(self):
        return [line.rstrip() for line in self.t.screen.display]


class Pages(unittest.TestCase):
    def menu_whole(self, c, name, prompt):
        """The menu's lines from the top row, the banner, the empty lines, the prompt."""
        rows = c.screen()
        lines = file_lines(name)
        where = "%s on %d rows" % (name, c.rows)
        for i, line in enumerate(lines):
            self.assertEqual(rows[i], text(line), "%s row %d" % (where, i + 1))
        self.assertIn(BANNER, rows[len(lines)], where)
        y = c.t.screen.cursor.y
        self.assertEqual(rows[y], prompt.rstrip(), where)
        self.assertTrue(all(r == "" for r in rows[len(lines) + 1:y]), where)

    def page_held(self, c, name, end, lines):
        """At the more-prompt after line `end` the prompt stands on the bottom row, the
        page's last line right above it and every line of the page that a terminal
        of this height can hold above that."""
        rows = c.screen()
        where = "%s at the more-prompt after line %d on %d rows" % (name, end, c.rows)
        self.assertEqual(rows[-1], MORE, where)
        self.assertEqual(rows[-2], text(lines[end - 1]), where)
        shown = "\n".join(rows[:-1])
        for n in range(max(end - 24, end - (c.rows - 1)), end):
            for piece in lines[n][1]:
                self.assertIn(piece.strip(), shown, "%s: line %d" % (where, n + 1))

    def walk(self, rows, plain=False):
        """Every menu and every page of the manual; a caller without ANSI reads the
        plain twins, held at their ends as their screens are."""
        c = Caller(self, rows, plain)
        wait_for(lambda: c.t.pump(0.05) is not None and TOP_PROMPT.encode() in c.t.raw, 10,
                 what="the top menu")
        c.t.settle(quiet=0.1)
        entries = [(b"!", "KOVARI.ANS", [(b"d", "fpinfo.ans")])] + MENUS
        if plain:
            entries = [(k, twin(m), [(e, twin(n)) for e, n in keys]) for k, m, keys in entries]
        self.menu_whole(c, entries[0][1], TOP_PROMPT)
        for open_key, menu, keys in entries:
            prompt = TOP_PROMPT if menu.startswith("KOVARI.") else SUB_PROMPT
            if open_key != b"!":
                c.key(open_key, prompt)
                self.menu_whole(c, menu, prompt)
            for k, entry in keys:
                lines = file_lines(entry)
                self.assertEqual(len(lines) % 24, 0, entry)
                for end in range(24, len(lines) + 1, 24):
                    c.key(k if end == 24 else b"\r", MORE)
                    self.page_held(c, entry, end, lines)
                c.key(b"\r", prompt)
                self.menu_whole(c, menu, prompt)
            if open_key != b"!":
                c.key(b"!", TOP_PROMPT)
        c.t.send(b"\r")
        self.assertEqual(c.proc.wait(timeout=10), 0)

    def test_the_check_lists_every_file_and_what_breaks_the_rules(self):
        ok = subprocess.run([KOVARI, "--check-screens", SCREENS], capture_output=True, text=True)
        self.assertEqual(ok.returncode, 0, ok.stdout)
        self.assertEqual(len([l for l in ok.stdout.splitlines() if ".ans " in l.lower()]), 41)
        self.assertEqual(len([l for l in ok.stdout.splitlines() if ".asc " in l.lower()]), 41)
        with tempfile.TemporaryDirectory() as d:
            copy_screens(d)
            os.remove(os.path.join(d, "maint.ans"))
            with open(os.path.join(d, "mainb.ans"), "wb") as f:
                f.write(b"\r\n" * 30)
            bad = subprocess.run([KOVARI, "--check-screens", d], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 1)
            self.assertIn("maint.ans    missing", bad.stdout)
            self.assertIn("mainb.ans      30 lines  more-prompt after line 24\n"
                          "    the page's end is not held: 6 lines follow", bad.stdout)
            self.assertIn("41 files: 40 found, 1 missing; 41 plain twins; 2 problems", bad.stdout)
        gone = subprocess.run([KOVARI, "--check-screens", "/nonexistent"], capture_output=True,
                              text=True)
        self.assertEqual(gone.returncode, 2)
        self.assertIn("kovari: --check-screens: /nonexistent:", gone.stderr)

    def test_the_bundled_screens_and_twins_are_the_tools_own(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([sys.executable, os.path.join(SCREENS, os.pardir, "tools", "make_screens.py"), d],
                           check=True, capture_output=True)
            made = sorted(os.listdir(d))
            self.assertEqual(len(made), 82)
            self.assertEqual(made, sorted(n for n in os.listdir(SCREENS) if n != "README.md" and not n.startswith(".")))
            for name in made:
                with open(os.path.join(d, name), "rb") as a, open(os.path.join(SCREENS, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), name)

    def test_80x24(self):
        self.walk(24)

    def test_80x24_without_ansi(self):
        self.walk(24, plain=True)

    def test_a_caller_without_ansi_gets_not_one_escape(self):
        c = Caller(self, 24, plain=True, options="")
        wait_for(lambda: c.t.pump(0.05) is not None and TOP_PROMPT.encode() in c.t.raw, 10,
                 what="the top menu")
        for key, prompt in ((b"a", SUB_PROMPT), (b"m", MORE), (b"\r", SUB_PROMPT), (b"!", TOP_PROMPT),
                            (b"d", MORE)):
            c.key(key, prompt)
        raw = c.t.raw
        self.assertEqual(raw.count(b"\x1b"), 0, "escapes sent to a caller without ANSI")
        for seen in (b"S I L V E R   B I R C H   B B S", b"| [M]  MESSAGE SECTION",
                     b"| Sysop     Anneli Marsh", b"\x0c"):
            self.assertTrue(seen in raw, seen)
        c.t.send(b"\r\r")
        self.assertEqual(c.proc.wait(timeout=10), 0)

    def test_80x25(self):
        self.walk(25)


if __name__ == "__main__":
    unittest.main()
