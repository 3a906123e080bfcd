#!/usr/bin/python3
"""Builds the seed corpora in fuzz/corpus/<target>/ from the test fixtures: the
board's screens, the real ANSI art and drop files, the examples' drop files, and
key, telnet and caller scripts laid out for FuzzedDataProvider."""
import hashlib
import os
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTDATA = os.environ.get("KOVARI_TESTDATA_DIR", os.path.join(TOP, "tests", "data"))
OUT = os.path.join(TOP, "fuzz", "corpus")


class Provider:
    """Writes the bytes that FuzzedDataProvider will read back: plain bytes from the
    front, integers and booleans from the back."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order they are consumed

    def integral(self, value, lo, hi):
        rng = hi - lo
        v = value - lo
        n = 0
        while n < 8 and (rng >> (8 * n)) > 0:
            n += 1
        self.back += bytes((v >> (8 * (n - 1 - i))) & 0xFF for i in range(n))

    def bool(self, b):
        self.back.append(1 if b else 0)

    def data(self, b):
        self.front += b

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files(folder, limit=64 * 1024):
    out = []
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            p = os.path.join(folder, name)
            if os.path.isfile(p) and os.path.getsize(p) <= limit and name != "SOURCES.txt" and name != "README.md":
                out.append((name, read(p)))
    return out


def put(target, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


E = b"\x1b"


def ansi():
    for _, b in files(os.path.join(TOP, "screens")) + files(os.path.join(TESTDATA, "ans")):
        put("ansi", b)
        put("screen", b)
    for s in [E + b"[2J" + E + b"[23;80Hx\r\n\n", E + b"[s" + E + b"[99;99H" + E + b"[u",
              E + b"[1;5;44;31mA" + E + b"[0m" + E + b"[K", E + b"[5A" + E + b"[3B" + E + b"[9C" + E + b"[2D",
              b"\x08\x08\x07\x0c\tTab", E + b"[;H" + E + b"[65535;65535H" + E + b"[999999999999C"]:
        put("ansi", s)
    long_lines = b"".join(b"%d " % i * 40 + b"\r\n" for i in range(60)) + b"\x1a after the end"
    put("screen", long_lines)
    put("screen", b"a\rb\nc\r\n\n\r" * 30)


def drop_texts():
    kinds = {"DOOR.SYS": 0, "DORINFO1.DEF": 1, "CHAIN.TXT": 2, "TRIBBS.SYS": 3, "CALLINFO.BBS": 4, "SFDOORS.DAT": 5,
             "DOOR32.SYS": 6}
    found = []
    for sub in ("gap", "rbbs", "wwiv", "tribbs", "wc", "sf", "door32"):
        for name, b in files(os.path.join(TOP, "examples", "dropfiles", sub)):
            found.append((kinds[name.upper()], b))
    for name, b in files(os.path.join(TESTDATA, "dropfiles")):
        base = name.upper().split(".")[0] + "." + name.upper().split(".")[1]
        if base in kinds:
            found.append((kinds[base], b))
    return found


def textfile():
    for kind, b in drop_texts():
        p = Provider()
        script = bytes([0, 0, 1, 2, 3, 4, 5 | (3 << 5), 6, 0, 1, 0, 0]) if kind else bytes([0, 1, 0, 3, 2, 0])
        p.integral(len(script), 0, 32)
        p.data(script)
        p.data(b)
        put("textfile", p.bytes())
    for cfg in files(os.path.join(TOP, "examples")):
        if cfg[0].endswith(".cfg"):
            p = Provider()
            p.integral(5, 0, 32)
            p.data(bytes([0, 0, 0, 0, 1]))
            p.data(cfg[1])
            put("textfile", p.bytes())
    for word in [b"$7FFFFFFF", b"-2147483648", b"2147483648", b"12.75", b"$", b"-", b"  +5 x", b"1\x1a2"]:
        p = Provider()
        p.integral(3, 0, 32)
        p.data(bytes([1, 2, 3]))
        p.data(word + b"\r\n")
        put("textfile", p.bytes())


def dropfile():
    for kind, b in drop_texts():
        put("dropfile", bytes([kind]) + b)


def pcboard():
    d = os.path.join(TOP, "examples", "dropfiles", "pcb")
    pcb, users = read(os.path.join(d, "PCBOARD.SYS")), read(os.path.join(d, "USERS"))
    put("pcboard", pcb[:128].ljust(128, b" ") + users)
    put("pcboard", pcb[:128].ljust(128, b" ") + users[:200])
    put("pcboard", pcb[:60])


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def telnet():
    seeds = [
        bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3]) + b"hello\r\n",
        bytes([IAC, WILL, 24, IAC, SB, 24, 0]) + b"ANSI" + bytes([IAC, SE]) + b"x\r\0y",
        bytes([IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 25, IAC, SE]),
        bytes([IAC, IAC, IAC, 241, IAC, 246, 13, 10, 13, 0, 13]),
        bytes([IAC, WILL, 86, IAC, SB, 86, IAC, SE]) + b"after",
        bytes([IAC, SB, 24]) + b"A" * 200,
    ]
    for s in seeds:
        for chunk in (64, 1, 3):
            p = Provider()
            for i in range(0, len(s), chunk):
                p.integral(min(chunk, len(s) - i), 1, 64)
                p.data(s[i:i + chunk])
            put("telnet", p.bytes())


def keys():
    seqs = [[b"\x1bOP", b"\x1b[A", b"\x1b[11~", b"\x1bd", b"\x1b[H"], [b"\x1b", b"[", b"2", b"1~"],
            [b"\x1b[[A", b"\x1b[M !!", b"\xc3\xa9", b"\xe2\x96\x88", b"\r\n", b"\x7f", b"\x03"],
            [b"\x1b[1;5A", b"\x1b[200~paste\x1b[201~", b"\x1b\x1b", b"\x1bO"]]
    for seq in seqs:
        for wait in (0, 40000):
            p = Provider()
            for s in seq:
                p.integral(wait, 0, 60000)
                p.bool(wait > 0)
                p.integral(len(s), 1, 16)
                p.data(s)
            put("keys", p.bytes())


def door():
    # (delay ms, kind, payload): 0 caller bytes, 3 local text, 4 hot key index,
    # 7 hang-up (True) or Ctrl-Break.
    hot = [0x20, 0x2E, 0x3B, 0x40, 0x41, 0x43, 0x44, 0x47, 0x48, 0x50]
    scripts = [
        [(2000, 0, b"\x1b[12;80R"), (500, 0, b"M"), (500, 0, b"T"), (500, 0, b"!"), (500, 0, b"\r")],
        [(2000, 0, b"A"), (300, 0, b"C"), (300, 0, b"Y"), (300, 0, b"!"), (300, 0, b"B"), (300, 0, b"x")],
        [(2000, 0, b"A"), (300, 0, b"F"), (500, 0, b" \x13"), (1000, 0, b"\x11"), (300, 0, b"\r")],
        [(1500, 4, 0x44), (500, 0, b"hello there\r"), (300, 3, b"hi\r"), (300, 3, b"\x1b"), (300, 0, b"\r")],
        [(1500, 4, 0x40), (100, 4, 0x41), (100, 4, 0x47), (100, 4, 0x20), (500, 0, b"\r")],
        [(1500, 0, b"A"), (200, 7, True), (2000, 0, b"x")],
        [(1500, 0, b"A\x13"), (2000, 0, b"\x11"), (100, 4, 0x43)],
        [(1500, 7, False), (100, 3, b"\r")],
    ]
    for script in scripts:
        p = Provider()
        for delay, kind, payload in script:
            p.integral(delay, 0, 2000)
            p.integral(kind, 0, 7)
            if kind == 0 or kind == 3:
                p.integral(len(payload), 1, 64 if kind == 0 else 8)
                p.data(payload)
            elif kind == 4:
                p.integral(hot.index(payload), 0, len(hot) - 1)
            elif kind == 7:
                p.bool(payload)
        put("door", p.bytes())


def console():
    def frame(kind, payload=b""):
        return kind + bytes([len(payload) & 0xFF, len(payload) >> 8]) + payload
    streams = [
        frame(b"A", b"\x01") + frame(b"K", b"\x00\x40") + frame(b"K", b"\x00\x41") + frame(b"C"),
        frame(b"K", b"\x0d\x1c") + frame(b"A", b"\x01") + frame(b"I", b"exit\r"),
        frame(b"A", b"\x07") + frame(b"K", b"\x00\x43"),
        frame(b"A", b"\x01") + frame(b"K", b"\x00") + frame(b"Z", b"later") + frame(b"K", b"a\x1e"),
        frame(b"A", b"\x01") + b"K\xff\xff" + b"x" * 40,
        frame(b"A", b"\x01") + frame(b"K", b"q\x10")[:4],
    ]
    for stream in streams:
        for chunk in (64, 1, 5):
            p = Provider()
            for i in range(0, len(stream), chunk):
                piece = stream[i:i + chunk]
                p.integral(len(piece), 1, 64)
                p.data(piece)
                p.bool(i % 2 == 0)
                if i % 2 == 0:
                    p.integral(i % 4000, 0, 3999)
                    p.integral(0x41, 0, 255)
                    p.integral(i % 25, 0, 24)
            put("console", p.bytes())


def main():
    for f in (ansi, textfile, dropfile, pcboard, telnet, keys, door, console):
        f()
    return 0


if __name__ == "__main__":
    sys.exit(main())
