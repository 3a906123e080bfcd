"""The Debian packages that tools/package built into dist/, as a sysop meets them: both
hold what they should for their architecture; the amd64 one installs with apt-get,
serves a local call under tmux and a telnet call on listen: from the installed files
alone, and leaves nothing behind once purged; the arm64 one's door serves the same local
call under qemu-user. Run as root by tools/run-tests' package leg: it installs and
purges the amd64 package on this machine."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from kovari_e2e import EXAMPLES, SCREENS, TOP, TelnetCaller, Tmux, wait_for, wait_listening  # noqa: E402

with open(os.path.join(TOP, "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(kovari VERSION ([0-9.]+)", f.read()).group(1)
DEBS = {arch: os.path.join(TOP, "dist", "kovari_%s_%s.deb" % (VERSION, arch))
        for arch in ("amd64", "arm64")}
ELF_MACHINE = {"amd64": 0x3E, "arm64": 0xB7}
TOP_PROMPT = "Please enter your selection or [ENTER] to exit:"
SUB_PROMPT = 'Enter your selection ["!" Return to Main or ENTER to exit]'


def run(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, check=True, **kw).stdout


def contents(deb):
    """The package's paths, as absolute paths, folders with a trailing slash."""
    paths = []
    for line in run("dpkg-deb", "-c", deb).splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        paths.append(name[1:] if name != "./" else "/")
    return paths


def repo_files(folder, pattern=None):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder)
                  for f in files if pattern is None or re.search(pattern, f))


def local_call(test, command, cwd):
    """A local logon under tmux: the top menu, one entry of the main commands, then ENTER."""
    t = Tmux(command, cwd=cwd, env={"PATH": "/usr/bin:/bin"})
    test.addCleanup(t.close)
    t.wait_text("Please enter your name:", 30)
    t.type("Ada Lovelace")
    t.send("Enter")
    t.wait_text(TOP_PROMPT, 30)
    test.assertIn("Ada Lovelace", t.screen()[23])
    t.type("a")
    t.wait_text(SUB_PROMPT, 30)
    t.type("m")
    t.wait_text("MESSAGE SECTION", 30)  # the entry's page, held at its more-prompt
    t.wait_text("<S>top, <N>onstop, <ENTER> to continue", 30)
    t.type("n")
    wait_for(lambda: SUB_PROMPT in t.text() and "<S>top" not in t.text(), 30,
             what="the main commands again")
    t.send("Enter")
    test.assertEqual(t.exit_code(30), 0)
    test.assertTrue(t.modes_restored(), "the terminal's modes changed")


class Contents(unittest.TestCase):
    def test_both_packages_hold_the_door_and_its_files(self):
        screens = repo_files(SCREENS, r"(?i)\.(ans|asc)$|^README\.md$")
        examples = [n for n in repo_files(EXAMPLES) if not n.startswith(".git")]
        docs = sorted(n for n in os.listdir(os.path.join(TOP, "docs")) if n.endswith(".md"))
        recipes = repo_files(os.path.join(TOP, "docs", "recipes"))
        want = (["/usr/bin/kovari", "/usr/bin/kovari-door", "/usr/share/man/man1/kovari.1.gz",
                 "/usr/share/man/man1/kovari-door.1.gz", "/usr/share/doc/kovari/README.md",
                 "/usr/share/doc/kovari/copyright", "/usr/share/doc/kovari/changelog.gz"] +
                ["/usr/share/kovari/screens/" + n for n in screens] +
                ["/usr/share/kovari/examples/" + n for n in examples] +
                ["/usr/share/doc/kovari/" + n for n in docs] +
                ["/usr/share/doc/kovari/recipes/" + n for n in recipes])
        self.assertIn("/usr/share/doc/kovari/recipes/kovari@.service", want)
        for arch, deb in DEBS.items():
            with self.subTest(arch=arch):
                fields = {k: run("dpkg-deb", "-f", deb, k).strip()
                          for k in ("Package", "Version", "Architecture", "Depends")}
                self.assertEqual(fields["Package"], "kovari")
                self.assertEqual(fields["Version"], VERSION)
                self.assertEqual(fields["Architecture"], arch)
                for lib in ("libc6", "libtinfo6", "libtelnet2"):
                    self.assertRegex(fields["Depends"], r"(^|, )%s( |,|$)" % lib)
                files = [p for p in contents(deb) if not p.endswith("/")]
                self.assertEqual(sorted(files), sorted(want))
                # The units are examples: nothing starts by itself after an install.
                self.assertFalse([p for p in contents(deb) if p.startswith(("/etc", "/lib", "/usr/lib"))])

    def test_the_door_is_built_for_the_packages_architecture(self):
        for arch, deb in DEBS.items():
            with self.subTest(arch=arch):
                with tempfile.TemporaryDirectory() as d:
                    run("dpkg-deb", "-x", deb, d)
                    with open(os.path.join(d, "usr", "bin", "kovari"), "rb") as f:
                        head = f.read(20)
                    self.assertEqual(head[:4], b"\x7fELF")
                    self.assertEqual(int.from_bytes(head[18:20], "little"), ELF_MACHINE[arch])

    def test_copyright_and_changelog(self):
        with tempfile.TemporaryDirectory() as d:
            run("dpkg-deb", "-x", DEBS["amd64"], d)
            doc = os.path.join(d, "usr", "share", "doc", "kovari")
            with open(os.path.join(doc, "copyright")) as f:
                text = f.read()
            self.assertTrue(text.startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
            for licence in ("public-domain", "MIT/X11", "GPL-3+ with GCC-exception-3.1"):
                self.assertIn("\nLicense: " + licence + "\n", text)
            with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
                self.assertTrue(f.readline().startswith("kovari (%s) " % VERSION))

    @unittest.skipUnless(shutil.which("qemu-aarch64"), "qemu-user not installed")
    def test_arm64_door_serves_a_local_call_under_qemu(self):
        d = tempfile.mkdtemp(prefix="kovari-deb-arm64-")
        self.addCleanup(shutil.rmtree, d, True)
        run("dpkg-deb", "-x", DEBS["arm64"], d)
        local_call(self, "qemu-aarch64 %s/usr/bin/kovari ../examples/local.cfg /L" % d,
                   os.path.join(d, "usr", "share", "kovari", "screens"))


@unittest.skipUnless(os.geteuid() == 0, "installs the package: root only")
class Installed(unittest.TestCase):
    """In order: install, the two calls, purge."""

    @classmethod
    def setUpClass(cls):
        if subprocess.run(["dpkg-query", "-W", "kovari"], capture_output=True).returncode == 0:
            raise unittest.SkipTest("a kovari package is installed here already")
        cls.paths = contents(DEBS["amd64"])
        cls.there_before = {p for p in cls.paths if os.path.lexists(p)}
        cls.apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        r = subprocess.run(cls.apt + ["install", "--no-install-recommends", DEBS["amd64"]],
                           capture_output=True, text=True, env=env)
        if r.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(cls.apt + ["purge", "kovari"], capture_output=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))

    def test_1_installed_files(self):
        self.assertEqual(shutil.which("kovari", path="/usr/bin"), "/usr/bin/kovari")
        self.assertEqual(run("/usr/bin/kovari", "--version"), "kovari %s\n" % VERSION)
        for page in ("kovari", "kovari-door"):
            self.assertEqual(run("man", "-w", page).strip(), "/usr/share/man/man1/%s.1.gz" % page)
        r = subprocess.run(["/usr/bin/kovari-door"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("usage: kovari-door NODE", r.stderr)

    def test_2_local_call_from_the_installed_files(self):
        local_call(self, "kovari ../examples/local.cfg /L", "/usr/share/kovari/screens")

    def test_3_telnet_call_on_listen(self):
        node = tempfile.mkdtemp(prefix="kovari-deb-node-")
        self.addCleanup(shutil.rmtree, node, True)
        for part in ("screens", "examples"):
            shutil.copytree(os.path.join("/usr/share/kovari", part), os.path.join(node, part))
        err_path = os.path.join(node, "door.err")
        env = {"PATH": "/usr/bin:/bin", "KOVARI_COM1": "listen:127.0.0.1:0,utf8",
               "KOVARI_CONSOLE": "none", "LANG": "C.UTF-8"}
        with open(err_path, "w") as err:
            door = subprocess.Popen(["kovari", "../examples/gap.cfg"], cwd=os.path.join(node, "screens"),
                                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err)
        try:
            caller = TelnetCaller(wait_listening(err_path))
            wait_for(lambda: (caller.pump(0.05), TOP_PROMPT in caller.text())[1], 15,
                     what="the top menu's prompt")
            self.assertIn("S I L V E R   B I R C H", caller.text())
            caller.send(b"a")
            wait_for(lambda: (caller.pump(0.05), SUB_PROMPT in caller.text())[1], 15,
                     what="the main commands")
            caller.send(b"\r")
            self.assertEqual(door.wait(timeout=15), 0)
            caller.close()
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()

    def test_4_purge_leaves_nothing(self):
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run(*(self.apt + ["purge", "kovari"]), env=env)
        self.assertNotEqual(subprocess.run(["dpkg-query", "-W", "-f=${Status}", "kovari"],
                                           capture_output=True, text=True).stdout,
                            "install ok installed")
        left = [p for p in self.paths if p not in self.there_before and os.path.lexists(p.rstrip("/") or "/")]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
