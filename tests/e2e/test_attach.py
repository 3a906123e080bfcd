"""A headless door (no terminal at all, as a BBS daemon starts it) serving its local
console on a socket, a telnet caller, and the sysop attaching with kovari --attach in
a tmux pane: the same screen, the hot keys, chat, the shell, leaving and coming back,
other users refused and another user's server trusted by no viewer, the node list
(all sockets asked at once, a node still waiting for its caller, a local call), the
terminal's title given back, and the socket's life."""
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import (EXAMPLES, KOVARI, SCREENS, TelnetCaller, Tmux, child_named, free_port,  # noqa: E402
                        assert_same_screen, read_until, wait_for)

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Another user's server at a node's path: greets as a door would, with a call of its
# own making, and writes down every byte a viewer sends it.
STRANGER = r"""
import os, socket, struct, sys
path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX)
s.bind(path)
os.chmod(path, 0o666)
s.listen(8)
print("ready", flush=True)
hello = b"KVCS" + bytes([1]) + b"node=3\nname=Made Up Caller\nleft=60\nline=COM1 fake\n"
while True:
    c, _ = s.accept()
    c.settimeout(1)
    try:
        c.sendall(b"H" + struct.pack("<H", len(hello)) + hello)
        while True:
            data = c.recv(4096)
            if not data:
                break
            with open(log, "ab") as f:
                f.write(data)
    except OSError:
        pass
    c.close()
"""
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
    def __init__(self, sock, title=None, size=(80, 25)):
        command = "%s --attach %s" % (KOVARI, sock)
        if title is not None:  # the terminal's own title before the viewer's
            command = "sh -c %s" % shlex.quote("printf '\\033]2;%s\\007'; exec %s" % (title, command))
        super().__init__(command, size=size)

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

    def attach(self, title=None):
        v = Viewer(self.sock, title)
        self.addCleanup(v.close)
        return v

    def same_screen(self, v, where):
        assert_same_screen(self, self.caller, lambda: v.rows()[:23], where, label="viewer")

    def left(self, v):
        m = re.search(r"Time Left :\s*(-?\d+)$", v.rows()[24])
        return int(m.group(1)) if m else None

    def test_a_viewer_on_24_rows_shows_the_doors_own_one_row(self):
        """The door says what its status rows hold; a viewer without row 25 lays that
        out in its last row, the hot keys in the door's shorter forms."""
        v = Viewer(self.sock, size=(80, 24))
        self.addCleanup(v.close)
        v.wait_text("Time Left :")
        row = lambda: v.screen()[23].rstrip()
        wait_for(lambda: re.search(r"Harold.*\u2502Time On : *\d+\u2502.*\(38400\)\u2502"
                                   r"Time Left : *\d+$", row()), 5, what="the caller's facts in row 24")
        v.send("Home")
        wait_for(lambda: row() == "[F6] Take 5 Min\u2502[ALT]+[D] Drop To DOS\u2502[F9] Quit"
                 "\u2502[F7] Give 5 Min\u2502[F10] Chat", 5, what="the hot keys in row 24")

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
        self.caller.until(lambda: CHAT_DIVIDER in self.caller.rows(), 5,
                          what="the chat at the caller")
        v.type("Hello from the viewer")
        self.caller.until(lambda: self.caller.rows()[0] == "Hello from the viewer", 5,
                          what="the sysop's text at the caller")
        self.caller.send(b"hi")
        wait_for(lambda: v.rows()[11] == "hi", 5, what="the caller's text in the viewer")
        v.send("Escape")
        self.caller.until(lambda: TOP_PROMPT in self.caller.text(), 5,
                          what="the menu again after the chat")
        self.same_screen(v, "after the chat")

    def test_leaving_and_coming_back_and_a_killed_viewer(self):
        v = self.attach(title="the sysop title")
        v.wait_text("Time Left :")
        self.assertIn("Ctrl-]", v.title())
        v.send("C-]")
        self.assertEqual(v.exit_code(), 0)
        self.assertEqual(v.title().strip(), "the sysop title", "the terminal's title is given back")
        self.assertIsNone(self.door.p.poll(), "the door ended with its viewer")

        self.caller.send(b"a")
        self.caller.until(lambda: SUB_PROMPT in self.caller.text(), 10,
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
        self.caller.until(lambda: TOP_PROMPT in self.caller.text(), 10,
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

    # qemu-user answers TIOCGSID on a pty master without the session's id, so an emulated
    # door cannot find the viewer's shell to hang it up.
    @unittest.skipIf(os.environ.get("KOVARI_EMULATOR"), "tcgetsid on a pty master under qemu-user")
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
        self.caller.until(lambda: TOP_PROMPT in self.caller.rows()[-1] or
                          TOP_PROMPT in self.caller.text(), 10, what="the repaint at the caller")
        self.caller.settle(0.3)
        self.caller.send(b"a")
        self.caller.until(lambda: SUB_PROMPT in self.caller.text(), 10,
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


def nodes(d):
    """kovari --nodes d: the result and the seconds it took."""
    start = time.monotonic()
    r = subprocess.run([KOVARI, "--nodes", d], capture_output=True, text=True, timeout=30)
    return r, time.monotonic() - start


def wait_socket(path):
    wait_for(lambda: os.path.exists(path) and stat.S_ISSOCK(os.stat(path).st_mode), 10,
             what="the door's console socket")


class NodeList(unittest.TestCase):
    """The node list asks every socket at once; a node still waiting for its caller is
    in it and can be watched; a local call names its line."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovari-nodes-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def door(self, name, cfg="gap.cfg", env=None):
        path = os.path.join(self.dir, name)
        port = free_port()
        d = HeadlessDoor(path, port, cfg, env)
        self.addCleanup(d.close)
        wait_socket(path)
        return path, port

    def test_silent_sockets_cost_one_short_wait_together(self):
        path, port = self.door("node1.sock")
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        # Five sockets that take a connection and never say a word.
        for i in range(5):
            s = socket.socket(socket.AF_UNIX)
            s.bind(os.path.join(self.dir, "silent%d.sock" % i))
            s.listen(8)
            self.addCleanup(s.close)
        r, took = nodes(self.dir)
        print("\n--nodes with 5 silent sockets and one door: %.2f s" % took)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.strip().splitlines()), 2, r.stdout)
        self.assertIn("Harold Whitcombe", r.stdout)
        self.assertLess(took, 2.0)

    def test_a_node_waiting_for_its_caller_is_listed_and_watched(self):
        path, port = self.door("node4.sock")
        r, _ = nodes(self.dir)
        self.assertRegex(r.stdout, r"node4\.sock\s+2\s+-\s+-\s+COM1 listen:127\.0\.0\.1:%d,utf8 "
                                   r"\(waiting for a caller\)" % port)
        v = Viewer(path)
        self.addCleanup(v.close)
        wait_for(lambda: "Ctrl-]" in v.title(), 5, what="the viewer to attach")
        time.sleep(0.3)
        self.assertIsNone(v.exit_code(timeout=0.1) if os.path.exists(v.status_file) else None)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        v.wait_text(TOP_PROMPT)
        r, _ = nodes(self.dir)
        self.assertIn("Harold Whitcombe", r.stdout)
        self.assertNotIn("waiting", r.stdout)

    def test_a_local_call_names_its_line(self):
        self.door("node5.sock", cfg="sf.cfg", env={"KOVARI_COM1": ""})
        r = wait_for(lambda: (lambda r: r if "Rosa Lindqvist" in r.stdout else None)(nodes(self.dir)[0]),
                     10, what="the local call in the list")
        self.assertRegex(r.stdout, r"node5\.sock\s+2\s+Rosa Lindqvist\s+\d+\s+local\n")


    def test_a_line_handed_over_by_the_drop_file_is_named(self):
        path = os.path.join(self.dir, "node6.sock")
        held = os.open("/dev/null", os.O_RDONLY)  # keeps descriptor 3 out of the pair
        caller, door_end = socket.socketpair()
        self.addCleanup(caller.close)
        env = dict(os.environ, KOVARI_CONSOLE="socket:" + path, KOVARI_NODE="6")
        for k in [k for k in env if k.startswith("KOVARI_COM")]:
            del env[k]
        if held != 3:
            os.close(held)
            self.skipTest("descriptor 3 is taken")
        os.dup2(door_end.fileno(), 3)  # the handle examples/door32.cfg's drop file names
        try:
            door = subprocess.Popen([KOVARI, os.path.join(EXAMPLES, "door32.cfg")], cwd=SCREENS,
                                    env=env, pass_fds=(3,), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(3)
            door_end.close()
        self.addCleanup(lambda: door.poll() is None and (door.kill(), door.wait()))
        wait_for(lambda: TOP_PROMPT.encode() in read_until(caller, TOP_PROMPT.encode(), 1), 10,
                 what="the top menu at the caller")
        r, _ = nodes(self.dir)
        self.assertRegex(r.stdout, r"node6\.sock\s+6\s+Tomasz Wrona\s+\d+\s+COM1 DOOR32\.SYS fd:3\n")


class Strangers(unittest.TestCase):
    """Another user's server at a node's path in a shared folder: the viewer attaches to
    nothing there and sends it nothing; the node list leaves it out and says why."""

    def test_a_viewer_trusts_no_other_users_server(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to serve a socket as another user")
        d = tempfile.mkdtemp(prefix="kovari-shared-")
        self.addCleanup(shutil.rmtree, d, True)
        os.chmod(d, 0o1777)
        fake, typed = os.path.join(d, "node3.sock"), os.path.join(d, "typed")
        srv = subprocess.Popen(NOBODY + ["/usr/bin/python3", "-c", STRANGER, fake, typed],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (srv.kill(), srv.wait()))
        self.assertEqual(srv.stdout.readline().strip(), "ready")
        port = free_port()
        door = HeadlessDoor(os.path.join(d, "node2.sock"), port)
        self.addCleanup(door.close)
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()

        r, _ = nodes(d)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Harold Whitcombe", r.stdout)
        self.assertNotIn("Made Up Caller", r.stdout)
        self.assertEqual(r.stderr.strip().splitlines(), [
            "kovari: %s: served by another user (uid 65534), not by a door of yours: left out" % fake])

        v = Viewer(fake)
        self.addCleanup(v.close)
        v.type("my secret password")
        v.send("Enter")
        self.assertEqual(v.exit_code(), 1)
        self.assertIn("served by another user (uid 65534)", "".join(v.screen()))
        time.sleep(0.3)
        self.assertFalse(os.path.exists(typed), "the stranger heard from the viewer")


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

    def test_what_is_not_a_socket_is_named(self):
        d = tempfile.mkdtemp(prefix="kovari-nodes-")
        self.addCleanup(shutil.rmtree, d, True)
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        for path, kind in (("/etc/passwd", "a regular file"), (d, "a folder"), (fifo, "a FIFO"),
                           ("/dev/null", "a character device")):
            with self.subTest(path):
                r = subprocess.run([KOVARI, "--attach", path], capture_output=True, text=True,
                                   timeout=10, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "kovari: %s: not a socket (%s)\n" % (path, kind))

    def test_the_socket_is_private_from_its_bind_without_a_chmod(self):
        """A chmod of the path after the bind would follow a link swapped in meanwhile."""
        d = tempfile.mkdtemp(prefix="kovari-nodes-")
        self.addCleanup(shutil.rmtree, d, True)
        path, trace = os.path.join(d, "node.sock"), os.path.join(d, "trace")
        env = dict(os.environ, KOVARI_CONSOLE="socket:" + path, KOVARI_COM1="")
        door = subprocess.Popen(["strace", "-f", "-qq", "-o", trace, "-e", "trace=/chmod", KOVARI,
                                 os.path.join(EXAMPLES, "sf.cfg")], cwd=SCREENS, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=lambda: os.umask(0))
        self.addCleanup(lambda: door.poll() is None and (door.kill(), door.wait()))
        wait_for(lambda: os.path.exists(path), 10, what="the console socket")
        self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)
        os.kill(wait_for(lambda: child_named(door.pid, "kovari"), 5, what="the door"), signal.SIGTERM)
        door.wait(10)
        with open(trace) as f:
            self.assertNotIn(path, f.read())

    def test_a_socket_whose_owner_never_accepts_holds_neither_the_door_nor_its_signal(self):
        d = tempfile.mkdtemp(prefix="kovari-nodes-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "node.sock")
        owner = socket.socket(socket.AF_UNIX)
        owner.bind(path)
        owner.listen(0)
        self.addCleanup(owner.close)
        filler = socket.socket(socket.AF_UNIX)  # its backlog is full: a connect would wait
        filler.connect(path)
        self.addCleanup(filler.close)

        port = free_port()
        start = time.monotonic()
        door = HeadlessDoor(path, port)
        self.addCleanup(door.close)
        wait_for(lambda: "Waiting for a caller" in door.stderr(), 5, what="the door to go on")
        print("\nthe door past a socket that never accepts: %.2f s" % (time.monotonic() - start))
        warnings = [l for l in door.stderr().splitlines() if "KOVARI_CONSOLE" in l]
        self.assertEqual(warnings, ["kovari: KOVARI_CONSOLE: socket:%s: a program holds the socket "
                                    "there and does not answer" % path], door.stderr())
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode), "the live owner's socket stays")
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        caller.settle()
        self.assertIn(TOP_PROMPT, caller.text())

        # SIGTERM while the door is still asking ends it, as the quit key.
        door = HeadlessDoor(path, free_port())
        self.addCleanup(door.close)
        time.sleep(0.1)
        door.p.send_signal(signal.SIGTERM)
        self.assertEqual(door.p.wait(5), 0)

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
