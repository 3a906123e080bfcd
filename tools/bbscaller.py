"""A telnet caller for the board trials (tools/try-enigma, tools/try-wwiv): it
answers the board's negotiation and its cursor-position reports and keeps the
screen it sees in pyte, and finds a door by its own process."""
import os
import re
import select
import socket
import time

import pyte

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31


class LenientScreen(pyte.Screen):
    """Board output gives some cursor sequences parameters they do not take."""


def _first_arg_only(fn):
    return lambda self, *args, **kw: fn(self, *args[:1], **kw)


for _name in ("cursor_back", "cursor_forward", "cursor_up", "cursor_down", "cursor_up1",
              "cursor_down1", "cursor_to_column", "cursor_to_line", "erase_in_line",
              "erase_in_display", "insert_lines", "delete_lines", "delete_characters",
              "erase_characters", "insert_characters"):
    setattr(LenientScreen, _name, _first_arg_only(getattr(pyte.Screen, _name)))


class Caller:
    """A telnet caller on 80x25 that answers the board's negotiation and its
    cursor-position reports. TTYPE ansi-bbs gets CP437 from the board, xterm UTF-8."""

    def __init__(self, port, ttype="ansi-bbs"):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.ttype = ttype
        self.encoding = "utf8" if ttype == "xterm" else "cp437"
        self.screen = LenientScreen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.closed = False
        self._tel = b""
        self._partial = b""

    def _telnet(self, data):
        out, buf, i = bytearray(), self._tel + data, 0
        while i < len(buf):
            c = buf[i]
            if c != IAC:
                out.append(c)
                i += 1
                continue
            if i + 2 >= len(buf) and (i + 1 >= len(buf) or buf[i + 1] != IAC):
                break
            cmd = buf[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                opt = buf[i + 2]
                if cmd == DO:
                    self.sock.sendall(bytes([IAC, WILL if opt in (TTYPE, NAWS, BINARY) else WONT, opt]))
                    if opt == NAWS:
                        self.sock.sendall(bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]))
                elif cmd == WILL:
                    self.sock.sendall(bytes([IAC, DO if opt in (ECHO, SGA, BINARY) else DONT, opt]))
                i += 3
            elif cmd == SB:
                end = buf.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                if buf[i + 2:i + 4] == bytes([TTYPE, 1]):
                    self.sock.sendall(bytes([IAC, SB, TTYPE, 0]) + self.ttype.encode() + bytes([IAC, SE]))
                i = end + 2
            else:
                i += 2
        self._tel = buf[i:]
        return bytes(out)

    def pump(self, timeout=0.1):
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        data = self._partial + self._telnet(data)
        self._partial = b""
        if self.encoding == "utf8":  # keep a sequence cut by the read for the next one
            for back in (1, 2, 3):
                if len(data) >= back and data[-back] >= 0xC0:
                    if back < (2 if data[-back] < 0xE0 else 3 if data[-back] < 0xF0 else 4):
                        self._partial, data = data[-back:], data[:-back]
                    break
        self.raw += data
        for part in re.split(r"(\x1b\[6n)", data.decode(self.encoding, errors="replace")):
            if part == "\x1b[6n":
                y, x = self.screen.cursor.y + 1, self.screen.cursor.x + 1
                self.sock.sendall(("\x1b[%d;%dR" % (y, x)).encode())
            elif part:
                self.stream.feed(part)
        return True

    def text(self):
        return "\n".join(self.screen.display)

    def cursor_line(self):
        """The row the cursor is on: where a board's prompt waits."""
        return self.screen.display[self.screen.cursor.y].rstrip()

    def wait_for(self, pattern, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if re.search(pattern, self.text()):
                return True
            if self.closed:
                break
            self.pump(0.1)
        return bool(re.search(pattern, self.text()))

    def settle(self, quiet=0.7, timeout=10):
        end, last = time.time() + timeout, time.time()
        while time.time() < end and time.time() - last < quiet and not self.closed:
            if self.pump(0.05):
                last = time.time()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def hang_up(self):
        self.sock.close()
        self.closed = True


def process_gone(pid):
    """True once the process has exited (a zombie its parent has not reaped yet counts)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def children(pid):
    """The processes whose parent is pid."""
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(p))
        except (OSError, ValueError, IndexError):
            pass
    return out


def exe(pid):
    try:
        return os.path.realpath("/proc/%d/exe" % pid)
    except OSError:
        return None
