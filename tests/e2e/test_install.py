"""A clean install into a temporary prefix holds the door, its wrapper, its manual
page, the screens, the examples and the documents; the page renders without warnings;
the installed door runs a call from a copy of the installed files, as a sysop sets up a
node; and the installed wrapper finds the door beside it with nothing on PATH."""
import filecmp
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import (EXAMPLES, KOVARI, SCREENS, TOP, TelnetCaller, read_until,  # noqa: E402
                        wait_for, wait_listening)

BUILD = os.path.dirname(os.path.abspath(KOVARI))
# A door built for another machine runs through its emulator (the arm64 build's qemu-user).
EMULATOR = shlex.split(os.environ.get("KOVARI_EMULATOR", ""))
TOP_PROMPT = b"Please enter your selection or [ENTER] to exit:"
EXAMPLE_FILES = [
    "README.md", "gap.cfg", "local.cfg", "pcb.cfg", "rbbs.cfg", "sf.cfg", "tribbs.cfg", "wc.cfg",
    "wwiv.cfg", "dropfiles/gap/DOOR.SYS", "dropfiles/pcb/PCBOARD.SYS", "dropfiles/pcb/USERS",
    "dropfiles/sf/SFDOORS.DAT", "dropfiles/rbbs/DORINFO1.DEF", "dropfiles/wc/CALLINFO.BBS",
    "dropfiles/tribbs/TRIBBS.SYS", "dropfiles/wwiv/CHAIN.TXT", "door32.cfg",
    "dropfiles/door32/DOOR32.SYS",
]


def screen_names(folder):
    return sorted(n for n in os.listdir(folder) if n.lower().endswith(".ans"))


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, files in os.walk(folder) for f in files)


def same_files(test, installed, source, names):
    for n in names:
        with test.subTest(file=n):
            test.assertTrue(filecmp.cmp(os.path.join(installed, n), os.path.join(source, n),
                                        shallow=False), n)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kovari-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        cls.share = os.path.join(cls.prefix, "share", "kovari")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_file_is_installed(self):
        door = os.path.join(self.prefix, "bin", "kovari")
        self.assertTrue(os.access(door, os.X_OK), door)
        out = subprocess.run(EMULATOR + [door, "--version"], capture_output=True, text=True).stdout
        self.assertRegex(out, r"^kovari \d+\.\d+\.\d+\n$")
        wrapper = os.path.join(self.prefix, "bin", "kovari-door")
        self.assertTrue(os.access(wrapper, os.X_OK), wrapper)
        self.assertTrue(filecmp.cmp(wrapper, os.path.join(TOP, "docs", "recipes", "kovari-door"),
                                    shallow=False))
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "bin"))), ["kovari", "kovari-door"])

        page = os.path.join(self.prefix, "share", "man", "man1", "kovari.1")
        self.assertTrue(filecmp.cmp(page, os.path.join(TOP, "docs", "kovari.1"), shallow=False))

        screens = os.path.join(self.share, "screens")
        names = screen_names(screens)
        self.assertEqual(len(names), 41)
        self.assertEqual(names, screen_names(SCREENS))
        self.assertIn("KOVARI.ANS", names)
        # Every screen and its plain twin, if it has one, and the folder's README.
        shipped = sorted(n for n in os.listdir(SCREENS)
                         if n.lower().endswith((".ans", ".asc")) or n == "README.md")
        self.assertEqual(sorted(os.listdir(screens)), shipped)
        same_files(self, screens, SCREENS, shipped)

        examples = os.path.join(self.share, "examples")
        self.assertEqual(files_under(examples), sorted(EXAMPLE_FILES))
        same_files(self, examples, EXAMPLES, EXAMPLE_FILES)

        # The documents: the README, every page of docs/ and the recipes.
        doc = os.path.join(self.prefix, "share", "doc", "kovari")
        pages = sorted(n for n in os.listdir(os.path.join(TOP, "docs")) if n.endswith(".md"))
        self.assertIn("wwiv.md", pages)
        recipes = files_under(os.path.join(TOP, "docs", "recipes"))
        self.assertIn("kovari@.service", recipes)
        self.assertEqual(files_under(doc),
                         sorted(["README.md"] + pages + [os.path.join("recipes", r) for r in recipes]))
        same_files(self, doc, os.path.join(TOP, "docs"),
                   pages + [os.path.join("recipes", r) for r in recipes])
        same_files(self, doc, TOP, ["README.md"])

    def test_installed_examples_readme_needs_no_source_tree(self):
        with open(os.path.join(self.share, "examples", "README.md")) as f:
            text = f.read()
        running = text[text.index("## Running them"):]
        # The commands it gives run the installed door from a copy of the installed files.
        self.assertIn("cp -r /usr/share/kovari/screens /usr/share/kovari/examples ~/kovari/", running)
        self.assertIn("    kovari ../examples/local.cfg /L", running)
        self.assertNotIn("    ../build/", running)

    def test_manual_page_renders_without_warnings(self):
        page = os.path.join(self.prefix, "share", "man", "man1", "kovari.1")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        if shutil.which("man"):
            cmd = ["man", "--warnings", "-l", page]
        elif shutil.which("groff"):
            cmd = ["groff", "-man", "-ww", "-z", "-Tutf8", page]
        elif shutil.which("mandoc"):
            cmd = ["mandoc", "-T", "lint", "-W", "warning", page]
        else:
            self.skipTest("no man, groff or mandoc")
        r = subprocess.run(cmd, capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        if cmd[0] == "man":
            for heading in ("SYNOPSIS", "CONFIGURATION FILE", "BBS KINDS", "THE CALLER'S LINE",
                            "HOT KEYS", "EXIT STATUS", "DIAGNOSTICS", "ENVIRONMENT"):
                self.assertIn(heading, r.stdout)
            self.assertIn("\u25a0 ERROR: Invalid Nonstandard IRQ!", r.stdout)

    def test_installed_door_runs_a_call_from_a_node_copy(self):
        # As the README says: a writable copy of screens/ and examples/, then the door
        # from screens/, whose examples find their drop files at ..\examples.
        node = os.path.join(self.tmp, "node")
        os.makedirs(node)
        for part in ("screens", "examples"):
            shutil.copytree(os.path.join(self.share, part), os.path.join(node, part))
        err_path = os.path.join(self.tmp, "door.err")
        env = dict(os.environ, KOVARI_COM1="listen:127.0.0.1:0", KOVARI_CONSOLE="none")
        with open(err_path, "w") as err:
            door = subprocess.Popen(EMULATOR + [os.path.join(self.prefix, "bin", "kovari"),
                                                "../examples/gap.cfg"],
                                    cwd=os.path.join(node, "screens"), env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            caller = TelnetCaller(wait_listening(err_path))
            wait_for(lambda: (caller.pump(0.05), "[ENTER] to exit:" in caller.text())[1], 15,
                     what="the top menu's prompt")
            self.assertIn("S I L V E R   B I R C H", caller.text())
            caller.send(b"\r")
            self.assertEqual(door.wait(timeout=15), 0)
            caller.close()
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()

    @unittest.skipIf(EMULATOR, "the wrapper execs the door itself, which only the host's own "
                     "architecture can run without binfmt_misc")
    def test_installed_wrapper_runs_the_door_beside_it(self):
        # A DOOR32 board running the wrapper without a shell, nothing on PATH: the
        # wrapper can only have found the door in its own folder.
        home = os.path.join(self.tmp, "wrapped")
        os.makedirs(os.path.join(home, "bbs", "node1"))
        shutil.copytree(os.path.join(self.share, "screens"), os.path.join(home, "screens"))
        shutil.copy(os.path.join(self.prefix, "share", "doc", "kovari", "recipes", "nodes.cfg"), home)
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)
        caller = socket.create_connection(server.getsockname())
        self.addCleanup(caller.close)
        conn, _ = server.accept()
        self.addCleanup(conn.close)
        with open(os.path.join(home, "bbs", "node1", "door32.sys"), "w") as f:
            f.write("2\n%d\n115200\nStand-in Board 1.0\n41\nIda Brenner\nida\n20\n30\n1\n1"
                    % conn.fileno())
        empty = os.path.join(self.tmp, "empty-path")
        os.makedirs(empty, exist_ok=True)
        env = {"PATH": empty, "KOVARI_HOME": home, "BBS_NODES": os.path.join(home, "bbs"),
               "LANG": "C.UTF-8"}
        door = subprocess.Popen([os.path.join(self.prefix, "bin", "kovari-door"), "1"], env=env,
                                pass_fds=(conn.fileno(),), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            conn.close()
            seen = read_until(caller, TOP_PROMPT, 15)
            self.assertIn(TOP_PROMPT, seen, door.stderr.read() if door.poll() is not None else "")
            caller.sendall(b"\r")
            self.assertEqual(door.wait(timeout=15), 0, door.stderr.read())
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
            door.stderr.close()
        with open(os.path.join(home, "calls.log")) as f:
            self.assertIn('caller "Ida Brenner"', f.read())


if __name__ == "__main__":
    unittest.main()
