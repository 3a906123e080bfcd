"""A headless door (no terminal at all, as a BBS daemon starts it) serving its local
console on a socket, a telnet caller, and the sysop attaching with kovari --attach in
a tmux pane: the same screen, the hot keys, chat, the shell, leaving and coming back,
other users refused, the node list, and the socket's life."""
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, TelnetCaller, Tmux, free_port, wait_for  # noqa: E402

TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'
CHAT_DIVIDER = "\u2550" * 32 + "[ Chat Mode ]" + "\u2550" * 35


class HeadlessDoor:
    def __init__(self, sock, port, cfg="gap.cfg", env=None):
        self.err = tempfile.NamedTemporaryFile(prefix="kovari-door-", delete=False)
        full = dict(os.environ, KOVARI_CONSOLE="socket:" + sock, KOVARI_NODE="2",
                    KOVARI_COM1="listen:127.0.0.1:%d,utf8" % port, COMSPEC="/bin/sh",
                    LANG="C.UTF-8", LC_ALL="C.UTF-8")
        full.update(env or {})
        self.p = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, cfg)], cwd=SCREENS, env=full,
                                  stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err,
                                  start_new_session=True)

    def stderr(self):
        with open(self.err.name, errors="replace") as f:
            return f.read()

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        os.unlink(self.err.name)


class Viewer(Tmux):
    def __init__(self, sock, prefix=""):
        super().__init__(prefix + "%s --attach %s" % (KOVARI, sock))

    def rows(self):
        return [r.rstrip() for r in self.screen()[:25]]

    def title(self):
        return self.tmux("display-message", "-p", "-t", self.name, "#{pane_title}")


class Attach(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-nodes-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sock = os.path.join(self.dir, "node2.sock")
        self.port = free_port()
        self.door = HeadlessDoor(self.sock, self.port)
        self.addCleanup(self.door.close)
        self.caller = TelnetCaller(self.port)
        self.addCleanup(self.caller.close)
        self.caller.settle()
        self.assertIn(TOP_PROMPT, self.caller.text())

    def attach(self, prefix=""):
        v = Viewer(self.sock, prefix)
        self.addCleanup(v.close)
        return v

    def same_screen(self, v, where):
        def equal():
            self.caller.pump(0.05)
            return self.caller.rows() == v.rows()[:23]
        try:
            wait_for(equal, 5, what="the screens to agree")
        except AssertionError:
            diff = ["%2d viewer|%s|\n   caller|%s|" % (i + 1, a, b)
                    for i, (a, b) in enumerate(zip(v.rows(), self.caller.rows())) if a != b]
            self.fail("%s: screens differ\n%s" % (where, "\n".join(diff)))

    def left(self, v):
        m = re.search(r"Time Left :\s*(-?\d+)$", v.rows()[24])
        return int(m.group(1)) if m else None

    def test_the_viewer_shows_the_call_and_its_keys_act(self):
        v = self.attach()
        v.wait_text("Time Left :")
        self.same_screen(v, "on attach")
        self.assertIn("Harold Whitcombe", v.rows()[23])
        self.assertIn("Ctrl-]", v.title())
        start = self.left(v)
        v.send("F6")
        wait_for(lambda: self.left(v) == start - 5, 5, what="F6 to take five minutes")
        v.send("F7")
        v.send("F7")
        wait_for(lambda: self.left(v) == start + 5, 5, what="F7 twice to give ten")

        v.send("F10")
        wait_for(lambda: self.caller.pump(0.05) or CHAT_DIVIDER in self.caller.rows(), 5,
                 what="the chat at the caller")
        v.type("Hello from the viewer")
        wait_for(lambda: self.caller.pump(0.05) or
                 self.caller.rows()[0] == "Hello from the viewer", 5, what="the sysop's text at the caller")
        self.caller.send(b"hi")
        wait_for(lambda: v.rows()[11] == "hi", 5, what="the caller's text in the viewer")
        v.send("Escape")
        wait_for(lambda: self.caller.pump(0.05) or TOP_PROMPT in self.caller.text(), 5,
                 what="the menu again after the chat")
        self.same_screen(v, "after the chat")

    def test_leaving_and_coming_back_and_a_killed_viewer(self):
        v = self.attach()
        v.wait_text("Time Left :")
        v.send("C-]")
        self.assertEqual(v.exit_code(), 0)
        self.assertIsNone(self.door.p.poll(), "the door ended with its viewer")

        self.caller.send(b"a")
        wait_for(lambda: self.caller.pump(0.05) or SUB_PROMPT in self.caller.text(), 10,
                 what="the sub-menu at the caller")
        self.caller.settle(0.3)
        again = self.attach()
        # The current screen at once, not the one before the viewer left.
        again.wait_text(SUB_PROMPT, timeout=2)
        self.same_screen(again, "second attach")

        pid = again.tmux("display-message", "-p", "-t", again.name, "#{pane_pid}").strip()
        children = subprocess.run(["pgrep", "-P", pid], capture_output=True, text=True).stdout.split()
        viewer = [c for c in children if b"--attach" in open("/proc/%s/cmdline" % c, "rb").read()]
        self.assertEqual(len(viewer), 1, children)
        os.kill(int(viewer[0]), 9)
        self.caller.send(b"!")
        wait_for(lambda: self.caller.pump(0.05) or TOP_PROMPT in self.caller.text(), 10,
                 what="the door to answer after its viewer was killed")
        self.assertIsNone(self.door.p.poll())
        third = self.attach()
        third.wait_text(TOP_PROMPT)

    def test_several_viewers_see_the_same_screen_and_either_types(self):
        a, b = self.attach(), self.attach()
        a.wait_text("Time Left :")
        b.wait_text("Time Left :")
        start = self.left(a)
        b.send("F7")
        wait_for(lambda: self.left(a) == start + 5 and self.left(b) == start + 5, 5,
                 what="both viewers to show the new time")
        self.same_screen(a, "viewer a")
        self.same_screen(b, "viewer b")

    def test_the_shell_runs_in_the_viewer_and_hangs_up_when_it_leaves(self):
        v = self.attach()
        v.wait_text("Time Left :")
        status = v.rows()[23:25]
        v.send("M-d")
        v.wait_text("Type EXIT to return to the door.....")
        v.type("echo shell-$((6*7)); echo $$ > %s/shell.pid" % self.dir)
        v.send("Enter")
        v.wait_text("shell-42")
        self.assertEqual(v.rows()[23:25], status, "the status rows changed in the shell")
        pid = int(wait_for(lambda: open(os.path.join(self.dir, "shell.pid")).read().strip()
                           if os.path.exists(os.path.join(self.dir, "shell.pid")) else None, 5,
                           what="the shell's pid"))
        v.send("C-]")
        self.assertEqual(v.exit_code(), 0)
        # The shell was hung up, and the door came back to its caller.
        wait_for(lambda: not os.path.exists("/proc/%d" % pid), 5, what="the shell to end")
        wait_for(lambda: self.caller.pump(0.05) or TOP_PROMPT in self.caller.rows()[-1] or
                 TOP_PROMPT in self.caller.text(), 10, what="the repaint at the caller")
        self.caller.settle(0.3)
        self.caller.send(b"a")
        wait_for(lambda: self.caller.pump(0.05) or SUB_PROMPT in self.caller.text(), 10,
                 what="the door to answer after the shell")

    def test_another_user_is_refused_with_one_line(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a viewer as another user")
        mode = stat.S_IMODE(os.stat(self.sock).st_mode)
        self.assertEqual(mode, 0o600)
        nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups "
        # Through the file's mode, and past it through the door's own check.
        for loosen in (False, True):
            if loosen:
                os.chmod(self.dir, 0o755)
                os.chmod(self.sock, 0o666)
            r = subprocess.run(nobody.split() + [KOVARI, "--attach", self.sock],
                               capture_output=True, text=True, timeout=10)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
            if loosen:
                self.assertIn("another user", r.stderr)
        self.assertIsNone(self.door.p.poll())

    def test_the_node_list_and_the_sockets_life(self):
        stale = os.path.join(self.dir, "node9.sock")
        s = socket.socket(socket.AF_UNIX)
        s.bind(stale)
        s.close()  # a dead door's socket: still on disk, nobody listening
        out = subprocess.run([KOVARI, "--nodes", self.dir], capture_output=True, text=True,
                             timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.strip().splitlines()
        self.assertEqual(len(lines), 2, out.stdout)
        row = lines[1]
        self.assertTrue(row.startswith(self.sock), row)
        self.assertRegex(row, r"\s2\s+Harold Whitcombe\s+\d+\s+COM1 listen:127\.0\.0\.1:%d" % self.port)

        self.caller.send(b"\r")  # the caller leaves: the door ends and takes its socket
        self.assertEqual(self.door.p.wait(10), 0)
        self.assertFalse(os.path.exists(self.sock))

        # A stale socket at the path is replaced by the next door.
        os.rename(stale, self.sock)
        port = free_port()
        door = HeadlessDoor(self.sock, port)
        self.addCleanup(door.close)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        out = subprocess.run([KOVARI, "--nodes", self.dir], capture_output=True, text=True,
                             timeout=10)
        self.assertIn(self.sock, out.stdout)


class AttachFailures(unittest.TestCase):
    def test_a_viewer_of_another_version_or_nothing_there(self):
        d = tempfile.mkdtemp(prefix="kovari-nodes-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "future.sock")
        srv = socket.socket(socket.AF_UNIX)
        srv.bind(path)
        srv.listen(1)
        viewer = subprocess.Popen([KOVARI, "--attach", path], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        conn, _ = srv.accept()
        hello = b"KVCS" + bytes([99]) + b"node=1\n"
        conn.sendall(b"H" + struct.pack("<H", len(hello)) + hello)
        _, err = viewer.communicate(timeout=10)
        conn.close()
        srv.close()
        self.assertEqual(viewer.returncode, 1)
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertIn("version 99", err)

        r = subprocess.run([KOVARI, "--attach", os.path.join(d, "none.sock")], capture_output=True,
                           text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)

    def test_a_path_that_cannot_be_made_warns_once_and_the_door_runs_without(self):
        port = free_port()
        door = HeadlessDoor("/nonexistent-dir/node.sock", port)
        self.addCleanup(door.close)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        self.assertIn(TOP_PROMPT, caller.text())
        warnings = [l for l in door.stderr().splitlines() if "KOVARI_CONSOLE" in l]
        self.assertEqual(len(warnings), 1, door.stderr())
        caller.send(b"\r")
        self.assertEqual(door.p.wait(10), 0)


if __name__ == "__main__":
    unittest.main()
