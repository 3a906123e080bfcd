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
  * a screen that places text with ESC[r;cH keeps its targets within rows 1 to 22;
  * an entry screen runs to exactly 24, 48, ... lines, so that its last line is
    held at a more-prompt (the menu that follows clears the screen at once), and
    at each prompt every line of the page that holds text still stands in the
    sysop's window of 23 rows and on a caller's terminal of 24: the first two
    lines of each page are gone by then and hold no text.

Each screen NAME.ans has a plain twin NAME.asc for callers without ANSI, made from
the same markup: no escape sequences, 7-bit characters only (the line drawing in
ASCII), a form feed for a clear, the positioned picture laid out in rows. A twin
has the same lines as its screen, so it is held at its ends the same way, and it is
checked by the same rules.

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
PAGE = 24           # lines between two more-prompts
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


# The line drawing and shading of the screens as a caller without ANSI gets them.
PLAIN_CHARS = {
    "─": "-", "═": "=", "│": "|", "║": "|", "┌": "+", "┐": "+", "└": "+", "┘": "+",
    "╔": "+", "╗": "+", "╚": "+", "╝": "+", "░": ".", "▒": ":", "▓": "=", "█": "=",
    "·": "-", "■": "*",
}


class PlainRenderer:
    """The same markup for a plain twin: colours dropped, a clear as a form feed (the
    door's own clear for such a caller), a line placed with {at R,C} laid out with
    blanks. Each line of a positioned screen is its own row, so the row is not needed."""

    def line(self, markup):
        out = []
        pos = 0

        def text(t):
            for ch in t:
                ch = PLAIN_CHARS.get(ch, ch)
                if ord(ch) > 126:
                    raise ScreenError("no plain form for %r" % ch)
                out.append(ch)
        for m in TOKEN.finditer(markup):
            text(markup[pos:m.start()])
            pos = m.end()
            word = m.group(2)
            if word == "cls":
                out.append("\f")
            elif word and word.startswith("at "):
                col = int(m.group(4))
                now = len("".join(out).lstrip("\f")) + 1
                if col < now:
                    raise ScreenError("plain twin: {at %s} goes back in its row" % word[3:])
                out.append(" " * (col - now))
            elif word and word.startswith("right "):
                out.append(" " * int(m.group(5)))
        text(markup[pos:])
        return "".join(out).encode("ascii")


def plain_name(name):
    return name[:-4] + (".ASC" if name.endswith(".ANS") else ".asc")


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


def check_screen(name, lines, menu, positioned, plain=False):
    """Walks the lines as the door shows them (each followed by CR LF). A plain twin
    holds no escape, no byte above 7Eh, and a form feed only as its first byte."""
    if menu and len(lines) > MENU_MAX_LINES:
        raise ScreenError("%s: menu screen has %d lines (at most %d)"
                          % (name, len(lines), MENU_MAX_LINES))
    if not menu:
        check_pages(name, lines)
    row, col = 1, 1
    for number, data in enumerate(lines, 1):
        where = "%s line %d" % (name, number)
        if len(data) > LINE_MAX_BYTES:
            raise ScreenError("%s: %d bytes (at most %d)" % (where, len(data), LINE_MAX_BYTES))
        i = 0
        while i < len(data):
            b = data[i]
            if plain and (b == 0x1B or b > 0x7E):
                raise ScreenError("%s: byte %02Xh in a plain twin" % (where, b))
            if plain and b == 0x0C and number == 1 and i == 0:
                row, col = 1, 1
                i += 1
                continue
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
        row = min(row + 1, ROWS)


def drawn_rows(lines, rows):
    """Where each line's text lands when the door shows the lines in a window of
    `rows` rows: for each line the absolute row (window row plus the rows scrolled
    away so far) of its last visible character, or None for a line with no text;
    and the rows scrolled away after each line's CR LF."""
    row, scrolled = 1, 0
    last, after = [], []
    for data in lines:
        mine = None
        i = 0
        while i < len(data):
            if data[i] == 0x0C:
                row = 1
                i += 1
                continue
            m = SEQ.match(data, i)
            if m:
                params, final = m.group(1).decode(), m.group(2).decode()
                nums = [int(p) if p else 0 for p in params.split(";")] if params else []
                if final in "HF":
                    row = nums[0]
                elif final == "J":
                    row = 1
                elif final in "AB":
                    row += (nums[0] if nums else 1) * (1 if final == "B" else -1)
                i = m.end()
                continue
            if data[i] != 0x20:
                mine = row + scrolled
            i += 1
        if row == rows:
            scrolled += 1
        else:
            row += 1
        last.append(mine)
        after.append(scrolled)
    return last, after


def check_pages(name, lines):
    """A paged screen is held at its end only when it ends at a more-prompt: it runs
    to exactly 24, 48, ... lines. At each prompt every line of the page that holds
    text must still stand in the sysop's window of 23 rows and on a caller's
    terminal of 24; the first two lines of a page are gone by then."""
    if len(lines) % PAGE:
        raise ScreenError("%s: %d lines; a page must run to a multiple of %d lines, or what "
                          "follows its last more-prompt is wiped by the menu at once"
                          % (name, len(lines), PAGE))
    for rows in (ROWS, ROWS + 1):
        last, after = drawn_rows(lines, rows)
        for end in range(PAGE, len(lines) + 1, PAGE):
            for n in range(end - PAGE, end):
                if last[n] is not None and last[n] <= after[end - 1]:
                    raise ScreenError("%s line %d: its text has scrolled away by the more-prompt "
                                      "after line %d on %d rows" % (name, n + 1, end, rows))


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
    """The screen and its plain twin, each as (name, bytes)."""
    positioned = any(re.search(r"\{at \d+,\d+\}", m) for m in markup_lines)
    out = []
    for plain in (False, True):
        r = PlainRenderer() if plain else Renderer()
        lines = [r.line(m) for m in markup_lines]
        file = plain_name(name) if plain else name
        check_screen(file, lines, menu, positioned, plain)
        body = b"".join(line + CRLF for line in lines)
        if sauce_title is not None and not plain:
            rows = len(lines) if not positioned else ROWS
            body = body + b"\x1a" + sauce(sauce_title, rows, len(body))
        out.append((file, body))
    return out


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
    keep = lambda s: s.replace(" ", "\0")          # a marked phrase is never broken
    text = re.sub(r"`([^`]+)`", lambda m: "|14" + keep(m.group(1)) + base, text)
    text = re.sub(r"\[\[(.+?)\]\]", lambda m: "|15" + keep(m.group(1)) + base, text)
    words = [w.replace("\0", " ") for w in text.split()]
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
        elif blocks and (blocks[-1][0] in ("bullet", "tip")
                         or (blocks[-1][0] == "key" and line.startswith("  "))):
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


# Entries before which the door clears only the local window, not the
# caller's screen: these screens clear both sides themselves, so that the
# caller and the sysop see the same picture.
CLEARS_ITSELF = {"mainf.ans"}


def continued(key, title):
    head = "|16|08 ── |09[|14%s|09] |07%s, continued |08" % (key, title)
    return head + "─" * (BOX_W + 1 - visible(head))


def paginate(first, body, tail, more):
    """Lays the lines out in pages of exactly PAGE lines: `first` opens the first
    page, `more` every further one, `tail` ends the last. The first two lines of
    each opening scroll away before the more-prompt and carry no text. A page
    break goes to an empty line near the end of the page where there is one."""
    pages = []
    page = list(first)
    rest = list(body)
    while True:
        room = PAGE - len(page)
        # The empty line before the tail goes when that keeps the page the last one.
        for end in (tail, tail[1:]):
            if len(rest) + len(end) <= room:
                pages.append(page + rest + [""] * (room - len(rest) - len(end)) + end)
                return [line for p in pages for line in p]
        cut = room
        for k in range(room, room - 7, -1):
            if 0 < k < len(rest) and rest[k] == "":
                cut = k
                break
        chunk = rest[:cut]
        pages.append(page + chunk + [""] * (room - len(chunk)))
        rest = rest[cut:]
        while rest and rest[0] == "":
            rest.pop(0)
        page = list(more)


def entry_screen(name, key, title, section, source):
    """An entry starts on a cleared screen; it homes the cursor itself because
    some terminals leave the cursor where it was when the screen is cleared."""
    start = "{cls}" if name in CLEARS_ITSELF else "{home}"
    first = [start, ""] + header(key, title, section) + [""]
    more = ["", "", continued(key, title), ""]
    return paginate(first, entry_body(source), ["", footer()], more)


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
        "   |03Press the letter of a %s command to read its page." % word,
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
        "  |07Welcome to the manual of |15%s|07. Every command of the board has"
        % BBS_NAME,
        "  |07a page here: what it does, how to type it, and a trick or two from the",
        "  |07sysop.",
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

    put(3, 1, gradient_bar())
    put(4, 2, "|17|15" + ("ABOUT %s AND THIS MANUAL" % BBS_NAME.upper()).center(BOX_W) + "|16")
    box(5, 2, 38, 9, "|09", "The board")
    box(5, 41, 38, 9, "|09", "Lines and hours")
    box(15, 2, 77, 7, "|03", "About this manual")
    put(6, 4, "|07Sysop     |15" + SYSOP)
    put(7, 4, "|07Co-sysop  |15Dale Okonkwo")
    put(8, 4, "|07Online    |15since March 1991")
    put(9, 4, "|07Areas     |1534 |07message, |1522 |07file")
    put(10, 4, "|07Networks  |15FidoNet, two local nets")
    put(11, 4, "|07Fees      |15none; donations keep")
    put(12, 4, "|15          the lights on")
    put(6, 43, "|07Node 1  |1533600 |07V.34, 24 hours")
    put(7, 43, "|07Node 2  |1514400 |07V.32bis, 24 hours")
    put(8, 43, "|07Nodes 3 and 4  |15telnet")
    put(9, 43, "|07Sysop chat     |1518:00 to 23:00")
    put(10, 43, "|07Nightly event  |1504:30 to 04:45")
    put(11, 43, "|07New users get |1545|07 minutes a day,")
    put(12, 43, "|07validated users |1590|07.")
    put(16, 4, "|07Each section of this manual mirrors a menu of the BBS. Press the letter")
    put(17, 4, "|07you would type at the BBS to read about that command. Long pages stop")
    put(18, 4, "|07every 24 lines: |14S|07 stops, |14N|07 runs to the end, |14ENTER|07 shows the next page.")
    put(19, 4, "|07Corrections and wishes go to the sysop: |15E|07 in the message section,")
    put(20, 4, "|07addressed to |15SYSOP|07. Thanks for calling!")
    put(22, 3, "|08Your time keeps running while you read. The menu comes back next.")

    # One line for each row of the window but the last, then two empty lines: a
    # page of 24 lines, held at the more-prompt. By then the window has scrolled
    # by two rows, which is why the picture leaves rows 1 and 2 empty.
    lines = []
    for row in range(1, ROWS):
        parts = sorted(segments.get(row, []), key=lambda s: s[0])
        lines.append("".join("{at %d,%d}%s" % (row, c, m) for c, m in parts))
    lines[0] = "{cls}" + lines[0]
    return lines + ["", ""]


# --------------------------------------------------------------------------
# The entry screens: one page for each command
# --------------------------------------------------------------------------

MAIN = "Main Commands"
FILES = "File Commands"
MESSAGES = "Message Commands"

ENTRIES = {}


def entry(name, key, title, section, source):
    ENTRIES[name] = (key, title, section, source)


# ---- main menu ------------------------------------------------------------

entry("mainm.ans", "M", "Message section", MAIN, """
    `M` takes you from the main menu to the message section, where the public
    message areas and your private mail live. Everything you can do there is
    described under [[Message Commands]] on the top menu of this manual.

    # What you find there
    * [[Local areas]]: General Chatter, Sysop Corner, Buy and Sell, Programmers'
      Pit, Ham Shack and the Lake Country area for local happenings.
    * [[FidoNet echoes]]: worldwide discussion areas that travel from board to
      board every night. Real names only, and please stay on topic.
    * [[Private mail]]: messages that only you and the sender can read.

    You land in the area you used last. `C` there changes the area, `R` reads,
    `E` writes and `Q` packs everything new into a QWK packet for reading
    offline.

    ! Stack commands to save time: `M R` jumps to the message section and starts
      reading new messages at once.
""")

entry("mainb.ans", "B", "Bulletins", MAIN, """
    Bulletins are short notices from the sysop: rules, lists and news. One
    that changed since your last call is marked with an asterisk at logon.

    # Using the command
    `B` shows the list of bulletins and asks for a number. Type the number to
    read one, `L` to see the list again, or just ENTER to go back to the main
    menu. You can also stack the number: `B 3` shows bulletin 3 at once.

    # The bulletins on this board
    1 :: System rules: the short version, read it once
    2 :: New user information and how validation works
    3 :: Other boards in the area code, with numbers and hours
    4 :: Upload policy and what earns you credit
    5 :: Top callers, uploaders and posters of the month
    6 :: The door games and their monthly tournaments

    ! `B N` shows only the bulletins that are new to you, one after the other.
""")

entry("mainq.ans", "Q", "Questionnaire", MAIN, """
    The questionnaire is how the sysop gets to know you. New users answer it
    once, right after the first logon; the answers go to the sysop and nobody
    else, and your account is validated once they have been read.

    # How it works
    `Q` lists the questionnaires that are open. Besides the new user form there
    is usually a short survey, for example about which echoes to carry next.
    Pick one by its number and answer the questions one by one. ENTER on an
    empty answer keeps the old answer when you fill in a form a second time.

    * Answers can be up to 60 characters long.
    * At the end you see all your answers and may save them with `S` or throw
      them away with `A` (abort).

    ! Validation moves you from 45 to 90 minutes a day and opens the upload
      areas. Honest answers in the new user form get you there fastest.
""")

entry("mainu.ans", "U", "User list", MAIN, """
    The user list shows who calls this board: name, city and the date of the
    last call. It is handy for finding the right spelling of a name before you
    send somebody private mail.

    # Using the command
    `U` asks for a part of a name. ENTER alone lists everybody, sorted by last
    name; a few letters list only the names that contain them.
    > U
    > U TAYLOR
    > U ham
    The list stops at the end of each screen. Press ENTER for more, or `S` to
    stop.

    # Your own entry
    Do not want to be on the list? Set [[Hide from user list]] with `Y`, your
    settings. You still receive mail; you just are not listed.
""")

entry("mainy.ans", "Y", "Your settings", MAIN, """
    `Y` shows your settings as a numbered list. Type a number to change that
    setting; ENTER saves everything and takes you back to the main menu. The
    changes count at once, for the rest of this call and every call after it.

    # The settings
    1 :: [[Graphics]]: ANSI colour, ANSI without colour, or plain ASCII. Pick
      ASCII if you see strange characters such as [0;1;33m on your screen.
    2 :: [[Screen length]]: the number of rows your terminal shows, 10 to 66.
      Most terminals show 24 or 25; the board pauses one row early.
    3 :: [[Hot keys]]: on, and a command runs as soon as you press its letter;
      off, and you finish every command with ENTER. Command stacking needs hot
      keys off.
    4 :: [[Expert mode]]: menus shown or hidden (see `X`).
    5 :: [[Password]]: type the old one once and the new one twice.
    6 :: [[Default protocol]]: the file transfer protocol picked when you do not
      name one (see `P` in the file section).
    7 :: [[Message editor]]: the full-screen editor or the line editor.
    8 :: [[Clear between messages]]: start each message on a clean screen.
    9 :: [[City and phone numbers]]: kept for the sysop only.
    10 :: [[Hide from user list]]: yes or no.
    11 :: [[Chat availability]]: whether other nodes may page you.
    12 :: [[Birthday greeting]]: a line in the news on your birthday.

    # Good to know
    * A wrong screen length makes text run off the top before the board
      pauses. If pages seem to skip lines, lower it by one.
    * Passwords are 4 to 12 characters, letters and digits. The sysop cannot
      read yours; if you forget it, leave a comment with your real name and
      phone number from the logon prompt.
    * Telnet users: set graphics to ANSI colour and choose a terminal with
      CP437 characters (SyncTERM, NetRunner, mTelnet), or the boxes and lines
      of these screens come out as odd letters.

    ! Changed something by mistake? Leave the settings with `Q` instead of
      ENTER and nothing is saved.
""")

entry("mainx.ans", "X", "Expert mode", "Main · File", """
    Expert mode hides the menus. Instead of the full menu you get a one-line
    prompt with the name of the area and your minutes left, and the board
    answers faster, which is noticeable at 2400 bps.

    # Using the command
    `X` turns expert mode on when it is off, and off when it is on. The setting
    is saved with your account until you change it again, here or with `Y`.

    # Working without menus
    * `?` shows the full menu once, whatever mode you are in.
    * Commands work exactly as with the menus, and stacking works too: at the
      file prompt `D MODEM.ZIP Z` downloads MODEM.ZIP with Zmodem in one go.
    * The same `X` works in the main menu and in the file section; both share
      the one setting.

    ! New to the board? Leave expert mode off for the first few calls; the
      menus are the quickest way to learn where things are.
""")

entry("mainr.ans", "R", "Read your mail", MAIN, """
    `R` on the main menu is the quick mail check: it looks through every area
    on your scan list for new messages addressed to you, and offers to show
    them right away: the fastest way to see whether somebody answered you.

    # What you see
    First a count per area, for example: General Chatter 2, Ham Shack 1. Then
    the board asks [[Read them now (Y/n)?]] and shows them one after the
    other. At the end of each message you may:
    ENTER :: go on to the next message
    R :: reply to it (the message editor starts with the subject filled in)
    A :: show it again
    S :: stop reading and go back to the main menu

    ! To read everything new and not just your own mail, use `R` in the
      message section; to take it all offline, use `Q` there.
""")

entry("mainn.ans", "N", "System news", MAIN, """
    The news is the board's diary: new echoes, new file areas, the next
    get-together, the hard disk that died last Tuesday. It is shown at logon
    whenever it changed since your last call, and `N` shows it again at any
    time.

    # What is new right now |28|14 NEW! |16
    * The file section has a new area, [[22 Windows 95]], for drivers and
      utilities.
    * Node 2 has a new modem; it now connects at 14400 with V.42bis.
    * The QWK packet name is now [[SILVBIRC.QWK]]; old offline readers that
      still ask for SILVER.QWK need their setup changed once.
    * The summer picnic is at the beach park on the second Saturday in June.

    ! Birthdays appear in the news too, if you allow it in your settings (`Y`).
""")

entry("maint.ans", "T", "Talk to other nodes", MAIN, """
    With four nodes there is often somebody else online. `T` lets you talk to
    them, typed line by line, while both of you stay logged on.

    # Using the command
    `T` shows who is on the other nodes (see `W`) and asks for a node number;
    the caller there gets a page and may join you. `T 3` skips the list. In the
    talk, type a line and press ENTER to send it. At the start of a line:
    /W :: who is in the talk right now
    /P :: page another node into the talk
    /A :: tell everybody you are away for a moment
    /Q :: leave the talk and go back to the main menu

    # Do not disturb
    Set [[Chat availability]] to no with `Y` if you do not want to be paged. The
    sysop can always break in; that is what the chat with the sysop is for
    (see `C`).
""")

entry("maini.ans", "I", "BBS information", MAIN, """
    `I` shows the facts about this board: who runs it, how to reach it, and
    what it runs on. The same page is printed in the new user welcome.

    # Lines
    Node 1 :: 33600 bps V.34, 24 hours a day
    Node 2 :: 14400 bps V.32bis with V.42bis, 24 hours a day
    Node 3, 4 :: telnet, port 23; the same accounts as the phone lines

    # People
    Sysop :: %s, since March 1991
    Co-sysop :: Dale Okonkwo (file areas and the door games)
    Moderators :: each echo names its moderator in its first message of
      the month

    # Hours
    The board is up around the clock except for the nightly event from 04:30
    to 04:45, when mail is tossed and the file lists are rebuilt. The sysop
    answers chat pages from 18:00 to 23:00.

    # Machine
    A 486DX2-66 with 16 MB of memory and 2.1 GB of disk, running four nodes
    under a multitasker. Mail comes and goes through FidoNet every night.

    # Keeping the lights on
    There are no fees. Callers who want to help pay for the phone lines and
    the disks may become supporters; see bulletin 2 or leave the sysop a
    comment. Supporters get security level 80: no ratio, no daily limit.
""" % SYSOP)

entry("mainw.ans", "W", "Who is online", MAIN, """
    `W` lists the nodes of the board and who is on each of them right now,
    with what he or she is doing. Use it before you page somebody with `T`.

    # What it looks like
    > Node  User                 Activity               Since
    >  1    Pat Holloway         Reading messages       21:12
    >  2    (waiting for call)
    >  3    You                  Main menu              21:30
    >  4    Ken Ristow           In a door: Trade Wars  20:58
    A node that is waiting for a call is free. A node marked [[event]] is busy
    with the nightly mail run.

    ! Callers who set [[Chat availability]] to no show up with a small minus
    sign before their name: please do not page them.
""")

entry("mainc.ans", "C", "Chat with the sysop", MAIN, """
    `C` pages the sysop: the computer beeps in the sysop's room for thirty
    seconds. If the sysop is there and free, the chat starts and you type to
    each other on one screen. If not, the board offers to let you leave a
    comment instead.

    # When to page
    The sysop takes pages from 18:00 to 23:00. Outside those hours `C` tells
    you so and goes straight to the comment. Page once; if there is no answer
    the sysop is away from the keyboard, and a comment will be read the same
    evening.

    # In the chat
    * Just type. Your text appears in one colour, the sysop's in another.
    * The chat ends when the sysop closes it; your time does not run while
      you chat.
    * The sysop can also start a chat with you at any moment, so do not be
      surprised when the screen changes and a greeting appears.

    # Leaving a comment
    A comment is a private message to the sysop. Give it a subject, write
    what you want, and save it. It is the same as `E` in the message section
    with the message addressed to SYSOP.

    # Chat manners
    * Say who you are and what it is about in the first line; the sysop may
      be in the middle of something.
    * Typing is slower than talking. Short lines, and wait for the answer.
    * Problems with your account, a file or a message are best raised in a
      comment: they can be looked into properly, with the logs at hand.
""")

entry("maina.ans", "A", "Automessage", MAIN, """
    The automessage is the short note that everybody sees right after logon.
    Any validated caller may replace it; it stays until the next one is
    written.

    # Using the command
    `A` shows the current automessage with its author, then asks whether you
    want to write a new one. Answer `Y` and type up to five lines of up to 70
    characters each; an empty line ends the text. The board shows it back to
    you and asks once more before it replaces the old one.

    # Ground rules
    * Sign with your own name; anonymous notes are deleted.
    * No ads for other boards, no phone numbers, nothing you would not pin to
      the notice board of the local library.
    * Replies to the automessage belong in General Chatter.
""")

entry("mains.ans", "S", "Your statistics", MAIN, """
    `S` shows what the board knows about your account. Nothing here can be
    changed by you; settings are under `Y`.

    # The figures
    Security level :: decides your minutes a day and which areas you see
    Calls :: how often you called, the dates of your first and last call
    Time :: minutes used today, left for this call and for the day
    Messages :: how many you wrote, and how many of them were replies
    Uploads :: files and kilobytes you sent us
    Downloads :: files and kilobytes you took, today and in all
    Ratio :: downloads against uploads (see `R` in the file section)
    Expires :: the date the account needs renewing, if it ever does

    ! The figures are brought up to date when you log off with `G`.
""")

entry("maing.ans", "G", "Goodbye", "Main · File · Message", """
    `G` ends your call. The board saves your message pointers, your figures
    and your settings, says goodbye and hangs up. It works in the main menu,
    the file section and the message section alike.

    # Using the command
    The board asks [[Log off now (Y/n)?]] before it hangs up. Stack the answer
    to skip the question:
    > G Y
    If you marked files for a batch download and have not fetched them yet,
    the board reminds you before it lets you go.

    # Why not just hang up?
    Hanging up works, but the board notices only when the carrier is gone: a
    message you were writing is lost, the last minutes may not be counted, and
    the node stays busy for a while. `G` is quicker for everybody.

    ! `G Y` works from every menu: one line and the node is free again.
""")

entry("mainf.ans", "F", "File section", MAIN, """
    `F` takes you from the main menu to the file section: 22 file areas with
    shareware, freeware, text files and the nodelist. The commands there are
    described under [[File Commands]] on the top menu of this manual.

    # The file areas
    1-5 :: DOS utilities, archivers, disk tools, virus scanners
    6-9 :: communications: terminals, offline readers, mailers
    10-14 :: programming: compilers, libraries, sources
    15-19 :: games, door games, graphics and music
    20, 21 :: text files, the FidoNet nodelist and BBS lists
    22 :: Windows 95 drivers and utilities
    Uploads wait in the [[new uploads]] area until the sysop has checked them
    and moved them to their proper place.

    ! `F N` jumps to the file section and starts a scan for files that are new
      since your last call.
""")

# ---- file menu --------------------------------------------------------------

entry("filec.ans", "C", "Change file area", FILES, """
    Files are sorted into areas by subject. `C` moves you to another area;
    `L`, `N` and `D` then work on that area.

    # Using the command
    `C` lists the areas you may use, with their numbers, and asks for one. Or
    stack the number or a direction:
    > C 7
    > C +
    > C -
    `+` is the next area, `-` the one before. The prompt always shows the
    number and the name of the area you are in.

    # Areas you do not see
    Some areas open only at a higher security level, for example the
    nodelist area for point systems or the sysop's own utilities. If an area
    that a friend talks about is missing from your list, that is why.
""")

entry("filen.ans", "N", "New files scan", FILES, """
    `N` lists the files that arrived since a date: normally the date of your
    last new files scan, so you see only what is new to you.

    # Using the command
    > N          N A          N 11-01-95
    `N` alone scans the area you are in, `N A` all areas you have access to,
    and a date scans from that date. The board asks whether to scan since
    your last scan; ENTER says yes.

    # Marking files while you scan
    At each pause of the list type the numbers of the files you want, such
    as `3 5 7`, to mark them for a batch download (see `M`). When the scan is
    over, `D` alone downloads everything you marked.

    ! The date of your last scan moves forward when you log off with `G`, not
      when the scan ends, so a scan cut short by a dropped line can simply be
      done again on the next call.
""")

entry("fileu.ans", "U", "Upload", FILES, """
    Uploading sends a file from your computer to the board. Uploads keep the
    file areas fresh and earn you download credit (see `R`). Please read the
    upload policy in bulletin 4 once before your first upload.

    # Step by step
    * Type `U`, then the name of the file, such as `U DISKTOOL.ZIP`. Names
      follow the DOS rules: up to eight characters, a dot, up to three.
    * The board checks the name against every file area. A file that is
      already here is refused at once, so you do not waste the time.
    * Pick a protocol, or take your default with ENTER (see `P`).
    * Start the upload in your terminal program. With Zmodem most terminals
      start on their own.
    * Describe the file: up to ten lines of 45 characters. The first line is
      what people see in the lists, so make it count.

    > U DISKTOOL.ZIP Z
    uploads DISKTOOL.ZIP with Zmodem, skipping the questions.

    # Batch uploads
    With Zmodem or Ymodem batch you may send several files in one go: type
    `U` with no file name, pick the protocol and send them all. The board
    asks for the descriptions afterwards, file by file.

    # After the upload
    * Every file is tested: the archive is opened and scanned for viruses. A
      damaged or infected file is thrown away and you are told why.
    * Your time spent uploading is given back to you, and more: each minute
      of upload adds a minute to the rest of your call.
    * The file waits in the [[new uploads]] area until the sysop moves it.

    # What does not belong here
    * Commercial programs, cracked or registered copies of shareware, and
      serial numbers.
    * Archives inside archives inside archives. One archive, please.
    * Files that carry another board's advertisement added to the archive.

    ! If your line drops in the middle of a Zmodem upload, upload the same file
      again on your next call: the board keeps the part it already has and
      Zmodem carries on from there.
""")

entry("filed.ans", "D", "Download", FILES, """
    Downloading copies a file from the board to your computer. You need the
    exact file name (find it with `L`, `N` or `T`), a protocol that your
    terminal program knows, and enough time and credit for the file.

    # Step by step
    * Type `D` and the file name, such as `D QMODEM.ZIP`. DOS wildcards work:
      `D QM*.ZIP` offers every file that matches.
    * The board finds the file in any area you have access to, and shows its
      size and how long it takes at your connection speed.
    * Pick a protocol, or take your default with ENTER (see `P`).
    * Start the download in your terminal program. With Zmodem most terminal
      programs start on their own.

    # Quicker ways
    > D QMODEM.ZIP Z
    downloads QMODEM.ZIP with Zmodem without asking anything.
    > D QMODEM.ZIP PKZ204G.EXE Z
    downloads both files in one batch.
    > D
    on its own downloads every file you marked with `M` or during a scan.
    > D QMODEM.ZIP Z G
    downloads and logs you off when the transfer is done: handy for a big
    file at the end of the call.

    # How long it takes
    KB/min counts what a line really moves, with the usual overhead:
    2400 bps :: about 14 KB a minute
    9600 bps :: about 55 KB a minute
    14400 bps :: about 90 KB a minute, more with V.42bis on text
    28800 bps :: about 180 KB a minute
    telnet :: limited by the net, often faster than any modem
    The board will not start a download that needs more time than you have
    left; it tells you how many minutes you are short.

    # Stopping a download
    Press Ctrl-X five or six times in a row, or use the abort key of your
    terminal program. Wait for the board's prompt before you type again; it
    may take a few seconds for the line to calm down.

    # Downloads that broke off
    Zmodem can carry on where a transfer stopped. Download the same file with
    Zmodem again, and tell your terminal program to [[resume]] (also called
    crash recovery) rather than overwrite. Only the missing part is sent.

    # Credit and limits
    Each download counts against your ratio and your daily limit (see `R`).
    Files marked [[FREE]] in the lists do not count. A download that breaks off
    counts only for the part that arrived.

    ! Check the file with `E` before a long download: it shows the full
    description, who uploaded it and how often others took it.
""")

entry("filev.ans", "V", "View an archive", FILES, """
    `V` looks inside an archive without downloading it: the names, sizes and
    dates of the files it holds, so you can check that it has what it promises.

    # Using the command
    > V QMODEM.ZIP
    The board knows ZIP, ARJ, LZH, ARC and ZOO archives. For a text file such
    as READ.ME or FILE_ID.DIZ inside the archive, add its name and it is shown
    to you page by page:
    > V QMODEM.ZIP READ.ME

    # Reading the list
    The list gives each member's name, its size before and after packing, the
    date and the time. A path before a name means the archive makes folders
    when it is unpacked. A line marked [[encrypted]] needs a password that
    only the author knows: such files are seldom useful to anybody else.

    ! Viewing costs no credit and almost no time, so look before you leap.
""")

entry("fileo.ans", "O", "Offline file list", FILES, """
    `O` sends you the list of every file on the board as one archive, so you
    can browse it offline at your leisure and come back with a list of names
    to download.

    # The lists
    SBFILES.ZIP :: all files in all areas, about 240 KB packed
    SBNEW.ZIP :: the files of the last 30 days only, about 20 KB
    The lists are rebuilt every night during the event at 04:30, so they are
    never more than a day old.

    # Using the command
    `O` asks which list you want and which protocol to use, then starts the
    download. The lists are free: they count neither against your ratio nor
    against your daily limit. The time they take does count.

    ! FILE REQUESTS: other FidoNet systems can fetch the same lists from our
      mailer with the magic names FILES and NEWFILES.
""")

entry("filer.ans", "R", "Ratios and credits", FILES, """
    The file section keeps a balance between what you take and what you give.
    `R` shows where you stand: uploads, downloads, ratio and what is left today.

    # The rules
    * Each file you upload lets you download ten; each kilobyte, ten
      kilobytes. The first 500 KB are free for everybody.
    * Files marked [[FREE]], the offline file lists (`O`) and QWK packets never
      count.
    * Besides the ratio there is a daily limit by security level:
    20 :: new user: 300 KB a day, no upload areas yet
    30 :: validated: 1500 KB a day
    50 :: regular uploader: 4000 KB a day
    80 :: supporter: no daily limit, no ratio
    Uploads that the sysop finds worth keeping are credited in full. Files
    that are thrown away (broken, infected, already here) earn nothing.

    ! Short on credit? One good upload beats ten copies of a game demo.
""")

entry("filep.ans", "P", "Transfer protocol", "File · Message", """
    A protocol is the set of rules by which the board and your terminal
    program move a file without errors. Both ends must use the same one. `P`
    sets the protocol the board uses when you do not name one: for downloads
    and uploads in the file section, and for QWK packets in the message
    section.

    # The protocols
    Z :: [[Zmodem]]. The best choice almost always: batches, automatic start,
      resumes broken transfers, fast on every kind of line.
    Y :: [[Ymodem batch]]. Several files at once, 1 KB blocks.
    G :: [[Ymodem-G]]. Ymodem without waiting for replies. Only for
      error-correcting modems (V.42 or MNP): on any other line a single error
      ruins the whole transfer.
    1 :: [[Xmodem-1K]]. One file at a time, 1 KB blocks.
    X :: [[Xmodem]]. The old workhorse: slow, one file, 128-byte blocks, pads the
      end of the file. Use it only when nothing else works.
    K :: [[Kermit]]. For terminals on mainframes and odd systems that know
      nothing else.
    N :: [[None]]: ask every time.

    # Which one for you?
    * Any modern terminal program, on a modem or on telnet: Zmodem.
    * Telnet from a terminal that is not made for BBSes: Zmodem if it has it,
      otherwise Kermit. Ymodem-G over telnet is fine too, since the net itself
      corrects errors.
    * A 2400 bps modem without error correction: Zmodem, or Ymodem batch.

    # Naming it for one transfer
    > D QMODEM.ZIP Z
    A protocol letter at the end of a download or upload command overrides the
    default for that one transfer.

    ! Your default is part of your settings (`Y`, item 6): this command and
    that one change the same value.
""")

entry("filel.ans", "L", "List files", FILES, """
    `L` lists the files of an area, one line each: number, name, size, date
    and the first line of the description.

    # Using the command
    > L          L 12          L A
    `L` lists the area you are in, `L 12` area 12, `L A` all areas one after
    the other. The list pauses at the end of each screen: ENTER goes on,
    numbers mark files for download (see `M`), `S` stops.

    # Reading the list
    > 3  QMODEM.ZIP   292K 10-02-95  QModem Pro terminal, Zmodem, ANSI
    * An asterisk after the date marks a file that is new since your last
      scan.
    * [[FREE]] after the size: the file does not count against your ratio.
    * [[OFFLINE]] instead of a size: the file is stored on a CD or tape; ask the
      sysop with a comment and it will be put back within a day.

    ! `L` shows only the first line of each description; `E` shows all of it.
""")

entry("filet.ans", "T", "Text search", FILES, """
    `T` finds files by a word in their name or description, across all areas
    you have access to. It is the command to use when you know what you want
    but not what it is called.

    # Using the command
    > T terminal
    > T QM*.ZIP
    A word is looked for in names and descriptions alike, with no regard to
    case; it may be part of a longer word, so `T term` also finds
    [[terminals]] and [[determine]]. A name with `*` or `?` searches file names
    only, as DOS would match them.

    # Narrowing it down
    * Several words find files that hold all of them: `T zmodem door`.
    * Put the search in one area only by changing to it with `C` and adding
      `H` for here: `T H modem`.
    * The result list works like `L`: numbers mark files for download.
""")

entry("filee.ans", "E", "Examine a file", FILES, """
    `E` shows everything the board knows about one file, before you spend
    your time and credit on it.

    # Using the command
    > E QMODEM.ZIP
    You see:
    * the area it is in, its size and the date it was uploaded;
    * who uploaded it, and how often it was downloaded since;
    * the whole description, all ten lines of it;
    * how long it takes at your connection speed with your default protocol;
    * whether it is [[FREE]] or counts against your ratio.

    At the end the board offers to download the file at once (`D`) or to
    mark it for a batch download (`M`).

    ! Uploaded something and made a typo in the description? `E` on your own
      upload lets you edit the description during the first week.
""")

entry("filem.ans", "M", "Mark files", FILES, """
    Marking collects files for one batch download: you pick them while you
    browse, and fetch them all at once at the end with a batch protocol such
    as Zmodem.

    # Using the command
    > M QMODEM.ZIP PKZ204G.EXE       M L       M R 2       M C
    `M` with file names adds them to the batch; `M L` lists the batch with the
    total size and time; `M R 2` removes the second file from it; `M C`
    clears it. Files can also be marked by number during `L`, `N` and `T`.

    # Fetching the batch
    `D` on its own downloads everything marked. Up to 20 files fit in one
    batch, and the board checks your time and credit for the whole batch
    before it starts.

    ! The batch is kept until you log off. `G` reminds you if you still have
      files marked.
""")

# ---- message menu -----------------------------------------------------------

entry("messc.ans", "C", "Change message area", MESSAGES, """
    Messages are sorted into areas, one for each subject. `C` moves you to
    another one; `R`, `E` and `S` then work on that area.

    # Using the command
    > C
    > C 4
    > C +
    `C` lists the areas with their numbers and how many messages are new in
    each, `C 4` goes to area 4, `C +` and `C -` to the next and the previous
    area on your scan list.

    # Kinds of areas
    * [[Local]] areas stay on this board.
    * [[Echo]] areas are FidoNet echoes: what you write there is sent to
      hundreds of boards overnight. Real names, no private matters, and keep
      to the topic of the echo.
    * [[Read-only]] areas carry announcements; you may read them but not
      post.
""")

entry("messe.ans", "E", "Enter a message", MESSAGES, """
    `E` writes a new message in the area you are in. The board asks three
    things, then starts the editor.

    # The questions
    To :: a name, or ALL for everybody. SYSOP reaches the sysop. The board
      checks the name against the user list in local areas.
    Subject :: up to 60 characters. Make it say what the message is about;
      "Help!" is not a subject.
    Private :: Y for a message only the receiver can read. Echo areas carry
      no private messages.

    # The full-screen editor
    Type as in a word processor; lines wrap on their own. The keys:
    Arrows :: move around the text
    Ctrl-Y :: delete the line the cursor is on
    Ctrl-N :: insert an empty line
    Ctrl-V :: insert mode on or off
    Ctrl-Q :: quote the message you are replying to
    Ctrl-Z :: save the message and leave the editor
    ESC :: the editor menu: save, abort, help, or go on writing

    # The line editor
    For simple terminals there is the line editor (choose it with `Y`, item
    7). You type line after line, each ended with ENTER, and give commands on
    an empty line:
    /S :: save the message
    /A :: abort, nothing is saved
    /L :: list what you wrote so far
    /E :: edit a line by its number
    /D :: delete a line by its number
    /I :: insert a line before a line number
    /Q :: quote lines of the message you are replying to
    /? :: this list

    # Before you save
    * Quote only what you answer, not the whole message you reply to.
    * In echoes, no ANSI colours and no CP437 line drawing: many boards and
      readers show them as garbage.
    * The board adds your name and our origin line at the end; do not type
      them yourself.

    ! Writing a long message offline and uploading it is easier on a slow
      line: see `Q` for QWK replies.
""")

entry("messr.ans", "R", "Read messages", MESSAGES, """
    `R` reads the messages of the area you are in. Without more it starts at
    the first message you have not read yet.

    # Where to start
    > R
    > R 1200
    > R F
    > R L
    `R` reads new messages, `R 1200` starts at message 1200, `R F` at the first
    message in the area, `R L` at the last one. Add `N` to go through every
    area on your scan list after this one: `R N`.

    # At the end of each message
    ENTER :: the next message
    - :: the message before
    A :: this message again
    R :: reply to it
    T :: follow the thread: the next reply to this message
    F :: forward a copy to somebody else
    K :: kill the message (only your own, or one addressed to you)
    S :: stop reading

    The message header tells you the number, who wrote it to whom and when,
    the subject, and whether it was received. [[Reply to #1187]] in the header
    means the message answers 1187; `T` gets you there and back.

    # Reading faster
    * The board remembers the last message you read in each area. Your next
      `R` carries on from there, even on your next call.
    * Clear screen between messages (`Y`, item 8) makes each message start at
      the top, which is easier on the eyes.
    * Lots of messages and little time? Take them with you: see `Q`.

    ! Only want your own mail? `Y` in this section finds it in every area.
""")

entry("messy.ans", "Y", "Your mail", MESSAGES, """
    `Y` looks for messages addressed to you, in every area on your scan list,
    and reads them with you one by one. Public messages with your name in the
    To line count as well as private ones.

    # Using the command
    > Y          Y A
    `Y` shows mail you have not read yet, `Y A` all mail to you that is still
    on the board, read or not. At the end of each message the same keys work
    as in `R`: ENTER for the next, `R` to reply, `K` to kill it, `S` to stop.

    # Mail you sent
    `Y S` lists the messages you wrote that are still waiting to be read, so
    you can see whether your answer arrived. A message that was read is
    marked [[received]].

    ! Your name must be spelled the same way to be found: a message to
      "Bill" does not reach "William". Tell your friends your full name.
""")

entry("messm.ans", "M", "Modify scan list", MESSAGES, """
    The scan list is the set of message areas you follow. `R N`, `Y`, the mail
    check at logon and QWK packets look only at the areas on it.

    # Using the command
    `M` shows all areas with a mark before those on your list, then asks for
    numbers. Every number turns that area on or off:
    > M 3 5 12
    A stands for all areas and N for none, which is handy for starting over:
    > M N 1 2 7
    takes everything off the list and then adds areas 1, 2 and 7.

    # Good to know
    * New users start with the local areas on the list, echoes off.
    * Areas for announcements are always on; you cannot take them off.
    * Taking an area off keeps your place in it: when you add it back, the
      board carries on where you stopped.
""")

entry("messs.ans", "S", "Scan message headers", MESSAGES, """
    `S` lists the headers of the messages in the area: number, from, to and
    subject, one line each, without the text. It is the quick way to see
    what a busy area has been talking about.

    # Using the command
    > S
    > S 1200
    > S /modem
    `S` lists the new messages, `S 1200` from message 1200 on, and a word after
    a slash only the messages that have that word in the subject or in the
    text.

    # From the list to reading
    At each pause type the number of a message to read it, ENTER for more of
    the list, or `S` to stop. After reading, the list goes on where you left
    it.
""")

entry("messq.ans", "Q", "QWK offline mail", MESSAGES, """
    QWK packs all new messages of your scan list into one small archive. You
    download it, hang up, read and answer at your leisure with an offline
    reader, and upload your replies on your next call. On a slow line this
    saves a lot of time; on a busy evening it frees a node for somebody else.

    # The commands
    D :: download a packet: SILVBIRC.QWK, made from every area on your scan
      list (see `M`)
    U :: upload your replies: SILVBIRC.REP, made by your reader
    C :: configure the packets
    R :: reset your message pointers to a date, to take older messages too
    Q :: back to the message section

    # Configuring the packets
    * The largest number of messages per area and per packet. 300 per area
      keeps packets of the busy echoes small.
    * Whether to take your own messages back in the packet.
    * Extras: bulletins, the news and the list of new files can ride along.
    * The archiver: ZIP is the default, ARJ and LZH work too.

    # Readers
    Any QWK reader works. Popular ones are Blue Wave, OLX, SLMR and OFFLINE;
    the DOS ones are in file area 7. Tell the reader the board ID
    [[SILVBIRC]] once, and it names its reply packets for us on its own.

    # Good to know
    * The pointers move forward when the download has succeeded, not when it
      starts, so a failed download loses nothing.
    * A reply packet is checked message by message; replies to areas that
      you may not write in are rejected, and you get a message saying which.
    * The transfer uses your default protocol (see `P`).

    ! Pack, download and log off in one line: `Q D Z G`.
""")

entry("messx.ans", "X", "Cross-post a message", MESSAGES, """
    `X` copies a message into another area, or forwards a copy to another
    user as private mail. The original stays where it was.

    # Using the command
    > X 1187
    The board asks where the copy goes: the number of an area, or the name of
    a user. You may add a line of your own on top of it, such as why you
    forward it. The copy is marked as forwarded, with your name and the area
    it came from.

    # Ground rules
    * Do not cross-post into echoes: a message in five echoes reaches the
      same readers five times, and the moderators will ask you to stop.
    * Private mail is private: forward it only with the sender's consent.
    * Only your own messages, or messages addressed to you, may be copied.
""")


# --------------------------------------------------------------------------
# Writing the files
# --------------------------------------------------------------------------

MENUS = {
    "KOVARI.ANS": top_menu,
    "main.ans": main_menu,
    "file.ans": file_menu,
    "message.ans": message_menu,
}

SAUCE_TITLES = {
    "KOVARI.ANS": "Online Manual: Top Menu",
    "fpinfo.ans": "About the BBS and the Manual",
}


def all_screens():
    """Every screen file as (name, bytes), in a fixed order."""
    screens = []
    for name, make in MENUS.items():
        screens.extend(build(name, make(), menu=True, sauce_title=SAUCE_TITLES.get(name)))
    screens.extend(build("fpinfo.ans", info_screen(), sauce_title=SAUCE_TITLES["fpinfo.ans"]))
    for name, (key, title, section, source) in ENTRIES.items():
        screens.extend(build(name, entry_screen(name, key, title, section, source),
                             sauce_title=SAUCE_TITLES.get(name)))
    return screens


def preview(data):
    """Plain-text picture of a screen as the local window would show it
    (without the more-prompt), for checking a layout by eye."""
    grid = [[" "] * 80 for _ in range(ROWS)]
    out = []
    row, col = 0, 0
    text = data.split(b"\x1a")[0]
    for line in text.split(CRLF)[:-1] if text.endswith(CRLF) else text.split(CRLF):
        i = 0
        while i < len(line):
            if line[i] == 0x0C:
                grid = [[" "] * 80 for _ in range(ROWS)]
                row, col = 0, 0
                i += 1
                continue
            m = SEQ.match(line, i)
            if m:
                params, final = m.group(1).decode(), m.group(2).decode()
                if final in "HF" and params:
                    r, c = (int(x) for x in params.split(";"))
                    row, col = r - 1, c - 1
                elif final == "J":
                    grid = [[" "] * 80 for _ in range(ROWS)]
                    row, col = 0, 0
                elif final == "C":
                    col += int(params or 1)
                i = m.end()
                continue
            grid[row][col] = bytes([line[i]]).decode("cp437")
            col += 1
            i += 1
        row, col = row + 1, 0
        if row >= ROWS:
            out.append("".join(grid.pop(0)).rstrip())
            grid.append([" "] * 80)
            row = ROWS - 1
    return "\n".join(out + ["".join(r).rstrip() for r in grid])


def main(argv):
    if len(argv) > 1 and argv[1] == "--preview":
        for name, data in all_screens():
            if name in argv[2:]:
                print("=== %s (%d lines)" % (name, data.split(b"\x1a")[0].count(CRLF)))
                print(preview(data))
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    target = argv[1] if len(argv) > 1 else os.path.join(here, os.pardir, "screens")
    screens = all_screens()
    names = {n.lower() for n, _ in screens}
    if len(screens) != 82 or len(names) != 82:
        raise ScreenError("expected 41 distinct screens and their twins, have %d" % len(names))
    os.makedirs(target, exist_ok=True)
    for name, data in screens:
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    print("wrote %d screens and their plain twins to %s" % (len(screens) // 2, os.path.normpath(target)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ScreenError as e:
        sys.stderr.write("make_screens: %s\n" % e)
        sys.exit(1)
