"""The Windows zip that tools/package built into dist/, as a Windows sysop meets it:
one folder with kovari.exe and nothing it needs beside it, the screens and examples as
the repository has them, the text files with CR LF ends; unpacked, its door answers
--version and finds every screen of its own folder (under Wine, in the Windows build's
prefix). Run by tools/run-tests' windows leg."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from kovari_e2e import EXAMPLES, SCREENS, TOP  # noqa: E402

with open(os.path.join(TOP, "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(kovari VERSION ([0-9.]+)", f.read()).group(1)
ZIP = os.path.join(TOP, "dist", "kovari-%s-win64.zip" % VERSION)
NAME = "kovari-%s-win64/" % VERSION
WINE_RUN = os.path.join(TOP, "cmake", "wine-run")
PREFIX = os.environ.get("KOVARI_WINE_PREFIX", os.path.join(TOP, "build", "windows", "wine"))


def shipped(folder, keep=lambda name: True):
    out = []
    for root, _, files in os.walk(folder):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), folder)
            if keep(rel):
                out.append(rel.replace(os.sep, "/"))
    return sorted(out)


class WindowsZip(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(ZIP), "no %s: tools/package win64 builds it" % ZIP)
        self.zip = zipfile.ZipFile(ZIP)
        self.addCleanup(self.zip.close)
        self.names = [n for n in self.zip.namelist() if not n.endswith("/")]

    def test_one_folder_with_the_door_the_screens_and_the_examples(self):
        self.assertTrue(all(n.startswith(NAME) for n in self.zip.namelist()), self.names[:5])
        inside = sorted(n[len(NAME):] for n in self.names)
        screens = ["screens/" + n for n in shipped(SCREENS, lambda n: n.lower()[-4:] in (".ans", ".asc"))]
        examples = ["examples/" + n for n in shipped(
            EXAMPLES, lambda n: not os.path.basename(n).startswith(".git"))]
        self.assertEqual(len(screens), 82)
        self.assertEqual(inside, sorted(
            ["kovari.exe", "README.txt", "README.md", "docs/windows.md", "kovari.bat", "node.cfg"]
            + screens + examples))
        # The screens and the drop files byte for byte: the door reads them as they are.
        for rel in screens + examples:
            with open(os.path.join(TOP, rel), "rb") as f:
                want = f.read()
            if rel.endswith(".md"):
                want = want.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            self.assertEqual(self.zip.read(NAME + rel), want, rel)

    def test_text_for_windows_has_cr_lf_line_ends(self):
        for rel in ("README.txt", "README.md", "docs/windows.md", "kovari.bat", "node.cfg"):
            data = self.zip.read(NAME + rel)
            self.assertNotIn(b"\n", data.replace(b"\r\n", b""), rel)
            self.assertTrue(data.endswith(b"\r\n"), rel)

    def test_the_door_is_a_64_bit_windows_program_needing_no_dll_beside_it(self):
        exe = self.zip.read(NAME + "kovari.exe")
        self.assertEqual(exe[:2], b"MZ")
        pe = int.from_bytes(exe[0x3C:0x40], "little")
        self.assertEqual(exe[pe:pe + 4], b"PE\0\0")
        self.assertEqual(int.from_bytes(exe[pe + 4:pe + 6], "little"), 0x8664)  # x86-64
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "kovari.exe")
            with open(path, "wb") as f:
                f.write(exe)
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True,
                                  text=True, check=True).stdout
        dlls = sorted(set(d.upper() for d in re.findall(r"DLL Name: (\S+)", dump)))
        self.assertTrue(dlls, "no imports found")
        windows_own = {"KERNEL32.DLL", "ADVAPI32.DLL", "WS2_32.DLL", "MSVCRT.DLL", "SHELL32.DLL",
                       "USER32.DLL"}
        self.assertEqual([d for d in dlls if d not in windows_own], [])

    @unittest.skipUnless(os.path.exists(os.path.join(PREFIX, "system.reg")),
                         "the Windows build's Wine prefix (cmake --preset windows)")
    def test_unpacked_the_door_runs_and_finds_its_screens(self):
        with tempfile.TemporaryDirectory() as d:
            self.zip.extractall(d)
            top = os.path.join(d, NAME)
            exe = os.path.join(top, "kovari.exe")

            def door(*args):
                return subprocess.run([WINE_RUN, PREFIX, exe] + list(args), cwd=top,
                                      capture_output=True, timeout=60)
            version = door("--version")
            self.assertEqual(version.returncode, 0, version.stderr)
            self.assertEqual(version.stdout.decode().strip(), "kovari " + VERSION)
            check = door("--check-screens", "screens")
            self.assertEqual(check.returncode, 0, check.stdout.decode("cp437"))
            self.assertRegex(check.stdout.decode("cp437"), r"41 files: 41 found")


if __name__ == "__main__":
    unittest.main()
