"""kovari.exe on a Windows board, under Wine: a stand-in board (board.c) takes a telnet
caller on loopback and hands the socket over in DOOR32.SYS as Windows boards do; the door
runs on the board's console in a tmux pane, the sysop's screen. The caller walks the
menus, pages and more-prompts and leaves; a hang-up frees the node at once; the sysop's
keys act; Ctrl-C ends the door with Linux's exit code, and closing the console frees the
caller's line (Wine shows no more of it: see that test).

Prints the hang-up figures for the note (bench/ measures the rest)."""
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kovari_e2e import SCREENS, TOP, TelnetCaller, Tmux, free_port, wait_for  # noqa: E402

DOOR = os.environ.get("KOVARI_WIN_BIN", "")
BOARD = os.environ.get("KOVARI_WIN_BOARD", "")
WINE_RUN = os.environ.get("KOVARI_WINE_RUN", "")
PREFIX = os.environ.get("KOVARI_WINE_PREFIX", "")

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'
MORE = "<S>top, <N>onstop, <ENTER> to continue"
HELP_ROWS = [
    " [F6] Take 5 Minutes         [ALT]+[D] Drop To DOS              [F9] Quit Door",
    " [F7] Give 5 Minutes         [F10] Chat Mode",
]
CHAT_DIVIDER = "\u2550" * 32 + "[ Chat Mode ]" + "\u2550" * 35
BOUND = 1.5  # seconds from a hang-up to the door's end


class Cp437Stream:
    """A DOOR32.SYS caller's terminal takes the door's bytes as CP437, as BBS terminals do
    (no utf8 option on a handed line)."""

    def __init__(self, screen):
        import pyte
        self.stream = pyte.Stream(screen)

    def feed(self, data):
        self.stream.feed(data.decode("cp437"))


def win_path(path):
    """A path of this machine as Wine's programs name it (Wine's Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Node:
    """One node of the stand-in board: its folder with the door's configuration, the board
    and the door on the console of a tmux pane, and the caller's terminal."""

    def __init__(self, test, env=None, door=None):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="kovari-win-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.drop = os.path.join(self.dir, "node1")
        os.mkdir(self.drop)
        self.cfg = os.path.join(self.dir, "node1.cfg")
        with open(self.cfg, "wb") as f:
            f.write(b"DOOR32\r\n%s\r\nStand-in Board\r\nSysop\r\n0\r\n" %
                    win_path(self.drop).encode())
        self.result = os.path.join(self.dir, "result.txt")
        self.port = free_port()
        # A copy of the screens, the door's DOS folder, where the sysop's shell starts.
        screens = os.path.join(self.dir, "screens")
        shutil.copytree(SCREENS, screens)
        full = {"KOVARI_SCREENS": win_path(screens), "COMSPEC": "C:\\windows\\system32\\cmd.exe"}
        full.update(env or {})
        # The door's command as the board runs it: kovari.exe and the node's configuration,
        # or what `door` makes of this node.
        door = door(self) if door else [win_path(DOOR), win_path(self.cfg)]
        command = " ".join("'%s'" % a for a in [
            WINE_RUN, PREFIX, BOARD, str(self.port), win_path(self.drop), win_path(self.result)]
            + door)
        self.t = Tmux(command, env=full, cwd=self.dir)
        test.addCleanup(self.t.close)
        wait_for(lambda: self.said().startswith("listening"), 30, what="the board to listen")
        self.caller = TelnetCaller(self.port)
        self.caller.stream = Cp437Stream(self.caller.screen)
        test.addCleanup(self.caller.close)

    def said(self):
        try:
            with open(self.result) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def door_exit(self, timeout=15.0):
        """The door's exit code, as the board saw it."""
        said = wait_for(lambda: re.search(r"door (\d+)", self.said()), timeout,
                        what="the door to end")
        return int(said.group(1))

    def local_rows(self):
        return [r.rstrip() for r in self.t.screen()[:25]]

    def wait_caller(self, needle, timeout=15.0):
        wait_for(lambda: self.caller.pump(0.05) or needle in self.caller.text(), timeout,
                 what=repr(needle) + " at the caller")
        self.caller.settle(0.3)

    def same_screen(self, where):
        """The caller's 23 rows are the local rows 1 to 23."""
        def equal():
            self.caller.pump(0.05)
            return self.caller.rows() == self.local_rows()[:23]
        try:
            wait_for(equal, 5, what="the screens to agree")
        except AssertionError:
            diff = ["%2d local |%s|\n   caller|%s|" % (i + 1, a, b)
                    for i, (a, b) in enumerate(zip(self.local_rows(), self.caller.rows()))
                    if a != b]
            self.test.fail("%s: screens differ\n%s" % (where, "\n".join(diff)))

    def clock(self):
        rows = self.local_rows()
        on = re.search(r"Time On  :\s*(-?\d+)$", rows[23])
        left = re.search(r"Time Left :\s*(-?\d+)$", rows[24])
        self.test.assertTrue(on and left, "no clock in the status rows:\n%s\n%s" % (
            rows[23], rows[24]))
        return int(on.group(1)) + int(left.group(1))

    def wait_local(self, pred, what, timeout=5):
        try:
            return wait_for(lambda: pred(self.local_rows()), timeout, what=what)
        except AssertionError:
            self.test.fail("%s\nlocal:\n%s" % (what, "\n".join(self.local_rows())))


@unittest.skipUnless(DOOR and BOARD and WINE_RUN and PREFIX,
                     "the Windows build's door, board and Wine (ctest --preset windows)")
class WindowsBoard(unittest.TestCase):
    def start(self, **kw):
        """A node whose caller stands at the top menu, on both screens alike."""
        node = Node(self, **kw)
        node.wait_caller(TOP_PROMPT)
        node.t.wait_text("Time Left :")
        node.same_screen("top menu")
        return node

    def test_a_caller_walks_the_menus_pages_and_more_prompts_and_leaves(self):
        node = self.start()
        rows = node.local_rows()
        self.assertIn("Test Caller", rows[23])  # DOOR32.SYS's caller, from the handed socket
        self.assertIn("(38400)", rows[24])
        node.caller.send(b"b")
        node.wait_caller(SUB_PROMPT)
        node.same_screen("file menu")
        # FILED.ANS is three pages: each is held at a more-prompt on both screens.
        node.caller.send(b"d")
        for page in range(3):
            node.wait_caller(MORE)
            self.assertEqual(node.caller.rows()[-1], MORE, "page %d" % (page + 1))
            node.same_screen("page %d" % (page + 1))
            node.caller.send(b"\r")
            if page < 2:
                wait_for(lambda: node.caller.pump(0.05) or node.caller.rows()[-1] != MORE, 10,
                         what="the next page")
        node.wait_caller(SUB_PROMPT)
        node.caller.send(b"!")
        node.wait_caller(TOP_PROMPT)
        node.same_screen("back at the top")
        node.caller.send(b"\r")
        self.assertEqual(node.door_exit(), 0)
        # The board takes the line back and hangs up.
        node.caller.sock.setblocking(True)
        node.caller.sock.settimeout(5)
        try:
            while node.caller.sock.recv(65536):
                pass
        except socket.timeout:
            self.fail("the caller's line stayed open after the door")

    def test_a_hang_up_ends_the_door_at_once(self):
        node = self.start()
        start = time.monotonic()
        node.caller.sock.close()
        self.assertEqual(node.door_exit(timeout=10), 0)
        took = time.monotonic() - start
        print("\nWine: hang-up to exit %.3f s (bound %.1f)" % (took, BOUND), file=sys.stderr)
        self.assertLess(took, BOUND)

    def test_the_sysops_keys(self):
        node = self.start()
        limit = node.clock()
        seen = len(node.caller.raw)
        node.t.send("F6")
        wait_for(lambda: node.clock() == limit - 5, 5, what="five minutes taken (F6)")
        node.t.send("F7")
        node.t.send("F7")
        wait_for(lambda: node.clock() == limit + 5, 5, what="ten minutes given (F7 twice)")
        status = node.local_rows()[23:25]
        # HOME as Wine's console reads it from a terminal (it takes no ESC [ 1 ~).
        node.t.type("\x1b[H")
        node.wait_local(lambda r: r[23:25] == HELP_ROWS, "the help rows (HOME)")
        node.t.type("\x1b[H")
        node.wait_local(lambda r: r[23:25] == status, "the caller's status rows again (HOME)")
        node.caller.pump(0.3)
        self.assertEqual(len(node.caller.raw), seen, "the sysop's status keys reached the caller")

        before = node.local_rows()
        node.t.send("F10")
        node.wait_local(lambda r: r[10] == CHAT_DIVIDER, "the chat divider (F10)")
        node.caller.send(b"hi sysop")
        node.wait_local(lambda r: r[11] == "hi sysop", "the caller's words in the chat")
        node.t.send("Escape")
        node.wait_local(lambda r: r == before, "the menu back after the chat")
        node.caller.settle(0.3)
        node.same_screen("after the chat")

        node.t.send("M-d")
        node.t.wait_text("Type EXIT to return to the door.....", timeout=10)
        node.wait_caller("Your sysop has dropped to DOS.....")
        node.t.type("echo shell-%OS%")
        node.t.send("Enter")
        # The shell has the console to itself (the door's screen is a buffer of its own).
        node.t.wait_text("shell-Windows_NT", timeout=10)
        node.t.type("exit")
        node.t.send("Enter")
        node.wait_local(lambda r: r == before, "the menu back after the shell", timeout=10)

        node.t.send("F9")
        self.assertEqual(node.door_exit(), 0)

    def test_ctrl_c_ends_with_255_after_the_operator_box(self):
        node = self.start()
        node.t.send("C-c")
        node.t.wait_text("Program Terminated by Operator !")
        node.t.send("Enter")
        self.assertEqual(node.door_exit(), 255)

    def test_one_batch_file_serves_every_node(self):
        """The zip's kovari.bat as a board's door entry, with the node's folder as its one
        argument: DOOR32.SYS is found on N:, the socket reaches the door through cmd.exe,
        and the door's exit code comes back through the batch file."""
        kit = tempfile.mkdtemp(prefix="kovari-win-kit-")
        self.addCleanup(shutil.rmtree, kit, True)
        for name in ("kovari.bat", "node.cfg"):
            shutil.copy(os.path.join(TOP, "packaging", "windows", name), kit)
        shutil.copy(DOOR, kit)
        shutil.copytree(SCREENS, os.path.join(kit, "screens"))
        bat = win_path(os.path.join(kit, "kovari.bat"))
        for _ in range(2):  # two nodes, each with a folder of its own
            node = self.start(door=lambda n: ["C:\\windows\\system32\\cmd.exe", "/c", bat,
                                              win_path(n.drop)])
            self.assertIn("Test Caller", node.local_rows()[23])
            node.caller.send(b"\r")
            self.assertEqual(node.door_exit(), 0)

    # Closing a console window sends its programs CTRL_CLOSE_EVENT, which the door ends on as
    # on Linux's SIGHUP (exit code 0). Wine's console on a terminal has no window to close:
    # when the terminal goes, Wine ends its programs outright, the door and the board alike,
    # and what it can show is that the caller's line is freed at once.
    def test_closing_the_console_frees_the_callers_line(self):
        node = self.start()
        start = time.monotonic()
        node.t.tmux("kill-server")
        node.caller.sock.setblocking(True)
        node.caller.sock.settimeout(BOUND * 3)
        try:
            while node.caller.sock.recv(65536):
                pass
        except socket.timeout:
            self.fail("the caller's line stayed open with the console gone")
        except ConnectionResetError:
            pass
        took = time.monotonic() - start
        print("\nWine: console gone to the caller's line closed %.3f s" % took, file=sys.stderr)
        self.assertLess(took, BOUND)


if __name__ == "__main__":
    unittest.main()
