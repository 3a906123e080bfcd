"""The Linux recipes of the README, each run from its file in docs/recipes/ as a
sysop would install it: a systemd socket with Accept=yes (systemd-socket-activate
plays systemd), an inetd line, and a DOOR32.SYS board that runs the wrapper
without a shell on two nodes sharing one configuration."""
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, TOP, free_port, read_until, wait_for  # noqa: E402

RECIPES = os.path.join(TOP, "docs", "recipes")
TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
ACTIVATE = shutil.which("systemd-socket-activate")


def recipe(name):
    with open(os.path.join(RECIPES, name)) as f:
        return f.read()




def read_to_end(sock, timeout=10.0):
    return read_until(sock, b"\0never\0", timeout)


def connect(port, timeout=10.0):
    holder = []

    def attempt():
        try:
            holder.append(socket.create_connection(("127.0.0.1", port), timeout=1))
            return True
        except OSError:
            return False
    wait_for(attempt, timeout, what="a listener on %d" % port)
    return holder[0]


class Recipes(unittest.TestCase):
    def setUp(self):
        # The node folder of the recipes, /srv/kovari, made here.
        self.home = tempfile.mkdtemp(prefix="kovari-recipes-")
        self.addCleanup(shutil.rmtree, self.home, True)
        shutil.copytree(SCREENS, os.path.join(self.home, "screens"))
        shutil.copytree(EXAMPLES, os.path.join(self.home, "examples"))
        self.log = os.path.join(self.home, "calls.log")
        self.run_dir = os.path.join(self.home, "run")  # the unit's RuntimeDirectory
        os.mkdir(self.run_dir)

    def placed(self, text):
        return (text.replace("/srv/kovari", self.home).replace("/usr/local/bin/kovari", KOVARI)
                .replace("/run/kovari", self.run_dir).replace("%i", "7-127.0.0.1:2323-127.0.0.1:40000"))

    def activate(self, port, args):
        p = subprocess.Popen([ACTIVATE, "-l", "127.0.0.1:%d" % port, "-a"] + args,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def stop():
            p.terminate()
            p.wait(10)
            p.stderr.close()
        self.addCleanup(stop)
        return p

    def log_events(self):
        with open(self.log) as f:
            return [line.split(" ", 1)[1] for line in f.read().splitlines()]

    def call(self, port):
        caller = connect(port)
        self.addCleanup(caller.close)
        seen = read_until(caller, TOP_PROMPT)
        self.assertIn(TOP_PROMPT, seen)
        caller.sendall(b"\r")
        return seen + read_to_end(caller)

    @unittest.skipUnless(ACTIVATE, "systemd-socket-activate (Debian's systemd) not installed")
    def test_systemd_socket_with_accept(self):
        self.assertRegex(recipe("kovari.socket"), r"(?m)^Accept=yes$")
        raw = recipe("kovari@.service")
        # The sockets of all callers share the runtime folder, which must outlive each call.
        self.assertRegex(raw, r"(?m)^RuntimeDirectory=kovari$")
        self.assertRegex(raw, r"(?m)^RuntimeDirectoryPreserve=yes$")
        unit = self.placed(raw)
        env = []
        for value in re.findall(r"(?m)^Environment=(.*)$", unit):
            for assignment in shlex.split(value):
                env += ["-E", assignment]
        command = shlex.split(re.search(r"(?m)^ExecStart=(.*)$", unit).group(1))
        port = free_port()
        self.activate(port, env + command)
        caller = connect(port)
        self.addCleanup(caller.close)
        self.assertIn(TOP_PROMPT, read_until(caller, TOP_PROMPT))
        # The call can be watched: its console socket is listed while it runs.
        nodes = subprocess.run([KOVARI, "--nodes", self.run_dir], capture_output=True,
                               text=True, timeout=10)
        self.assertIn("Harold Whitcombe", nodes.stdout)
        self.assertIn("7-127.0.0.1:2323-127.0.0.1:40000.sock", nodes.stdout)
        caller.sendall(b"\r")
        read_to_end(caller)
        wait_for(lambda: os.path.exists(self.log) and len(self.log_events()) >= 2, 15,
                 what="the call logged")
        facts = 'node 2 caller "Harold Whitcombe" line COM1 38400: '
        self.assertEqual(self.log_events()[-2:],
                         [facts + "start", facts + "end: the caller left the door, exit code 0"])

    @unittest.skipUnless(ACTIVATE, "systemd-socket-activate (Debian's systemd) not installed")
    def test_inetd_line(self):
        line = [l for l in recipe("inetd.conf").splitlines() if l and not l.startswith("#")]
        self.assertEqual(len(line), 1)
        fields = self.placed(line[0]).split()
        self.assertEqual(fields[1:5], ["stream", "tcp", "nowait", "bbs"])
        program, argv = fields[5], fields[6:]
        port = free_port()
        # inetd passes the socket as 0, 1 and 2: the stand-in adds 2.
        self.activate(port, ["--inetd", "/bin/sh", "-c", 'exec "$@" 2>&1', "inetd",
                             program] + argv[1:])
        seen = self.call(port)
        wait_for(lambda: os.path.exists(self.log) and len(self.log_events()) >= 2, 15,
                 what="the call logged")
        self.assertTrue(self.log_events()[-1].endswith("end: the caller left the door, exit code 0"))
        self.assertNotIn(b"caller \"", seen)  # the log's lines never reach the caller

    def test_door32_board_runs_the_wrapper_without_a_shell(self):
        """A stand-in DOOR32 board: two nodes, one configuration, each node's drop file
        naming the caller's socket by its descriptor, the door entry run with no shell."""
        shutil.copy(os.path.join(RECIPES, "nodes.cfg"), self.home)
        wrapper = os.path.join(RECIPES, "kovari-door")
        nodes = os.path.join(self.home, "bbs")
        env = dict(os.environ, KOVARI_HOME=self.home, BBS_NODES=nodes, KOVARI_BIN=KOVARI)
        for k in [k for k in env if k.startswith("KOVARI_COM") or k == "KOVARI_CONSOLE"]:
            del env[k]
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)
        port = server.getsockname()[1]
        callers = {}
        doors = {}
        for node, name in ((1, "Ida Brenner"), (2, "Oskar Lund")):
            callers[node] = socket.create_connection(("127.0.0.1", port))
            self.addCleanup(callers[node].close)
            conn, _ = server.accept()
            os.makedirs(os.path.join(nodes, "node%d" % node), exist_ok=True)
            with open(os.path.join(nodes, "node%d" % node, "door32.sys"), "w") as f:
                f.write("2\n%d\n115200\nStand-in Board 1.0\n%d\n%s\n%s\n20\n30\n1\n%d" % (
                    conn.fileno(), 40 + node, name, name.split()[0].lower(), node))
            doors[node] = subprocess.Popen([wrapper, str(node)], env=env, pass_fds=(conn.fileno(),),
                                           stderr=subprocess.PIPE)
            conn.close()
        for node in (1, 2):
            self.assertIn(TOP_PROMPT, read_until(callers[node], TOP_PROMPT))
        for node in (1, 2):
            callers[node].sendall(b"\r")
            self.assertEqual(doors[node].wait(15), 0)
            doors[node].stderr.close()
        events = self.log_events()
        for node, name in ((1, "Ida Brenner"), (2, "Oskar Lund")):
            facts = 'node %d caller "%s" line COM1 115200: ' % (node, name)
            self.assertIn(facts + "start", events)
            self.assertIn(facts + "end: the caller left the door, exit code 0", events)

    def test_wrapper_refuses_a_node_that_is_no_number(self):
        for node in ("", "1;rm", "../2"):
            p = subprocess.run([os.path.join(RECIPES, "kovari-door"), node],
                               env=dict(os.environ, KOVARI_HOME=self.home, KOVARI_BIN="/bin/false"),
                               capture_output=True)
            self.assertEqual(p.returncode, 1, node)
            self.assertIn(b"usage: kovari-door NODE", p.stderr)


if __name__ == "__main__":
    unittest.main()
