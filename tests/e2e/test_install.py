"""A clean install into a temporary prefix holds the door, its manual page, the
screens and the examples; the page renders without warnings; and the installed door
runs a call from a copy of the installed files, as a sysop sets up a node."""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kovari_e2e import EXAMPLES, KOVARI, SCREENS, TOP, TelnetCaller, wait_for, wait_listening  # noqa: E402

BUILD = os.path.dirname(os.path.abspath(KOVARI))
EXAMPLE_FILES = [
    "README.md", "gap.cfg", "local.cfg", "pcb.cfg", "rbbs.cfg", "sf.cfg", "tribbs.cfg", "wc.cfg",
    "wwiv.cfg", "dropfiles/gap/DOOR.SYS", "dropfiles/pcb/PCBOARD.SYS", "dropfiles/pcb/USERS",
    "dropfiles/sf/SFDOORS.DAT", "dropfiles/rbbs/DORINFO1.DEF", "dropfiles/wc/CALLINFO.BBS",
    "dropfiles/tribbs/TRIBBS.SYS", "dropfiles/wwiv/CHAIN.TXT", "door32.cfg",
    "dropfiles/door32/DOOR32.SYS",
]


def screen_names(folder):
    return sorted(n for n in os.listdir(folder) if n.lower().endswith(".ans"))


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
        out = subprocess.run([door, "--version"], capture_output=True, text=True).stdout
        self.assertRegex(out, r"^kovari \d+\.\d+\.\d+\n$")

        page = os.path.join(self.prefix, "share", "man", "man1", "kovari.1")
        self.assertTrue(filecmp.cmp(page, os.path.join(TOP, "docs", "kovari.1"), shallow=False))

        screens = os.path.join(self.share, "screens")
        names = screen_names(screens)
        self.assertEqual(len(names), 41)
        self.assertEqual(names, screen_names(SCREENS))
        self.assertIn("KOVARI.ANS", names)
        for n in names + ["README.md"]:
            with self.subTest(screen=n):
                self.assertTrue(filecmp.cmp(os.path.join(screens, n), os.path.join(SCREENS, n),
                                            shallow=False))
        self.assertEqual(sorted(os.listdir(screens)), sorted(names + ["README.md"]))

        examples = os.path.join(self.share, "examples")
        installed = sorted(os.path.relpath(os.path.join(d, f), examples)
                           for d, _, files in os.walk(examples) for f in files)
        self.assertEqual(installed, sorted(EXAMPLE_FILES))
        for rel in EXAMPLE_FILES:
            with self.subTest(example=rel):
                self.assertTrue(filecmp.cmp(os.path.join(examples, rel), os.path.join(EXAMPLES, rel),
                                            shallow=False))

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
            door = subprocess.Popen([os.path.join(self.prefix, "bin", "kovari"), "../examples/gap.cfg"],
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


if __name__ == "__main__":
    unittest.main()
