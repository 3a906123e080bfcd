#!/usr/bin/env python3
"""Build the example configurations and drop files (examples/).

For each of the eight BBS kinds the door reads, one configuration file
examples/<kind>.cfg and the drop file that BBS writes, in
examples/dropfiles/<kind>/, plus examples/local.cfg for a local logon.

The text drop files are written line by line from the tables below, each line
with a note of what the BBS puts there; PCBOARD.SYS and USERS are packed
field by field at their fixed offsets. Before writing, the script reads every
file back by the door's line maps and compares what comes out with the CALLERS
table, so a line miscounted by one is caught here and not in a test.

Usage:  python3 tools/make_examples.py [output directory]   (default: examples/)
Output is deterministic.
"""

import os
import struct
import sys

CRLF = "\r\n"


class ExampleError(Exception):
    pass


# --------------------------------------------------------------------------
# What the door should find in each example
# --------------------------------------------------------------------------

# kind: (UserName, SecurityLevel, TimeLimit, BaudRate, ComPort, AnsiGraphics, NodeNumber)
CALLERS = {
    "gap":    ("Harold Whitcombe", 50, 44, 38400, 1, True, 2),
    "pcb":    ("DELIA FONTAINE", 20, 47, 14400, 2, True, 3),
    "sf":     ("Rosa Lindqvist", 30, 75, 0, 0, True, 5),
    "rbbs":   ("MARTIN OKAFOR", 10, 25, 0, 0, False, 1),
    "wc":     ("EUGENE TARRANT", 40, 33, 9600, 1, True, 6),
    "tribbs": ("Wendy Achterberg", 60, 90, 0, 0, True, 4),
    "wwiv":   ("Samuel Pryce", 80, 45, 2400, 1, True, 1),
    "door32": ("Tomasz Wrona", 25, 52, 38400, 1, True, 7),
}

# The other fields the readers fill, where the file has them.
EXTRAS = {
    "gap":    dict(Location="Bellingham, WA", PhoneNumber="360 555-0142",
                   Alias="Harry W", ErrorCorrecting=True),
    "pcb":    dict(Location="NEW HAVEN, CT", PhoneNumber="203-555-0119",
                   Alias="DELIA FONTAINE", ErrorCorrecting=True),
    "sf":     dict(Alias="Rosa Lindqvist", ErrorCorrecting=False),
    "rbbs":   dict(Location="DAYTON, OH", Alias="MARTIN OKAFOR"),
    "wc":     dict(Location="SPOKANE, WA", PhoneNumber="509-555-0163",
                   Alias="EUGENE TARRANT", ErrorCorrecting=True),
    "tribbs": dict(Alias="Wren", ErrorCorrecting=False),
    "wwiv":   dict(Alias="NIGHTHAWK"),
    "door32": dict(Alias="twrona"),
}

# --------------------------------------------------------------------------
# Configuration files: keyword, drop-file directory (relative to screens/,
# the door's working directory), BBS name, sysop, locked port speed
# --------------------------------------------------------------------------

CONFIGS = {
    "gap":    ("GAP", r"..\examples\dropfiles\gap", "Harbour Light BBS", "Frank Delgado", "0"),
    "pcb":    ("PCB", r"..\examples\dropfiles\pcb", "The Elm City Exchange", "Roland Pike", "38400"),
    "sf":     ("SF", r"..\examples\dropfiles\sf", "Copper Kettle BBS", "Ines Moreau", "0"),
    "rbbs":   ("RBBS", r"..\examples\dropfiles\rbbs", "Cedar Hollow RBBS", "Greta Nystrom", "0"),
    "wc":     ("WC", r"..\examples\dropfiles\wc", "Inland Empire Online", "Vic Haldane", "19200"),
    "tribbs": ("TRIBBS", r"..\examples\dropfiles\tribbs", "Northern Pines BBS", "Joel Marchetti", "0"),
    "wwiv":   ("WWIV", r"..\examples\dropfiles\wwiv", "Riverside Station", "Ole Brandvold", "0"),
    "door32": ("DOOR32", r"..\examples\dropfiles\door32", "Lakeshore Relay", "Mira Castellan", "0"),
    # With /L on the command line lines 1 and 2 are not looked at: no drop file.
    "local":  ("LOCAL", ".", "Silver Birch BBS, sysop console", "Local logon: start with /L", "0"),
}

# --------------------------------------------------------------------------
# Text drop files, one (text, what the BBS means by it) per line
# --------------------------------------------------------------------------

DOOR_SYS = [  # GAP, 52 lines
    ("COM1:", "comm port"),
    ("38400", "connect speed"),
    ("8", "data bits"),
    ("2", "node number"),
    ("38400", "DTE rate"),
    ("Y", "screen display"),
    ("Y", "printer toggle"),
    ("Y", "page bell"),
    ("Y", "caller alarm"),
    ("Harold Whitcombe", "user's full name"),
    ("Bellingham, WA", "calling from"),
    ("360 555-0142", "home phone"),
    ("360 555-0187", "work/data phone"),
    ("BRISTLECONE", "password"),
    ("50", "security level"),
    ("117", "times on"),
    ("11/04/95", "last date called"),
    ("2640", "seconds left this call"),
    ("44", "minutes left this call"),
    ("GR", "graphics mode"),
    ("23", "page length"),
    ("N", "expert mode"),
    ("1,2,3,5,7", "conferences registered"),
    ("1", "conference exited from"),
    ("12/31/99", "expiration date"),
    ("214", "user record number"),
    ("Z", "default protocol"),
    ("9", "uploads"),
    ("41", "downloads"),
    ("560", "K downloaded today"),
    ("2000", "daily download K limit"),
    ("07/19/62", "birth date"),
    ("C:\\GAP\\", "main directory"),
    ("C:\\GAP\\GEN\\", "GEN directory"),
    ("Frank Delgado", "sysop's name"),
    ("Harry W", "alias"),
    ("04:30", "event time"),
    ("Y", "error-correcting connection"),
    ("N", "ANSI supported but caller in NG mode"),
    ("Y", "use record locking"),
    ("7", "default colour"),
    ("0", "time credits in minutes"),
    ("11/01/95", "last new files scan"),
    ("21:14", "time of this call"),
    ("19:02", "time of last call"),
    ("50", "daily file limit"),
    ("3", "files downloaded today"),
    ("1840", "K uploaded in all"),
    ("6215", "K downloaded in all"),
    ("Ham radio, restores old Zeniths", "user comment"),
    ("12", "doors opened"),
    ("86", "messages left"),
]

DORINFO1_DEF = [  # RBBS-PC, 12 lines; a local call in plain ASCII
    ("CEDAR HOLLOW RBBS", "BBS name"),
    ("GRETA", "sysop's first name"),
    ("NYSTROM", "sysop's last name"),
    ("COM0", "comm port, COM0 for a local call"),
    ("0 BAUD,N,8,1", "speed and line format"),
    ("0", "network type"),
    ("MARTIN", "caller's first name"),
    ("OKAFOR", "caller's last name"),
    ("DAYTON, OH", "calling from"),
    ("0", "graphics: 0 ASCII, 1 ANSI colour"),
    ("10", "security level"),
    ("25", "minutes left"),
]

CHAIN_TXT = [  # WWIV, 30 lines
    ("42", "user number"),
    ("NIGHTHAWK", "handle"),
    ("Samuel Pryce", "real name"),
    ("", "call sign"),
    ("34", "age"),
    ("M", "sex"),
    ("    250.00", "gold"),
    ("11/02/95", "last date on"),
    ("80", "screen columns"),
    ("25", "screen lines"),
    ("80", "security level"),
    ("0", "co-sysop"),
    ("0", "sysop"),
    ("1", "ANSI"),
    ("1", "remote"),
    ("      2730", "seconds left"),
    ("C:\\WWIV\\GFILES\\", "gfiles directory"),
    ("C:\\WWIV\\DATA\\", "data directory"),
    ("951104.LOG", "today's log"),
    ("2400", "speed"),
    ("1", "comm port"),
    ("Riverside Station", "system name"),
    ("Ole Brandvold", "sysop"),
    ("79215", "logon time, seconds after midnight"),
    ("420", "seconds on so far"),
    ("88", "K uploaded"),
    ("2", "files uploaded"),
    ("1310", "K downloaded"),
    ("9", "files downloaded"),
    ("8N1", "line format"),
]

TRIBBS_SYS = [  # TriBBS, 19 lines; a local call on node 4
    ("23", "user record number"),
    ("Wendy Achterberg", "user's name"),
    ("KESTREL", "password"),
    ("60", "security level"),
    ("N", "expert"),
    ("Y", "ANSI"),
    ("90", "minutes left"),
    ("218-555-0177", "phone number"),
    ("Duluth, MN", "city and state"),
    ("08/14/71", "birth date"),
    ("4", "node number"),
    ("0", "serial port, 0 for a local call"),
    ("0", "speed, 0 for a local call"),
    ("0", "locked speed"),
    ("Y", "RTS/CTS"),
    ("N", "error-correcting"),
    ("Y", "registered"),
    ("Northern Pines BBS", "BBS name"),
    ("Wren", "alias"),
]

CALLINFO_BBS = [  # Wildcat!, 35 lines
    ("EUGENE TARRANT", "user's name"),
    ("3", "speed code: 1 300, 2 1200, 0 2400, 3 9600, 4 19200, 5 local"),
    ("SPOKANE, WA", "calling from"),
    ("40", "security level"),
    ("33", "minutes left"),
    ("COLOR", "COLOR or MONO"),
    ("FIDDLEHEAD", "password"),
    ("1312", "user record number"),
    ("12", "minutes used today"),
    ("22:05", "time of logon"),
    ("22:17", "time the door was opened"),
    ("11-04-95", "date of logon"),
    ("2048", "daily download K limit"),
    ("0", "K downloaded today"),
    ("N", "expert"),
    ("Y", "full-screen editor"),
    ("509-555-0163", "phone number"),
    ("10-02-95", "last call"),
    ("03-22-58", "birth date"),
    ("58", "times on"),
    ("3", "uploads"),
    ("26", "downloads"),
    ("311", "K uploaded"),
    ("4876", "K downloaded"),
    ("Z", "default protocol"),
    ("24", "page length"),
    ("1", "conference"),
    ("N", "sysop next"),
    ("COM1", "comm port"),
    ("9600", "connect speed"),
    ("N", "local call"),
    ("N", "printer"),
    ("ARQ/V.42bis Connection", "connection type"),
    ("11-04-95 22:17", "door opened at"),
    ("6", "node number"),
]

SFDOORS_DAT = [  # Spitfire, 24 lines; a local call on node 5
    ("87", "user number"),
    ("Rosa Lindqvist", "user's name"),
    ("MOONSTONE", "password"),
    ("Rosa", "first name"),
    ("0", "speed, 0 for a local call"),
    ("0", "comm port"),
    ("75", "minutes left"),
    ("78512", "time now, seconds after midnight"),
    ("C:\\SF\\", "Spitfire directory"),
    ("TRUE", "ANSI"),
    ("30", "security level"),
    ("4", "uploads"),
    ("17", "downloads"),
    ("90", "minutes a day"),
    ("78452", "logon time, seconds after midnight"),
    ("0", "extra time"),
    ("FALSE", "sysop next"),
    ("FALSE", "from a front end"),
    ("TRUE", "multi-node"),
    ("FALSE", "FOSSIL"),
    ("FALSE", "error-correcting"),
    ("FALSE", "printer"),
    ("0", "locked speed"),
    ("5", "node number"),
]

DOOR32_SYS = [  # DOOR32, 11 lines, LF ends and none after the last, as Linux boards write it
    ("2", "comm type: 0 local, 1 serial, 2 telnet"),
    ("3", "comm or socket handle (the door inherits it)"),
    ("38400", "baud rate"),
    ("Lakeshore Relay 2.4", "BBS name and version"),
    ("311", "user record number"),
    ("Tomasz Wrona", "real name"),
    ("twrona", "alias"),
    ("25", "security level"),
    ("52", "minutes left"),
    ("1", "emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics"),
    ("7", "node number"),
]

TEXT_DROPS = {
    "gap": ("DOOR.SYS", DOOR_SYS, 52),
    "rbbs": ("DORINFO1.DEF", DORINFO1_DEF, 12),
    "wwiv": ("CHAIN.TXT", CHAIN_TXT, 30),
    "tribbs": ("TRIBBS.SYS", TRIBBS_SYS, 19),
    "wc": ("CALLINFO.BBS", CALLINFO_BBS, 35),
    "sf": ("SFDOORS.DAT", SFDOORS_DAT, 24),
    "door32": ("DOOR32.SYS", DOOR32_SYS, 11),
}

# Written the Unix way: LF ends, no end after the last line.
LF_ONLY = {"door32"}

# --------------------------------------------------------------------------
# PCBoard: PCBOARD.SYS and USERS
# --------------------------------------------------------------------------


def mbf_single(value):
    """A number as a 4-byte Microsoft Binary Format single, as PCBoard keeps it."""
    if value == 0:
        return b"\0" * 4
    bits = struct.unpack("<I", struct.pack("<f", value))[0]
    sign, exp, mant = bits >> 31, (bits >> 23) & 0xFF, bits & 0x7FFFFF
    return struct.pack("<I", ((exp + 2) << 24) | (sign << 23) | mant)


def mbf_double(value):
    """A number as an 8-byte Microsoft Binary Format double."""
    if value == 0:
        return b"\0" * 8
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    sign, exp, mant = bits >> 63, (bits >> 52) & 0x7FF, bits & ((1 << 52) - 1)
    return struct.pack("<Q", ((exp - 894) << 56) | (sign << 55) | (mant << 3))


class Record:
    """Fields packed at fixed offsets; a gap or an overlap is an error."""

    def __init__(self, size):
        self.size = size
        self.data = bytearray()

    def put(self, offset, raw):
        if len(self.data) != offset:
            raise ExampleError("field at %d, but the record is at %d" % (offset, len(self.data)))
        self.data += raw

    def text(self, offset, width, value):
        raw = value.encode("cp437")
        if len(raw) > width:
            raise ExampleError("%r does not fit in %d bytes" % (value, width))
        self.put(offset, raw.ljust(width, b" "))

    def done(self):
        if len(self.data) != self.size:
            raise ExampleError("record is %d bytes, not %d" % (len(self.data), self.size))
        return bytes(self.data)


CALLER_RECORD_NUMBER = 2


def pcboard_sys():
    r = Record(147)
    r.text(0, 2, "-1")              # display on
    r.text(2, 2, " 0")              # printer off
    r.text(4, 2, "-1")              # page bell on
    r.text(6, 2, " 0")              # caller alarm off
    r.text(8, 1, " ")               # sysop flag
    r.text(9, 2, "-1")              # error-corrected connection
    r.text(11, 1, "Y")              # graphics
    r.text(12, 1, "A")              # node chat: available
    r.text(13, 5, "38400")          # DTE port speed
    r.text(18, 5, "14400")          # connect speed ("Local" for a local call)
    r.put(23, struct.pack("<H", CALLER_RECORD_NUMBER))
    r.text(25, 15, "DELIA")         # first name
    r.text(40, 12, "QUILLPEN")      # password
    r.put(52, struct.pack("<H", 21 * 60 + 40))   # logon, minutes after midnight
    r.put(54, struct.pack("<h", 13))             # minutes used today
    r.text(56, 5, "21:40")
    r.put(61, struct.pack("<h", 60))             # minutes allowed
    r.put(63, struct.pack("<h", 1024))           # download K allowed
    r.put(65, b"\x00")                           # conference
    r.put(66, b"\x01\x00\x00\x00\x00")           # conferences joined
    r.put(71, b"\x01\x00\x00\x00\x00")           # conferences scanned
    r.put(76, struct.pack("<h", 0))              # conference add time
    r.put(78, struct.pack("<h", 0))              # upload and chat credit
    r.text(80, 4, "")                            # language extension
    r.text(84, 25, "DELIA FONTAINE")
    r.put(109, struct.pack("<h", 47))            # minutes left
    r.put(111, bytes([3]))                       # node number
    r.text(112, 5, "04:30")                      # event time
    r.text(117, 2, " 0")                         # event active
    r.text(119, 2, "")                           # slide event
    r.put(121, mbf_single(1187))                 # memorised message number
    r.text(125, 1, "2")                          # comm port
    r.put(126, b"\x00\x00")
    r.put(128, b"\x01")                          # ANSI allowed
    r.put(129, struct.pack("<HH", 1, 437))       # country code, code page
    r.text(133, 2, "YN")                         # yes and no characters
    r.put(135, b"\x00" * 4)                      # language, reserved
    r.put(139, b"\x00" * 4)                      # exited to DOS, stop up/downloads
    r.put(143, b"\x00" * 4)
    return r.done()


def users_record(name, city, password, phone_data, phone_home, last_on, last_time,
                 level, times_on, uploads, downloads, comment, scan_date,
                 total_down, total_up, pointers, inf_record):
    r = Record(400)
    r.text(0, 25, name)
    r.text(25, 24, city)
    r.text(49, 12, password)
    r.text(61, 13, phone_data)
    r.text(74, 13, phone_home)
    r.text(87, 6, last_on)                       # YYMMDD
    r.text(93, 5, last_time)
    r.text(98, 1, "N")                           # expert
    r.text(99, 1, "Z")                           # protocol
    r.put(100, b"\x00")                          # flags
    r.text(101, 6, scan_date)
    r.put(107, bytes([level]))
    r.put(108, struct.pack("<H", times_on))
    r.put(110, bytes([23]))                      # page length
    r.put(111, struct.pack("<HH", uploads, downloads))
    r.put(115, mbf_double(0))                    # bytes downloaded today
    r.text(123, 30, comment)
    r.text(153, 30, "")
    r.put(183, struct.pack("<H", 0))             # minutes used today
    r.text(185, 6, "000000")                     # expiration date
    r.put(191, bytes([0, 0]))                    # expired level, last conference
    r.put(193, b"\x01\x00\x00\x00\x00")          # registered in conference 0
    r.put(198, b"\x00" * 5)
    r.put(203, b"\x01\x00\x00\x00\x00")
    r.put(208, mbf_double(total_down))
    r.put(216, mbf_double(total_up))
    r.text(224, 1, " ")                          # not deleted
    r.put(225, b"".join(mbf_single(p) for p in (pointers + [0] * 10)[:10]))
    r.put(265, struct.pack("<I", inf_record))
    r.put(269, b"\x00")
    r.put(270, b"\x00" * 8)
    r.put(278, struct.pack("<H", 0))
    r.put(280, b"\x00" * 120)
    return r.done()


def users_file():
    return b"".join([
        users_record("ROLAND PIKE", "NEW HAVEN, CT", "ELMTREE", "203-555-0100",
                     "203-555-0101", "951104", "20:55", 110, 1410, 212, 97,
                     "Sysop", "951104", 3.5e7, 9.1e7, [1190, 312], 1),
        users_record("DELIA FONTAINE", "NEW HAVEN, CT", "QUILLPEN", "203-555-0119",
                     "203-555-0148", "951029", "19:12", 20, 14, 1, 6,
                     "Found us via the library list", "951029", 412672, 38912,
                     [1187, 40], 2),
        users_record("GUS ABERNATHY", "MERIDEN, CT", "TUGBOAT", "203-555-0131",
                     "203-555-0176", "951103", "23:41", 30, 233, 18, 140,
                     "Trade Wars regular", "951101", 5.2e6, 1.3e6, [1150, 298], 3),
    ])


# --------------------------------------------------------------------------
# Reading the files back as the door does
# --------------------------------------------------------------------------


def text_lines(data):
    """Lines end at CR, CR LF or LF alone; Ctrl-Z ends the data."""
    data = data.split(b"\x1a")[0]
    lines = data.replace(b"\r\n", b"\r").replace(b"\n", b"\r").split(b"\r")
    out = [line.decode("cp437")[:255] for line in lines]
    if out and out[-1] == "":
        out.pop()
    return out


class LineReader:
    def __init__(self, data):
        self.lines = text_lines(data)
        self.pos = 0

    def text(self):
        line = self.lines[self.pos] if self.pos < len(self.lines) else ""
        self.pos += 1
        return line

    def skip(self, n=1):
        self.pos += n

    def number(self):
        # blank lines are passed over; the first word of the next line counts
        while self.pos < len(self.lines) and not self.lines[self.pos].split():
            self.pos += 1
        word = self.text().split()[0]
        sign = -1 if word.startswith("-") else 1
        word = word.lstrip("+-")
        if word.startswith("$"):
            return sign * int(word[1:], 16)
        if not word.isdigit():
            raise ExampleError("%r is no number" % word)
        return sign * int(word)


def com_digit(line):
    return int(line[3]) if len(line) > 3 and line[3].isdigit() else 0


def whole_int(text):
    t = text.lstrip(" ")
    try:
        if t.startswith(("$", "+$", "-$")):
            neg = t.startswith("-")
            return (-1 if neg else 1) * int(t.lstrip("+-")[1:], 16)
        return int(t) if t.strip() == t and t else 0
    except ValueError:
        return 0


def read_back(kind, files):
    got = {"NodeNumber": 1, "AnsiGraphics": True, "ErrorCorrecting": False}
    if kind == "gap":
        r = LineReader(files["DOOR.SYS"])
        got["ComPort"] = com_digit(r.text())
        if got["ComPort"]:
            got["BaudRate"] = r.number()
        else:
            r.skip()
            got["BaudRate"] = 0
        r.skip()
        got["NodeNumber"] = r.number()
        r.skip(5)
        got["UserName"], got["Location"], got["PhoneNumber"] = r.text(), r.text(), r.text()
        r.skip(2)
        got["SecurityLevel"] = r.number()
        r.skip(3)
        got["TimeLimit"] = r.number()
        got["AnsiGraphics"] = r.text() == "GR"
        r.skip(15)
        got["Alias"] = r.text()
        r.skip()
        got["ErrorCorrecting"] = r.text() == "Y"
    elif kind == "rbbs":
        r = LineReader(files["DORINFO1.DEF"])
        r.skip(3)
        got["ComPort"] = com_digit(r.text())
        got["BaudRate"] = r.number()
        r.skip()
        got["UserName"] = r.text() + " " + r.text()
        got["Alias"] = got["UserName"]
        got["Location"] = r.text()
        got["AnsiGraphics"] = r.text() == "1"
        got["SecurityLevel"] = r.number()
        got["TimeLimit"] = r.number()
    elif kind == "wwiv":
        r = LineReader(files["CHAIN.TXT"])
        r.skip()
        got["Alias"], got["UserName"] = r.text(), r.text()
        r.skip(7)
        got["SecurityLevel"] = r.number()
        r.skip(2)
        got["AnsiGraphics"] = r.text() == "1"
        r.skip()
        got["TimeLimit"] = int(r.number() / 60)
        r.skip(3)
        got["BaudRate"] = r.number()
        got["ComPort"] = r.number()
    elif kind == "tribbs":
        r = LineReader(files["TRIBBS.SYS"])
        r.skip()
        got["UserName"] = r.text()
        r.skip()
        got["SecurityLevel"] = r.number()
        r.skip()
        got["AnsiGraphics"] = r.text() == "Y"
        got["TimeLimit"] = r.number()
        r.skip(3)
        got["NodeNumber"], got["ComPort"], got["BaudRate"] = r.number(), r.number(), r.number()
        r.skip(2)
        got["ErrorCorrecting"] = r.text() == "Y"
        r.skip(2)
        got["Alias"] = r.text()
    elif kind == "wc":
        r = LineReader(files["CALLINFO.BBS"])
        got["UserName"] = got["Alias"] = r.text()
        got["BaudRate"] = {0: 2400, 1: 300, 2: 1200, 3: 9600, 4: 19200}.get(whole_int(r.text()), 0)
        got["Location"] = r.text()
        got["SecurityLevel"] = r.number()
        got["TimeLimit"] = r.number()
        got["AnsiGraphics"] = r.text() == "COLOR"
        r.skip(10)
        got["PhoneNumber"] = r.text()
        r.skip(11)
        got["ComPort"] = com_digit(r.text())
        r.skip(3)
        got["ErrorCorrecting"] = r.text() != "Normal Connection"
        r.skip()
        got["NodeNumber"] = r.number()
    elif kind == "sf":
        r = LineReader(files["SFDOORS.DAT"])
        r.skip()
        got["UserName"] = got["Alias"] = r.text()
        r.skip(2)
        got["BaudRate"], got["ComPort"], got["TimeLimit"] = r.number(), r.number(), r.number()
        r.skip(2)
        got["AnsiGraphics"] = r.text() == "TRUE"
        got["SecurityLevel"] = r.number()
        r.skip(9)
        got["ErrorCorrecting"] = r.text() == "TRUE"
        r.skip(2)
        got["NodeNumber"] = r.number()
    elif kind == "door32":
        r = LineReader(files["DOOR32.SYS"])
        comm = r.number()
        r.skip()  # the handle: the BBS's descriptor, not a record field
        speed = r.number()
        r.skip()
        r.number()
        got["UserName"], got["Alias"] = r.text(), r.text()
        got["SecurityLevel"], got["TimeLimit"] = r.number(), r.number()
        got["AnsiGraphics"] = r.number() >= 1
        got["NodeNumber"] = r.number()
        got["ComPort"] = 1 if comm in (1, 2) else 0
        got["BaudRate"] = (speed or 38400) if comm in (1, 2) else 0
    elif kind == "pcb":
        sys_ = files["PCBOARD.SYS"][:128]
        n = struct.unpack_from("<H", sys_, 23)[0]
        user = files["USERS"][(n - 1) * 400:n * 400]
        if len(sys_) < 128 or len(user) < 400:
            raise ExampleError("PCBoard files too short")
        trim = lambda raw: raw.decode("cp437").strip(" ")
        got["ComPort"] = sys_[125] - 48
        got["ErrorCorrecting"] = sys_[10:11] == b"1"
        got["NodeNumber"] = sys_[111]
        got["BaudRate"] = whole_int(trim(sys_[18:23]))
        got["UserName"] = got["Alias"] = trim(sys_[84:109])
        got["Location"] = trim(user[25:49])
        got["AnsiGraphics"] = sys_[11:12] == b"Y"
        got["SecurityLevel"] = user[107]
        got["TimeLimit"] = struct.unpack_from("<h", sys_, 109)[0]
        got["PhoneNumber"] = trim(user[61:74])
    return got


FIELDS = ("UserName", "SecurityLevel", "TimeLimit", "BaudRate", "ComPort",
          "AnsiGraphics", "NodeNumber")


def check(kind, files):
    got = read_back(kind, files)
    want = dict(zip(FIELDS, CALLERS[kind]))
    want.update(EXTRAS[kind])
    for field, value in want.items():
        if got.get(field) != value:
            raise ExampleError("%s: the door would read %s = %r, the table says %r"
                               % (kind, field, got.get(field), value))


# --------------------------------------------------------------------------
# Writing
# --------------------------------------------------------------------------


def crlf_text(lines):
    return "".join(line + CRLF for line in lines).encode("cp437")


def all_files():
    """Every example file as (relative path, bytes), in a fixed order."""
    out = []
    for kind, lines in CONFIGS.items():
        out.append(("%s.cfg" % kind, crlf_text(lines)))
    for kind, (name, table, count) in TEXT_DROPS.items():
        if len(table) != count:
            raise ExampleError("%s has %d lines, not %d" % (name, len(table), count))
        texts = [text for text, _ in table]
        data = "\n".join(texts).encode("cp437") if kind in LF_ONLY else crlf_text(texts)
        check(kind, {name: data})
        out.append(("dropfiles/%s/%s" % (kind, name), data))
    pcb = {"PCBOARD.SYS": pcboard_sys(), "USERS": users_file()}
    check("pcb", pcb)
    for name, data in pcb.items():
        out.append(("dropfiles/pcb/%s" % name, data))
    return sorted(out)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    target = argv[1] if len(argv) > 1 else os.path.join(here, os.pardir, "examples")
    files = all_files()
    for rel, data in files:
        path = os.path.join(target, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    print("wrote %d files to %s" % (len(files), os.path.normpath(target)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ExampleError as e:
        sys.stderr.write("make_examples: %s\n" % e)
        sys.exit(1)
