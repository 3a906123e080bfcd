#!/usr/bin/env python3
"""Build the bundled screen files of the online manual (screens/*.ans).

The prose lives in this file as readable text; this script turns it into CP437
ANSI screens with CR LF line ends and checks every screen against the rules of
the door's local screen before it writes anything:

  * no visible character in column 80 (a full 80-column line wraps on the local
    screen before the door's own line end, so the sysop and the caller would see
    different pictures);
  * only the sequences the local interpreter knows: SGR with 0, 1, 5, 30-37 and
    40-47, ESC[r;cH, ESC[nA..D, ESC[K, ESC[s, ESC[u and ESC[2J;
  * no line longer than 255 bytes (the door keeps only the first 255);
  * no control bytes other than ESC and the CR LF line ends;
  * menu screens at most 19 lines, so that the banner, the empty line(s) and the
    prompt still fit in the caller's 23-row window under them;
  * a screen that places text with ESC[r;cH stays within rows 1 to 22 and never
    scrolls, so the picture lands where it was drawn.

Usage:  python3 tools/make_screens.py [output directory]   (default: screens/)
Output is deterministic: the same source always gives the same bytes.

Markup used in the texts below
  |00..|15   foreground colour (PC colour numbers, 8..15 bright)
  |16..|23   background colour 0..7, not blinking
  |24..|31   background colour 0..7, blinking
  {cls}      clear the screen and home the cursor (ESC[2J ESC[1;1H)
  {home}     cursor to row 1, column 1
  {at R,C}   cursor to row R, column C
  {right N}  cursor N columns to the right
  {eol}      clear to the end of the row

Entry screens are written in a small text form (see ENTRIES):
  # Heading            a section heading
  * text               a bullet; following lines indented by two blanks continue it
  > text               an example of what to type, shown as is
  KEY :: text          a row of a key table (rows in a run are aligned)
  ! text               a tip
  other lines          paragraph text; lines are joined and wrapped to the screen
  `word`  marks a command or key in a paragraph, [[word]] a highlighted word.
"""

import os
import re
import struct
import sys
import textwrap

ESC = "\x1b"
CRLF = b"\r\n"

BBS_NAME = "Silver Birch BBS"
SYSOP = "Anneli Marsh"
MANUAL = "Online Manual"

# SAUCE record values for the screens that carry one.
SAUCE_AUTHOR = SYSOP
SAUCE_GROUP = BBS_NAME
SAUCE_DATE = "19951104"

WIDTH = 79          # last column a visible character may use
ROWS = 23           # the caller's window
MENU_MAX_LINES = 19
LINE_MAX_BYTES = 255

# PC colour number (blue 1, green 2, red 4) -> ANSI colour digit (red 1, green 2, blue 4)
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


# --------------------------------------------------------------------------
# Markup -> bytes
# --------------------------------------------------------------------------

def sgr(fg, bg, blink):
    """The complete colour sequence for a PC attribute, always from reset."""
    parts = ["0"]
    if blink:
        parts.append("5")
    if fg & 8:
        parts.append("1")
    parts.append(str(30 + PC_TO_ANSI[fg & 7]))
    parts.append(str(40 + PC_TO_ANSI[bg & 7]))
    return ESC + "[" + ";".join(parts) + "m"


TOKEN = re.compile(r"\|(\d\d)|\{(cls|home|eol|at (\d+),(\d+)|right (\d+))\}")


class Renderer:
    """Turns markup lines into bytes, emitting a colour only when it changes.

    The door ends each line in colour 7 on 0 and then restores the colour that
    was in force, so the colour carries from one line to the next, as in any
    ANSI file. At the start of a file the colour is unknown (the door's prompt
    colour stands there), so the first colour is always written.
    """

    def __init__(self):
        self.fg, self.bg, self.blink = 7, 0, False
        self.written = None

    def line(self, markup):
        out = []
        pos = 0
        for m in TOKEN.finditer(markup):
            out.append(self._text(markup[pos:m.start()]))
            pos = m.end()
            if m.group(1) is not None:
                code = int(m.group(1))
                if code <= 15:
                    self.fg = code
                elif code <= 23:
                    self.bg, self.blink = code - 16, False
                elif code <= 31:
                    self.bg, self.blink = code - 24, True
                else:
                    raise ValueError("colour code |%02d out of range" % code)
            else:
                word = m.group(2)
                if word == "cls":
                    out.append(ESC + "[2J" + ESC + "[1;1H")
                elif word == "home":
                    out.append(ESC + "[1;1H")
                elif word == "eol":
                    out.append(self._colour() + ESC + "[K")
                elif word.startswith("at "):
                    out.append(ESC + "[%d;%dH" % (int(m.group(3)), int(m.group(4))))
                else:
                    out.append(ESC + "[%dC" % int(m.group(5)))
        out.append(self._text(markup[pos:]))
        return "".join(out).encode("cp437")

    def _colour(self):
        want = (self.fg, self.bg, self.blink)
        if want == self.written:
            return ""
        self.written = want
        return sgr(*want)

    def _text(self, text):
        if not text:
            return ""
        return self._colour() + text


def visible(markup):
    """Printable width of markup that holds no cursor movement."""
    return len(TOKEN.sub("", markup))


def pad(markup, width):
    return markup + " " * (width - visible(markup))


# --------------------------------------------------------------------------
# Checks: a model of the door's local window (80 columns, rows 1 to 23)
# --------------------------------------------------------------------------

SEQ = re.compile(rb"\x1b\[([0-9;]*)([A-Za-z])")
SGR_OK = {0, 1, 5} | set(range(30, 38)) | set(range(40, 48))


class ScreenError(Exception):
    pass


def check_screen(name, lines, menu, positioned):
    """Walks the lines as the door shows them (each followed by CR LF)."""
    if menu and len(lines) > MENU_MAX_LINES:
        raise ScreenError("%s: menu screen has %d lines (at most %d)"
                          % (name, len(lines), MENU_MAX_LINES))
    if positioned and len(lines) >= 24:
        raise ScreenError("%s: a placed screen must stay under 24 lines, "
                          "or the more-prompt would land in the picture" % name)
    row, col = 1, 1
    for number, data in enumerate(lines, 1):
        where = "%s line %d" % (name, number)
        if len(data) > LINE_MAX_BYTES:
            raise ScreenError("%s: %d bytes (at most %d)" % (where, len(data), LINE_MAX_BYTES))
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = SEQ.match(data, i)
                if not m:
                    raise ScreenError("%s: escape that is no sequence" % where)
                params, final = m.group(1).decode(), m.group(2).decode()
                nums = [int(p) if p else 0 for p in params.split(";")] if params else []
                if final == "m":
                    if not nums or any(n not in SGR_OK for n in nums):
                        raise ScreenError("%s: colour sequence ESC[%sm" % (where, params))
                elif final in "HF":
                    if len(nums) != 2:
                        raise ScreenError("%s: cursor sequence needs row;col" % where)
                    r, c = nums
                    if not (1 <= r <= ROWS - 1 and 1 <= c <= WIDTH):
                        raise ScreenError("%s: cursor target %d;%d" % (where, r, c))
                    row, col = r, c
                elif final == "J":
                    if params != "2":
                        raise ScreenError("%s: only ESC[2J clears" % where)
                    row, col = 1, 1
                elif final in "ABCD":
                    n = nums[0] if nums else 1
                    if len(nums) > 1 or n < 1:
                        raise ScreenError("%s: cursor move ESC[%s%s" % (where, params, final))
                    r, c = {"A": (row - n, col), "B": (row + n, col),
                            "C": (row, col + n), "D": (row, col - n)}[final]
                    if not (1 <= r <= ROWS and 1 <= c <= WIDTH):
                        raise ScreenError("%s: cursor move leaves the window" % where)
                    row, col = r, c
                elif final in "Ksu":
                    if params:
                        raise ScreenError("%s: ESC[%s%s takes no number" % (where, params, final))
                else:
                    raise ScreenError("%s: sequence ESC[%s%s is not understood locally"
                                      % (where, params, final))
                i = m.end()
                continue
            if b < 0x20 or b == 0x7F:
                raise ScreenError("%s: control byte %02Xh" % (where, b))
            if col > WIDTH:
                raise ScreenError("%s: text reaches column 80" % where)
            col += 1
            i += 1
        # the door's own line end: CR LF
        col = 1
        row += 1
        if row > ROWS:
            if positioned:
                raise ScreenError("%s: a placed screen scrolls" % where)
            row = ROWS


def sauce(title, rows, size):
    def field(text, width):
        raw = text.encode("cp437")
        if len(raw) > width:
            raise ScreenError("SAUCE field too long: %r" % text)
        return raw + b" " * (width - len(raw))

    record = (b"SAUCE00" + field(title, 35) + field(SAUCE_AUTHOR, 20)
              + field(SAUCE_GROUP, 20) + SAUCE_DATE.encode("ascii")
              + struct.pack("<IBBHHHHBB", size, 1, 1, 80, rows, 0, 0, 0, 0)
              + b"IBM VGA".ljust(22, b"\0"))
    assert len(record) == 128
    return record


def build(name, markup_lines, menu=False, sauce_title=None):
    r = Renderer()
    lines = [r.line(m) for m in markup_lines]
    positioned = any(re.search(r"\{at \d+,\d+\}", m) for m in markup_lines)
    check_screen(name, lines, menu, positioned)
    body = b"".join(line + CRLF for line in lines)
    if sauce_title is not None:
        rows = len(lines) if not positioned else ROWS
        body = body + b"\x1a" + sauce(sauce_title, rows, len(body))
    return body


# --------------------------------------------------------------------------
# Layout pieces shared by the screens
# --------------------------------------------------------------------------

BOX_W = 77        # outer width of the header boxes, drawn from column 2


def header(key, title, section):
    """Three-line title box of an entry screen."""
    inner = BOX_W - 2
    left = "|17|14 [%s]  |15%s" % (key, title.upper())
    right = "|11%s " % section
    gap = inner - visible(left) - visible(right)
    return [
        "|16|09 ╔" + "═" * inner + "╗",
        "|16|09 ║" + left + " " * gap + right + "|16|09║",
        "|16|09 ╚" + "═" * inner + "╝",
    ]


def footer():
    tail = " %s · %s " % (BBS_NAME, MANUAL)
    return "|16|08 " + "─" * (BOX_W - len(tail) - 3) + "|03" + tail + "|08──"


def wrap_words(text, width, first_prefix, next_prefix, base):
    """Wraps paragraph text that may hold `command` and [[highlight]] marks.

    Returns markup lines; the colour codes take no room."""
    text = re.sub(r"`([^`]+)`", lambda m: "|14" + m.group(1) + base, text)
    text = re.sub(r"\[\[(.+?)\]\]", lambda m: "|15" + m.group(1) + base, text)
    words = text.split()
    lines, cur, cur_w = [], [], 0
    prefix = first_prefix
    colour = base
    limit = width - visible(prefix)
    for w in words:
        wv = visible(w)
        need = wv if not cur else cur_w + 1 + wv
        if cur and need > limit:
            done = prefix + colour + " ".join(cur)
            lines.append(done)
            codes = re.findall(r"\|\d\d", done)
            colour = codes[-1] if codes else base
            prefix = next_prefix
            limit = width - visible(prefix)
            cur, cur_w = [w], wv
        else:
            cur.append(w)
            cur_w = need
    if cur or not lines:
        lines.append(prefix + colour + " ".join(cur))
    return lines


TEXT_W = 77       # paragraphs run from column 3 to column 77


def entry_body(source):
    """Turns the small text form of an entry screen into markup lines."""
    out = []
    blocks = []               # (kind, text)
    for raw in textwrap.dedent(source).strip("\n").split("\n"):
        line = raw.rstrip()
        if not line:
            blocks.append(("blank", ""))
        elif line.startswith("# "):
            blocks.append(("head", line[2:]))
        elif line.startswith("* "):
            blocks.append(("bullet", line[2:]))
        elif line.startswith("> "):
            blocks.append(("example", line[2:]))
        elif line.startswith("! "):
            blocks.append(("tip", line[2:]))
        elif " :: " in line:
            k, d = line.split(" :: ", 1)
            blocks.append(("key", (k.strip(), d.strip())))
        elif line.startswith("  ") and blocks and blocks[-1][0] in ("bullet", "tip", "key"):
            kind, prev = blocks[-1]
            if kind == "key":
                blocks[-1] = (kind, (prev[0], prev[1] + " " + line.strip()))
            else:
                blocks[-1] = (kind, prev + " " + line.strip())
        elif blocks and blocks[-1][0] == "para":
            blocks[-1] = ("para", blocks[-1][1] + " " + line.strip())
        else:
            blocks.append(("para", line.strip()))

    i = 0
    while i < len(blocks):
        kind, text = blocks[i]
        if kind == "blank":
            out.append("")
        elif kind == "head":
            out.append("|16|11 ■ |15" + text)
        elif kind == "para":
            out.extend(wrap_words(text, TEXT_W, "  ", "  ", "|07"))
        elif kind == "bullet":
            out.extend(wrap_words(text, TEXT_W, "  |09· ", "    ", "|07"))
        elif kind == "example":
            out.append("      |10" + text)
        elif kind == "tip":
            out.extend(wrap_words(text, TEXT_W, "  |13Tip: ", "       ", "|05"))
        elif kind == "key":
            run = []
            while i < len(blocks) and blocks[i][0] == "key":
                run.append(blocks[i][1])
                i += 1
            i -= 1
            kw = max(len(k) for k, _ in run)
            for k, d in run:
                first = "  |14" + k.ljust(kw) + "  "
                rest = " " * (2 + kw + 2)
                out.extend(wrap_words(d, TEXT_W, first, rest, "|07"))
        i += 1
    return out


def entry_screen(key, title, section, source):
    lines = ["{home}" + header(key, title, section)[0]] + header(key, title, section)[1:]
    lines.append("")
    lines.extend(entry_body(source))
    lines.append("")
    lines.append(footer())
    return lines


def menu_header(title, subtitle):
    inner = BOX_W - 2
    left = "|17|15 %s" % title
    right = "|11%s " % subtitle
    gap = inner - visible(left) - visible(right)
    return [
        "{cls}|16|09 ╔" + "═" * inner + "╗",
        "|16|09 ║" + left + " " * gap + right + "|16|09║",
        "|16|09 ╚" + "═" * inner + "╝",
    ]


def menu_item(key, text, width):
    return pad("   |09[|14%s|09] |15%s" % (key, text), width)


def menu_columns(items, col_w=38):
    """Two columns of [K] Command entries, filled top to bottom."""
    half = (len(items) + 1) // 2
    left, right = items[:half], items[half:]
    rows = []
    for n in range(half):
        a = menu_item(*left[n], col_w)
        b = menu_item(*right[n], col_w) if n < len(right) else ""
        rows.append((a + b).rstrip())
    return rows


def menu_footer(word):
    return [
        "|16|08 " + "─" * (BOX_W - 2),
        "   |09[|14!|09] |07Return to the top menu" + " " * 14
        + "|09[|14ENTER|09] |07Leave the manual",
        "   |03Pick a letter to read how the %s command works on this BBS." % word,
    ]


# --------------------------------------------------------------------------
# The menus
# --------------------------------------------------------------------------

def gradient_bar():
    fill = BOX_W - 6
    return "|16|08 ░|07▒|15▓|09" + "█" * fill + "|15▓|07▒|08░"


def top_menu():
    title = "S I L V E R   B I R C H   B B S"
    inner = BOX_W - 2
    lpad = (inner - len(title)) // 2
    lines = [
        "{cls}" + gradient_bar(),
        "|16|09 ║|17" + " " * lpad + "|15" + title + " " * (inner - lpad - len(title)) + "|16|09║",
        "|16|09 ║|17" + pad("|11" + ("O N L I N E   M A N U A L".center(inner)), inner) + "|16|09║",
        gradient_bar(),
        "",
        "  |07Welcome to the manual of |15%s|07. Every command of the BBS has a page"
        % BBS_NAME,
        "  |07here: what it does, how to type it, and a few tricks from the sysop.",
        "",
        "  |09┌" + "─" * 50 + "┐",
        "  |09│ " + pad("|09[|14A|09]  |15Main commands     |08·|07 logon to logoff", 49) + "|09│",
        "  |09│ " + pad("|09[|14B|09]  |15File commands     |08·|07 up- and downloads", 49) + "|09│",
        "  |09│ " + pad("|09[|14C|09]  |15Message commands  |08·|07 mail and echoes", 49) + "|09│",
        "  |09│ " + pad("|09[|14D|09]  |15About this BBS and this manual", 49) + "|09│",
        "  |09└" + "─" * 50 + "┘",
        "",
        "  |03Inside a section press |14!|03 to come back here. |14ENTER|03 leaves the manual",
        "  |03and puts you back at the BBS prompt, with your time still running.",
    ]
    return lines


MAIN_ITEMS = [
    ("M", "Message section"), ("B", "Bulletins"), ("Q", "Questionnaire"),
    ("U", "User list"), ("Y", "Your settings"), ("X", "Expert mode on/off"),
    ("R", "Read your mail"), ("N", "System news"),
    ("T", "Talk to other nodes"), ("I", "BBS information"), ("W", "Who is online"),
    ("C", "Chat with the sysop"), ("A", "Automessage"), ("S", "Your statistics"),
    ("G", "Goodbye (log off)"), ("F", "File section"),
]

FILE_ITEMS = [
    ("C", "Change file area"), ("N", "New files scan"), ("U", "Upload"),
    ("D", "Download"), ("V", "View an archive"), ("O", "Offline file list"),
    ("R", "Ratios and credits"),
    ("P", "Transfer protocol"), ("X", "Expert mode on/off"), ("L", "List files"),
    ("T", "Text search"), ("E", "Examine a file"), ("M", "Mark files (batch)"),
    ("G", "Goodbye (log off)"),
]

MESSAGE_ITEMS = [
    ("C", "Change message area"), ("E", "Enter a message"), ("G", "Goodbye (log off)"),
    ("P", "Transfer protocol"), ("Q", "QWK offline mail"),
    ("Y", "Your mail"), ("R", "Read messages"), ("M", "Modify scan list"),
    ("S", "Scan message headers"), ("X", "Cross-post a message"),
]


def sub_menu(title, intro, items, word):
    lines = menu_header(title, "%s · %s" % (BBS_NAME, MANUAL))
    lines.append("")
    lines.append("  |07" + intro)
    lines.append("")
    lines.extend(menu_columns(items))
    lines.append("")
    lines.extend(menu_footer(word))
    return lines


def main_menu():
    return sub_menu("MAIN COMMANDS",
                    "The commands of the BBS main menu, from logon to logoff:",
                    MAIN_ITEMS, "main")


def file_menu():
    return sub_menu("FILE COMMANDS",
                    "The commands of the file section: finding, fetching and sending files:",
                    FILE_ITEMS, "file")


def message_menu():
    return sub_menu("MESSAGE COMMANDS",
                    "The commands of the message section: reading and writing mail:",
                    MESSAGE_ITEMS, "message")


def info_screen():
    """fpinfo.ans: a picture placed with cursor sequences, one file line per row."""
    segments = {}             # row -> [(column, markup)]

    def put(row, col, markup):
        segments.setdefault(row, []).append((col, markup))

    def box(row, col, width, height, colour, title):
        put(row, col, "%s┌─ |15%s %s┐" % (colour, title, colour + "─" * (width - 5 - len(title))))
        for r in range(row + 1, row + height - 1):
            put(r, col, colour + "│")
            put(r, col + width - 1, colour + "│")
        put(row + height - 1, col, "%s└%s┘" % (colour, "─" * (width - 2)))

    put(1, 1, gradient_bar())
    put(2, 2, "|17|15" + ("ABOUT %s AND THIS MANUAL" % BBS_NAME.upper()).center(BOX_W) + "|16")
    box(4, 2, 38, 9, "|09", "The board")
    box(4, 41, 38, 9, "|09", "Lines and hours")
    box(14, 2, 77, 7, "|03", "About this manual")
    put(5, 4, "|07Sysop     |15" + SYSOP)
    put(6, 4, "|07Co-sysop  |15Dale Okonkwo")
    put(7, 4, "|07Online    |15since March 1991")
    put(8, 4, "|07Areas     |1534 |07message, |1522 |07file")
    put(9, 4, "|07Networks  |15FidoNet, two local nets")
    put(10, 4, "|07Fees      |15none; donations keep")
    put(11, 4, "|15          the lights on")
    put(5, 43, "|07Node 1  |1533600 |07V.34, 24 hours")
    put(6, 43, "|07Node 2  |1514400 |07V.32bis, 24 hours")
    put(7, 43, "|07Nodes 3 and 4  |15telnet")
    put(8, 43, "|07Sysop chat     |1518:00 to 23:00")
    put(9, 43, "|07Nightly event  |1504:30 to 04:45")
    put(10, 43, "|07New users get |1545|07 minutes a day,")
    put(11, 43, "|07validated users |1590|07.")
    put(15, 4, "|07Each section of this manual mirrors a menu of the BBS. Press the letter")
    put(16, 4, "|07you would type at the BBS to read about that command. Long pages stop")
    put(17, 4, "|07every 24 lines: |14S|07 stops, |14N|07 runs to the end, |14ENTER|07 shows the next page.")
    put(18, 4, "|07Corrections and wishes go to the sysop: |15E|07 in the message section,")
    put(19, 4, "|07addressed to |15SYSOP|07. Thanks for calling!")
    put(21, 3, "|08Your time keeps running while you read. The menu comes back next.")

    lines = []
    for row in sorted(segments):
        parts = sorted(segments[row], key=lambda s: s[0])
        lines.append("".join("{at %d,%d}%s" % (row, c, m) for c, m in parts))
    lines[0] = "{cls}" + lines[0]
    return lines
