#!/usr/bin/env python3
"""Computes what the printer port receives, and the clock waits, for each job case folder.

A case folder holds document.txt, an optional settings.qlt, and keys (the key script). This
program plays the whole run through from those inputs - start-up settings, the main menu and the
options form, the page splitter, the print passes with their sheet lines, and the completion -
and writes printer.expected and sleeps.expected beside them (and status.expected when the run
ends with a status other than 0).

    generate.py [CASE_FOLDER ...]   regenerate the named cases (default: every case here)
    generate.py --check             check the model against figures worked out by hand, and
                                    every case's expected files against the model

It is written from the description of the system's behaviour, not from its code: where the two
disagree, one of them is wrong. Python 3 standard library only.
"""

import collections
import fractions
import os
import re
import sys
import unicodedata

ESC = 0x1B
CR, LF, BS, TAB, FF = 13, 10, 8, 9, 12
PAGE_LINES, LINE_WIDTH = 66, 80
RESET = b"\x1bE"
SETUP = {
    True: b"\x1b&l1O\x1b(10U\x1b(s0p16.66h8.5v0s0b0T\x1b&l5.0C",  # landscape
    False: b"\x1b&l0O\x1b(10U\x1b(s0p10h8v0s0b0T\x1b&l6.7C",  # portrait
}
# Side two of a printer that puts the backs upside down opens with the set-up in the reverse
# orientation (landscape 3, portrait 2), sent as printer commands: no column is counted for it.
TURNED_SETUP = {
    True: b"\x1b&l3O\x1b(10U\x1b(s0p16.66h8.5v0s0b0T\x1b&l5.0C",
    False: b"\x1b&l2O\x1b(10U\x1b(s0p10h8v0s0b0T\x1b&l6.7C",
}
# A header has the columns of the narrowest place it takes in its layout, so that no line of a
# sheet side breaks: a booklet's second header on its first sheet from column 127 (the set-up
# characters counted) to the line width of 180, a two-up job's second header of pages 1 and 2
# from column 138 to the page's last column (176), a portrait header after the 29 set-up
# characters up to the line width of 90. A footer ends before the page number's column 40.
FOOTER_ROOM = 39
BLANK_RULE = b"\xc4" * 24
BLANK_MESSAGE = BLANK_RULE + b" THIS PAGE INTENTIONALLY BLANK " + BLANK_RULE
BORDER_LIST = (36, 42, 64, 128, 157, 159, 176, 177, 178, 201, 213, 214, 219, 232, 233, 255)
SERIAL_DEVICE = b"9600,n,8,1,asc,lf,tb1024"
DEVICES = {b"1": b"LPT1:", b"2": b"LPT2:", b"3": b"COM1:" + SERIAL_DEVICE,
           b"4": b"COM2:" + SERIAL_DEVICE}
TEXT_SET = ("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"
            "1234567890-=`~!@#$%^&*()_+[]\\{}|;:',./<>?")


class Unsupported(Exception):
    """The case asks for something this model does not play (cover sheets, errors)."""


class Stopped(Exception):
    """The job was stopped by a key or by Q at the turn-paper prompt."""


# The exit status of a job the user stopped before all of it was printed.
STOPPED_BY_USER = 80


# --- keys -----------------------------------------------------------------------------------

KEY_NAMES = {
    "Enter": 13, "Esc": 27, "Tab": 9, "ShiftTab": -15, "Space": 32, "Backspace": 8,
    "CtrlBackspace": 127, "CtrlEnter": 10, "Up": -72, "Down": -80, "Left": -75, "Right": -77,
    "Home": -71, "End": -79, "CtrlHome": -119, "CtrlEnd": -117, "PgUp": -73, "PgDn": -81,
    "Ins": -82, "Del": -83, "CtrlA": 1, "CtrlG": 7,
}
for _i in range(10):
    KEY_NAMES["F%d" % (_i + 1)] = -59 - _i
    KEY_NAMES["ShiftF%d" % (_i + 1)] = -84 - _i
    KEY_NAMES["CtrlF%d" % (_i + 1)] = -94 - _i
    KEY_NAMES["AltF%d" % (_i + 1)] = -104 - _i


def parse_keys(script):
    """[code, polls] pairs: a key arrives for a non-waiting read only after `polls` empty ones.

    A block "{ Name: keys ... }" answers the options form by its questions' names; it stands in
    the list as ["form", {name: keys}], and every question it does not name takes Enter.
    """
    keys, polls, form, name = [], 0, None, None

    def add(key):
        if form is None:
            keys.append(key)
        elif name is None:
            raise ValueError("a key in a form block before any question's name")
        else:
            form[name].append(key)

    for token in script.split():
        if token == "{":
            form, name = {}, None
        elif token == "}":
            keys.append(["form", form])
            form = None
        elif form is not None and len(token) > 1 and token.endswith(":"):
            name = token[:-1]
            form[name] = []
        elif len(token) == 1:
            add([ord(token), polls])
            polls = 0
        elif token.startswith("@"):
            polls = int(token[1:])
        elif token.startswith("<") and token.endswith(">"):
            key = token[1:-1]
            add([KEY_NAMES[key] if key in KEY_NAMES else int(key), polls])
            polls = 0
        else:
            raise ValueError("bad key token " + token)
    if form is not None:
        raise ValueError("a form block without its }")
    return keys


class Keyboard:
    def __init__(self, script):
        self.keys = collections.deque(parse_keys(script))
        self.form = None

    def question(self, name):
        """The options form asks the named question next; "" when it has ended."""
        if not name:
            if self.form:
                raise ValueError("the keys answer %s, which the form did not ask"
                                 % ", ".join(self.form))
            self.form = None
            return
        if self.form is None:
            if not self.keys or self.keys[0][0] != "form":
                return
            self.form = dict(self.keys.popleft()[1])
        answer = self.form.pop(name, [[13, 0]])
        self.keys.extendleft(reversed([list(k) for k in answer]))

    def wait(self):
        if not self.keys:
            raise Unsupported("the program waits for a key the script does not have")
        if self.keys[0][0] == "form":
            raise ValueError("the keys answer the options form where a key is due")
        return self.keys.popleft()[0]

    def poll(self):
        if not self.keys:
            return None
        if self.keys[0][1] > 0:
            self.keys[0][1] -= 1
            return None
        if self.keys[0][0] == "form":
            raise ValueError("the keys answer the options form where a key is due")
        return self.keys.popleft()[0]


def upper(code):
    return code - 32 if ord("a") <= code <= ord("z") else code


# --- settings ---------------------------------------------------------------------------------

def read_setting_rows():
    """The rows of settings.tsv beside this file: the one list of the settings."""
    rows = []
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings.tsv"),
              encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip("\n"):
                continue
            cells = line.rstrip("\n").split("\t")
            default = re.fullmatch(r'"(.*)"(?:\*(\d+))?', cells[4])
            rng = None if cells[11] == "-" else tuple(int(n) for n in cells[11].split("-"))
            rows.append({
                "name": cells[0], "kind": cells[1], "line": int(cells[2]),
                "kept": int(cells[3]),
                "default": default.group(1).encode() * int(default.group(2) or 1),
                "upper": cells[5] == "upper",
                "reads": None if cells[6] == "-" else cells[6].encode(),
                "fallback": b"" if cells[7] == "-" else cells[7].encode(),
                "question": cells[8], "allowed": cells[9][1:-1], "width": int(cells[10]),
                "range": rng, "page": cells[12],
            })
    return rows


SETTING_ROWS = read_setting_rows()
FIRST_FILE_LINES = 10  # every settings file has had these; later lines may be missing


def creep_microns(text):
    """A creep in millimetres from 0 to 0.5, up to three decimals: micrometres, or None."""
    m = re.fullmatch(rb" *(\d{0,3})(?:\.(\d{0,3}))? *", text)
    if not m or not (m.group(1) or m.group(2)):
        return None
    microns = int(m.group(1) or b"0") * 1000 + int((m.group(2) or b"").ljust(3, b"0"))
    return microns if microns <= 500 else None


def sheet_list(text):
    """A list of sheets ("3", "2,5-7") as (first, last) runs; [] for all, None for none."""
    if not text.strip(b" "):
        return []
    runs = []
    for item in text.split(b","):
        m = re.fullmatch(rb" *(\d{1,5}) *(?:- *(\d{1,5}) *)?", item)
        if not m:
            return None
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else first
        if first < 1 or last < first:
            return None
        runs.append((first, last))
    return runs


def later_line_reads(row, text):
    """Whether a line after the tenth holds what its setting reads; else the default stands."""
    if row["kind"] == "count":
        m = re.fullmatch(rb" *(\d{1,5}) *", text)
        return bool(m) and row["range"][0] <= int(m.group(1)) <= row["range"][1]
    if row["kind"] == "millimetres":
        return creep_microns(text) is not None
    if row["kind"] == "sheets":
        return sheet_list(text) is not None
    return True


def reading(row, text):
    """What a setting's text reads as, for the job: numbers as numbers; a letter as its first
    character (a-z as A-Z where the row says, one it does not read as giving its fallback);
    other texts cut to what the row keeps."""
    if row["kind"] in ("border", "count"):
        number = re.match(rb" *([-+]?\d+)", text)
        if not number:
            raise Unsupported("a number line without a number")
        return int(number.group(1))
    if row["kind"] == "letter":
        first = text[:1].upper() if row["upper"] else text[:1]
        if row["reads"] is not None and (not first or first not in row["reads"]):
            first = row["fallback"]
        return first
    return text[:row["kept"]]


def default_settings():
    s = {row["name"]: reading(row, row["default"]) for row in SETTING_ROWS}
    s.update({"PortNumber": port_number(s["OutputDevice"]), "SaveChoice": b"N",
              "CoverSheetAnswer": b"N"})
    return s


# A file that has not given its ten lines within this many bytes is refused (error 62).
MOST_SETTINGS_BYTES = 64 * 1024


def port_number(device):
    ports = {b"LPT1:": b"1", b"LPT2:": b"2", b"COM1:": b"3", b"COM2:": b"4"}
    return ports.get(device[:5], b"")


def load_settings(data):
    """The settings file: a line per setting, each up to its CR; the lines after the tenth
    may be missing, and their settings keep their defaults."""
    s = default_settings()
    by_line = {row["line"]: row for row in SETTING_ROWS if row["line"]}
    lines, pos = [], 0
    while len(lines) < max(by_line):
        if pos >= len(data):
            if len(lines) >= FIRST_FILE_LINES:
                break
            raise Unsupported("a settings file of fewer than ten lines")
        end = data.find(b"\r", pos)
        end = len(data) if end < 0 else end
        lines.append(data[pos:end])
        pos = end + 1
        if data[pos:pos + 1] == b"\n":
            pos += 1
        if len(lines) >= FIRST_FILE_LINES and pos > MOST_SETTINGS_BYTES:
            raise Unsupported("a settings file longer than %d bytes" % MOST_SETTINGS_BYTES)
    for number, line in enumerate(lines, 1):
        if number in by_line:
            row = by_line[number]
            if number > FIRST_FILE_LINES and not later_line_reads(row, line):
                continue
            s[row["name"]] = reading(row, line)
    s["PortNumber"] = port_number(s["OutputDevice"])
    return s


def field_edit(keyboard, allowed, text, typing_replaces=False):
    """The field editor with Esc and Enter as its exits; edits the bytearray text in place.

    typing_replaces: a character typed as the very first key blanks the text before it goes in.
    """
    size, i, insert, first = len(text), 0, False, True
    while True:
        k = keyboard.wait()
        first, replace = False, first and typing_replaces
        if k == -82:  # Ins
            insert = not insert
        elif k == -83:  # Del
            if i < size:
                del text[i]
                text.append(32)
        elif k == 8:  # Backspace
            if i > 0:
                i -= 1
                del text[i]
                text.append(32)
        elif k == -75:  # Left
            i = max(0, i - 1)
        elif k == -77:  # Right
            i = min(size, i + 1)
        elif k == -71:  # Home
            i = 0
        elif k == -79:  # End
            i = len(text.rstrip(b" "))
        elif k == -119:  # Ctrl+Home
            text[:] = b" " * size
            i = 0
        elif k == -117:  # Ctrl+End
            text[i:] = b" " * (size - i)
        elif k == 127:  # Ctrl+Backspace
            last = min(i, size - 1)
            text[:last + 1] = b" " * (last + 1)
        elif k in (27, 13):
            return
        elif 32 <= k <= 126 and chr(k) in allowed and i <= size - 1:
            if replace:
                text[:] = b" " * size
            if insert:
                if text[-1] != 32:
                    continue
                text.insert(i, k)
                text.pop()
            else:
                text[i] = k
            i += 1


def field_number(text):
    digits = bytes(text).replace(b" ", b"")
    return int(digits) if digits else 0


def options_form(keyboard, s):
    """The change-options form: every question in turn, each answer stored at once."""
    def ask(name, allowed, given, typing_replaces=False):
        keyboard.question(name)
        text = bytearray(given)
        field_edit(keyboard, allowed, text, typing_replaces)
        return bytes(text)

    def letter(name, allowed, given):
        return ask(name, allowed, given).upper().rstrip(b" ")

    def answer(row):
        name, kind, allowed = row["question"], row["kind"], row["allowed"]
        if kind == "border":
            code = field_number(ask(name, allowed, str(s[row["name"]]).encode().ljust(3)))
            s[row["name"]] = code if code in BORDER_LIST else 255
        elif kind == "letter":
            s[row["name"]] = letter(name, allowed, s[row["name"]])
        elif kind == "device":
            port = field_number(ask(name, allowed, s["PortNumber"]))
            answer = str(port).encode() if 1 <= port <= 4 else b"1"
            s[row["name"]], s["PortNumber"] = DEVICES[answer], answer
        elif kind == "count":
            # The number is typed anew: a digit typed first replaces the one offered.
            low, high = row["range"]
            count = field_number(ask(name, allowed, b" " + str(s[row["name"]]).encode(), True))
            s[row["name"]] = count if low <= count <= high else reading(row, row["default"])
        elif kind == "text":
            s[row["name"]] = ask(name, allowed, s[row["name"]].ljust(row["width"]))
        elif kind in ("millimetres", "sheets"):
            # Kept without blanks; what reads as neither gives the default.
            text = ask(name, allowed, s[row["name"]].ljust(row["width"])).strip(b" ")
            reads = creep_microns(text) if kind == "millimetres" else sheet_list(text)
            s[row["name"]] = text if reads is not None else row["default"]

    for row in SETTING_ROWS:
        if row["page"] == "main" and row["kind"] != "filename":
            answer(row)
    # A booklet's folding is asked on a page of its own, only for a booklet.
    if s["Orientation"] == b"L" and s["Sides"] == b"D":
        for row in SETTING_ROWS:
            if row["page"] == "booklet":
                answer(row)
    files = [row["name"] for row in SETTING_ROWS if row["kind"] == "filename"]
    if any(len(s[f]) > 12 for f in files):
        raise Unsupported("a file name longer than 12 characters")
    s["CoverSheetAnswer"] = letter("CoverSheetAnswer", "yYnN", s["CoverSheetAnswer"])
    if s["CoverSheetAnswer"] == b"Y":
        raise Unsupported("cover sheets")
    for f in files:
        s[f] = b""
    s["SaveChoice"] = letter("SaveChoice", "yYnN", s["SaveChoice"])  # saving changes no output
    keyboard.question("")


# --- page splitter ----------------------------------------------------------------------------

def document_lines(data, extras):
    """Lines ended by CR LF, LF or a lone CR; byte 26 ends the document."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    data = data.split(b"\x1a", 1)[0]
    lines = re.split(rb"\r\n|\n|\r", data)
    if lines[-1] == b"":
        lines.pop()
    # The document's own shift out (SO) is a cell of three bytes of its own: no text after it can
    # read as a character of the job's fonts.
    return [to_pc_set(line.replace(bytes([SO]), LITERAL_SO), extras) for line in lines]


# The characters the PC set lacks print from fonts made for the job: up to 8 fonts of 190
# codes (33-126, then 160-255), each character given the next place when first met. In a page
# line one takes one cell of three bytes: SO, 0x40 + its font, its code.
SO, SI = 0x0E, 0x0F
FONT_CODES, MAX_FONTS, FIRST_FONT_ID = 190, 8, 100
LITERAL_SO = b"\x0e\x48!"


def extra_code(place):
    k = place % FONT_CODES
    return 33 + k if k < 94 else 160 + k - 94


def font_printable(c):
    """Whether a font of the job prints the character: one column, left to right, visible."""
    if unicodedata.category(c) in ("Mn", "Me", "Cc", "Cf", "Co", "Cs", "Cn", "Zl", "Zp"):
        return False
    if unicodedata.east_asian_width(c) in ("W", "F"):
        return False
    return unicodedata.bidirectional(c) not in ("R", "AL")


def to_pc_set(line, extras):
    """A valid UTF-8 line with a character beyond ASCII becomes PC characters; one the set
    lacks becomes a character of the job's fonts, or "?"."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        return line
    if all(ord(c) < 128 for c in text):
        return line
    # A letter followed by a combining mark is the precomposed letter Unicode has for the two
    # (of U+00A0 to U+1FFF), again for a second mark.
    composed = []
    for c in text:
        if composed and 0x300 <= ord(c) <= 0x36F:
            both = unicodedata.normalize("NFC", composed[-1] + c)
            if len(both) == 1 and 0xA0 <= ord(both) < 0x2000:
                composed[-1] = both
                continue
        composed.append(c)
    out = bytearray()
    for c in composed:
        try:
            out += c.encode("cp437")
            continue
        except UnicodeEncodeError:
            pass
        if font_printable(c) and (c in extras or len(extras) < FONT_CODES * MAX_FONTS):
            place = extras.setdefault(c, len(extras))
            out += bytes([SO, 0x40 + place // FONT_CODES, extra_code(place)])
        else:
            out += b"?"
    return bytes(out)


def cells_of(line):
    """The line's cells: a character of the job's fonts is one of three bytes."""
    cells, i = [], 0
    while i < len(line):
        if line[i:i + 3] == LITERAL_SO or (
                line[i] == SO and i + 2 < len(line) and 0x40 <= line[i + 1] < 0x40 + MAX_FONTS
                and (33 <= line[i + 2] <= 126 or line[i + 2] >= 160)):
            cells.append(line[i:i + 3])
            i += 3
        else:
            cells.append(line[i:i + 1])
            i += 1
    return cells


def render(line):
    """The 80 cells a line fills on the screen row: tabs to the next column 8k + 1."""
    cells = []
    for cell in cells_of(line):
        if len(cells) >= LINE_WIDTH:
            break
        if cell == bytes([TAB]):
            cells += [b" "] * ((len(cells) // 8 + 1) * 8 - len(cells))
        else:
            cells.append(cell)
    cells = cells[:LINE_WIDTH]
    return b"".join(cells) + b" " * (LINE_WIDTH - len(cells))


# A wrapped line: its continuations are marked in column 1 with the PC set's right guillemet,
# and a row breaks at a blank only within its last 20 columns (or just past them).
CONTINUATION_MARK = 0xAF
BREAK_COLUMNS = 20
WRAPPED_CELLS = 256 * 1024  # what is kept of a wrapped line; the rest is cut


def wrap(line):
    """The rows of 80 cells a line becomes when long lines are wrapped; a character of the job's
    fonts is one cell of three bytes, never split."""
    kept, cells = [], 0
    for cell in cells_of(line):  # the line as far as it is kept, tabs counted from column 1
        if cells >= WRAPPED_CELLS:
            break
        kept.append(cell)
        cells = (cells // 8 + 1) * 8 if cell == bytes([TAB]) else cells + 1
    blanks = (b" ", bytes([TAB]))
    rest, rows = kept, []
    while True:
        row = [] if not rows else [bytes([CONTINUATION_MARK])]
        breaks, used = [], 0  # where a blank starts in the row's last columns: (cells, cells used)
        for cell in rest:
            if len(row) >= LINE_WIDTH:
                break
            if cell in blanks and len(row) >= LINE_WIDTH - BREAK_COLUMNS:
                breaks.append((len(row), used))
            if cell == bytes([TAB]):
                row += [b" "] * min((len(row) // 8 + 1) * 8 - len(row), LINE_WIDTH - len(row))
            else:
                row.append(cell)
            used += 1
        left = rest[used:]
        if all(cell in blanks for cell in left):
            rows.append(b"".join(row) + b" " * (LINE_WIDTH - len(row)))
            return rows
        if left[0] in blanks:
            breaks.append((LINE_WIDTH, used))
        if breaks:
            cut_at, used = breaks[-1]
            row = row[:cut_at]
        rows.append(b"".join(row) + b" " * (LINE_WIDTH - len(row)))
        rest = rest[used:]
        while rest and rest[0] in blanks:
            rest = rest[1:]


def blank_page(s):
    last = BLANK_MESSAGE if s["BlankPageMessage"] == b"Y" else b" " * LINE_WIDTH
    return [b" " * LINE_WIDTH] * (PAGE_LINES - 1) + [last]


def page_lines(data, s, extras):
    """(text, ff, bare) for each page line of the document: ff is where the line's first form
    feed stood (-1 for none), text the line without it (one later in the line drawn as a
    blank), bare whether the line is a form feed and blanks. With Wrap each row of a wrapped
    line is a page line of its own: a form feed opening the line goes with its first row, one
    later in it with its last row, where it ends the page."""
    for line in document_lines(data, extras):
        ff = line.find(bytes([FF]))
        bare = ff == 0 and len(line.rstrip(b" ")) == 1
        text = line[1:] if ff == 0 else (line[:ff] + b" " + line[ff + 1:] if ff > 0 else line)
        if s["Wrap"] != b"Y" or bare:
            yield text, ff, bare
            continue
        rows = wrap(text)
        for k, row in enumerate(rows):
            if ff == 0 and k == 0:
                yield row, 0, False
            elif ff > 0 and k == len(rows) - 1:
                yield row, ff, False
            else:
                yield row, -1, False


def paginate(data, s, extras=None):
    """The pages of the document, each a list of 66 lines; extras receives the characters of
    the job's fonts."""
    extras = {} if extras is None else extras
    blank = b" " * LINE_WIDTH
    pages = [[]]
    line_number = 0
    for text, ff, bare in page_lines(data, s, extras):
        line_number += 1
        # The page before is full: a form feed opening this line has no page left to end.
        page_filled = line_number > PAGE_LINES
        if page_filled:
            pages.append([])
            line_number = 1
        page = pages[-1]
        if ff < 0:
            page.append(render(text))
            continue
        if ff == 0 and page_filled:
            if bare:
                line_number = 0
            else:
                page.append(render(text))
            continue
        if ff == 0 and line_number == 1 and bare:
            page.extend(blank_page(s))
            line_number = PAGE_LINES
        if ff > 0:
            page.append(render(text))
            line_number += 1
        page.extend([blank] * (PAGE_LINES - len(page)))
        pages.append([])
        line_number = 0
        # What follows a form feed that opens its line starts the new page.
        if ff == 0 and not bare:
            pages[-1].append(render(text))
            line_number = 1
    if line_number == 0 and len(pages) > 1:
        pages.pop()  # the page begun after the last form feed stays empty
    else:
        pages[-1].extend([blank] * (PAGE_LINES - len(pages[-1])))
    return pages


def pad_pages(pages, s, multiple):
    while len(pages) % multiple:
        pages.append(blank_page(s))


def choose_path(pages, s):
    o, sides, n = s["Orientation"], s["Sides"], len(pages)
    if o == b"P" and sides == b"S":
        return "portrait"
    if o == b"P" and sides == b"D" and n == 1:
        s["Sides"] = b"S"
        return "portrait"
    if o == b"P" and sides == b"D":
        pad_pages(pages, s, 2)
        return "portrait"
    if o == b"L" and s["Sides"] == b"D" and n <= 2:
        s["Sides"] = b"S"
    if o == b"L" and s["Sides"] == b"D" and n > 2:
        pad_pages(pages, s, 4)
        return "booklet"
    if o == b"L" and s["Sides"] == b"S":
        pad_pages(pages, s, 2)
        return "landscape"
    return None


# --- output channel ---------------------------------------------------------------------------

class Port:
    """What a port receives over the run; a parallel port keeps its width and column count."""

    def __init__(self, serial):
        self.serial = serial
        self.received = bytearray()
        self.width = 255 if serial else 80
        self.column = 0


class Channel:
    def __init__(self, port):
        self.port = port
        if port.serial:
            port.column = 0

    def write(self, text):
        p = self.port
        for b in text:
            p.received.append(b)
            if b >= 32:
                p.column += 1
                if not p.serial and p.column >= p.width:
                    self.line_end()
            elif b == CR:
                p.column = 0
                p.received.append(LF)
            elif b == BS:
                p.column = max(0, p.column - 1)

    def line_end(self, text=b""):
        self.write(text + bytes([CR]))

    def control(self, commands):
        """Printer commands and downloads among the text: sent as they are, no column counted."""
        self.port.received.extend(commands)

    def tab_to(self, n):
        target = (n - 1) % self.port.width
        if self.port.column > target:
            self.line_end()
        self.write(b" " * (target - self.port.column))


def port_of(device):
    name = device[:5].upper()
    ids = {b"LPT1:": 0, b"LPT2:": 1, b"COM1:": 2, b"COM2:": 3}
    return ids.get(name)


# --- booklet signatures ---------------------------------------------------------------------

def impose(n, per_signature):
    """The sheets of an n-page booklet (n a multiple of 4) in print order, folded in signatures
    of per_signature sheets (0: one of them all), each signature imposed on its own and the last
    as short as its pages: (sheet number from 1, place in its signature from 0 outermost,
    (front left, front right), (back left, back right))."""
    sheets, first, number = [], 1, 1
    left = n // 4
    while left > 0:
        count = min(per_signature or left, left)
        last = first + 4 * count - 1
        for k in range(count):
            sheets.append((number, k, (last - 2 * k, first + 2 * k),
                           (first + 2 * k + 1, last - 2 * k - 1)))
            number += 1
        first, left = last + 1, left - count
    return sheets


def creep_dots(place, microns):
    """k x C toward the fold in whole dots at 300 an inch, halves rounded up."""
    exact = fractions.Fraction(place * microns * 300, 25400)
    return int(exact + fractions.Fraction(1, 2))


def move(dots):
    """The cursor across by dots, as ESC * p with a sign; nothing for none."""
    return b"\x1b*p%+dX" % dots if dots else b""


# --- borders, sheet sides and passes --------------------------------------------------------

def borders(code, orientation):
    width = 78 if orientation == b"P" else 82
    sets = {201: (201, 205, 187, 186, 200, 205, 188), 213: (213, 205, 184, 179, 212, 205, 190),
            214: (214, 196, 183, 186, 211, 196, 189), 219: (219, 223, 219, 219, 219, 220, 219)}
    if code in sets:
        tl, t, tr, side, bl, b, br = sets[code]
        return (bytes([tl]) + bytes([t]) * width + bytes([tr]), bytes([side]),
                bytes([bl]) + bytes([b]) * width + bytes([br]))
    c = bytes([code & 0xFF])
    return c * (width + 2), c, c * (width + 2)


class Job:
    def __init__(self, run, channel, pages, s):
        self.run, self.ch, self.pages, self.s = run, channel, pages, s
        self.top, self.side, self.bottom = borders(s["BorderCode"], s["Orientation"])
        self.setup = SETUP[s["Orientation"] == b"L"]
        self.pacing = s["OutputDevice"][:5] in (b"COM1:", b"COM2:")
        self.copies_done = 0
        # The fonts go before the first set-up string of the job.
        self.fonts = run.fonts
        self.fonts_sent = not run.fonts
        self.spacing = b"\x1b&k7.2029H" if s["Orientation"] == b"L" else b"\x1b&k12H"
        # How the port's printer takes the backs: reversed (side two of each copy from its last
        # sheet to its first) and turned (side two in the reverse orientation).
        self.reversed, self.turned = run.backs.get(port_of(s["OutputDevice"]), (False, False))

    def setup_string(self):
        if not self.fonts_sent:
            self.ch.control(self.fonts)
            self.fonts_sent = True
        return self.setup

    def text(self, line):
        """A page line: its characters of the job's fonts shifted out (SO) to their font, made
        the secondary font (ESC ) id X) where the line has not made it so yet, and back in
        (SI), each shift followed by the body's spacing (Letter's, as every case's); a run
        takes in the blanks between characters of one font."""
        cells = cells_of(line)
        secondary = None
        i = 0
        while i < len(cells):
            if cells[i] == LITERAL_SO:
                # The document's own shift out: left out where the job has fonts.
                if not self.fonts:
                    self.ch.write(bytes([SO]))
                i += 1
                continue
            if len(cells[i]) == 1:
                self.ch.write(cells[i])
                i += 1
                continue
            font = cells[i][1]
            if font != secondary:
                self.ch.control(b"\x1b)%dX" % (FIRST_FONT_ID + font - 0x40))
                secondary = font
            self.ch.control(bytes([SO]) + self.spacing)
            run = bytearray()
            while i < len(cells):
                if len(cells[i]) == 3 and cells[i][1] == font:
                    run.append(cells[i][2])
                    i += 1
                    continue
                j = i
                while j < len(cells) and cells[j] == b" ":
                    j += 1
                if j == i or j == len(cells) or len(cells[j]) != 3 or cells[j][1] != font:
                    break
                run += b" " * (j - i)
                i = j
            self.ch.write(bytes(run))
            self.ch.control(bytes([SI]) + self.spacing)

    def side_two(self, sheets):
        """Side two's sheets of one copy in the order the printer takes them, after the
        turned set-up when the backs are turned."""
        if self.turned:
            self.ch.control(TURNED_SETUP[self.s["Orientation"] == b"L"])
        return sheets[::-1] if self.reversed else sheets

    def number(self, page):
        return b" " + str(page).encode() if self.s["Numbers"] == b"Y" else b""

    def page_line(self):
        """The stop test at the start of each page line."""
        if self.run.keyboard.poll() is not None:
            self.ch.write(RESET)
            raise Stopped()

    def paced(self):
        if self.pacing:
            self.run.sleeps.append(5)

    def fit(self, text, room, what):
        """The text up to room columns (bytes from a blank up count); notes a cut of more than
        blanks."""
        columns = 0
        for i, b in enumerate(text):
            if b < 32:
                continue
            if columns == room:
                if text[i:].strip(b" "):
                    self.run.cuts[what] = room
                return text[:i]
            columns += 1
        return text

    def titles(self, kind, landscape):
        header_room = (39 if kind == "single" else 53) if landscape else 60
        return (self.fit(self.s["Header"], header_room, "header"),
                self.fit(self.s["Footer"], FOOTER_ROOM, "footer"))

    def landscape_side(self, kind, low, high, creep=0):
        """creep: both pages moved toward the fold by that many dots: each line starts moved
        right, and moves back twice as far where the right page's part begins."""
        ch = self.ch
        into, back = move(creep), move(-2 * creep)
        header, footer = self.titles(kind, True)
        if low == 1 and kind == "booklet1":
            ch.write(self.setup_string())
            ch.control(into)
            ch.write(header)
            ch.control(back)
            ch.tab_to(127)
            ch.line_end(header)
        elif low == 1 and kind == "single":
            ch.write(header)
            ch.tab_to(138)
            ch.line_end(header)
        else:
            ch.control(into)
            ch.write(header)
            ch.control(back)
            ch.tab_to(93)
            ch.line_end(header)
        ch.control(into)
        ch.write(self.top)
        ch.control(back)
        ch.tab_to(93)
        ch.line_end(self.top)
        left, right = (high, low) if kind == "booklet1" else (low, high)
        for k in range(PAGE_LINES):
            self.page_line()
            ch.control(into)
            ch.write(self.side + b" ")
            self.text(self.pages[left - 1][k])
            ch.tab_to(84)
            ch.write(self.side)
            ch.control(back)
            ch.tab_to(93)
            ch.write(self.side + b" ")
            self.text(self.pages[right - 1][k])
            ch.tab_to(176)
            ch.line_end(self.side)
            self.paced()
        ch.control(into)
        ch.write(self.bottom)
        ch.control(back)
        ch.tab_to(93)
        ch.line_end(self.bottom)
        ch.control(into)
        ch.write(footer)
        ch.tab_to(40)
        ch.write(self.number(left))
        ch.control(back)
        ch.tab_to(93)
        ch.write(footer)
        ch.tab_to(132)
        ch.line_end(self.number(right))
        ch.line_end(b" ")
        ch.line_end(b" ")

    def portrait_side(self, kind, low):
        ch = self.ch
        header, footer = self.titles(kind, False)
        if low == 1 and kind != "side2":
            ch.line_end(self.setup_string() + header)
        else:
            ch.line_end(header)
        ch.line_end(self.top)
        for k in range(PAGE_LINES):
            self.page_line()
            self.text(self.pages[low - 1][k])
            ch.line_end()
            self.paced()
        ch.line_end(self.bottom)
        ch.write(footer)
        ch.tab_to(40)
        ch.line_end(self.number(low))
        ch.line_end(b" ")

    def turn_paper(self, seconds):
        self.copies_done = 0
        self.run.sleeps.append(seconds * 18)
        if upper(self.run.keyboard.wait()) == ord("Q"):
            self.ch.write(RESET)
            raise Stopped()

    def copies(self):
        while self.copies_done < self.s["Copies"]:
            yield
            self.copies_done += 1

    def chosen(self, sheet):
        """Whether the sheet (numbered as the whole job numbers them) is to be printed."""
        runs = sheet_list(self.s["Sheets"])
        return not runs or any(first <= sheet <= last for first, last in runs)

    def set_up_without_page_one(self):
        """The set-up goes with page 1's sheet; printed without it, it goes out first."""
        if not self.chosen(1):
            self.ch.write(self.setup_string())

    def booklet(self):
        sheets = [sheet for sheet in impose(len(self.pages), self.s["Signature"])
                  if self.chosen(sheet[0])]
        microns = creep_microns(self.s["Creep"]) or 0
        self.set_up_without_page_one()
        for _ in self.copies():
            for _, place, (left, right), _ in sheets:
                self.landscape_side("booklet1", right, left, creep_dots(place, microns))
        self.turn_paper(8)
        backs = self.side_two([(left, right, place) for _, place, _, (left, right) in sheets])
        for _ in self.copies():
            for left, right, place in backs:
                self.landscape_side("booklet2", left, right, creep_dots(place, microns))

    def landscape_single(self):
        self.ch.write(self.setup_string())
        for _ in self.copies():
            for low in range(1, len(self.pages) + 1, 2):
                if self.chosen((low + 1) // 2):
                    self.landscape_side("single", low, low + 1)

    def portrait(self):
        n = len(self.pages)
        self.set_up_without_page_one()
        if self.s["Sides"] == b"S":
            for _ in self.copies():
                for low in range(1, n + 1):
                    if self.chosen(low):
                        self.portrait_side("single", low)
            return
        for _ in self.copies():
            for low in range(1, n + 1, 2):
                if self.chosen((low + 1) // 2):
                    self.portrait_side("side1", low)
        self.turn_paper(5)
        backs = self.side_two([low for low in range(2, n + 1, 2) if self.chosen(low // 2)])
        for _ in self.copies():
            for low in backs:
                self.portrait_side("side2", low)


# --- the run ----------------------------------------------------------------------------------

def read_backs(text):
    """The ports file lines of a case: {port: (reversed, turned)} for the ports they name."""
    names = {"LPT1": 0, "LPT2": 1, "COM1": 2, "COM2": 3}
    backs = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, value = (part.strip().lower() for part in line.split("=", 1))
        port, _, word = key.partition(".")
        if port.upper() not in names:
            continue
        reversed_, turned = backs.get(names[port.upper()], (False, False))
        if word == "backs":
            reversed_ = value == "reversed"
        elif word == "backs-turned":
            turned = value == "yes"
        backs[names[port.upper()]] = (reversed_, turned)
    return backs


class Run:
    def __init__(self, document, settings_file, keys, fonts=None, ports_file=None):
        self.document = document
        # The soft fonts the program makes for the job, taken as they are (fonts.bin): drawing
        # them is FreeType's work, checked by the font tests; where they go is modelled here.
        self.fonts_file = fonts
        self.fonts = b""
        self.backs = read_backs(ports_file) if ports_file else {}
        self.settings = load_settings(settings_file) if settings_file is not None else (
            default_settings())
        self.keyboard = Keyboard(keys)
        self.sleeps = []
        self.status = 0
        self.ports = [Port(False), Port(False), Port(True), Port(True)]
        self.cuts = {}  # "header" / "footer": the columns it was cut to

    def play(self):
        s = self.settings
        while True:
            key = upper(self.keyboard.wait())
            if key == ord("Q"):
                return
            if key == ord("C"):
                options_form(self.keyboard, s)
            elif key == ord("B"):
                break
        if s["CoverSheetFile"].rstrip(b" ") and s["FontFile"].rstrip(b" "):
            raise Unsupported("cover sheets")
        # Printer set-up: the parallel ports' widths for the orientation.
        for p in self.ports[:2]:
            p.width = 180 if s["Orientation"] == b"L" else 90
        extras = {}
        pages = paginate(self.document, s, extras)
        if extras:
            if self.fonts_file is None:
                raise Unsupported("characters of the job's fonts without fonts.bin")
            self.fonts = self.fonts_file
        port = port_of(s["OutputDevice"])
        if port is None:
            raise Unsupported("an output device that names no port")
        channel = Channel(self.ports[port])
        path = choose_path(pages, s)
        job = Job(self, channel, pages, s)
        try:
            if path == "booklet":
                job.booklet()
            elif path == "landscape":
                job.landscape_single()
            elif path == "portrait":
                job.portrait()
        except Stopped:
            stopped = True
        else:
            stopped = False
        # The completion: "Document printed." for two seconds, or for a job the user stopped
        # the message of error 80 for one; the printer reset.
        self.sleeps.append(18 if stopped else 36)
        if stopped:
            self.status = STOPPED_BY_USER
        channel.write(RESET)

    def received(self):
        port = port_of(self.settings["OutputDevice"])
        return bytes(self.ports[port].received) if port is not None else b""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expected(folder):
    """The bytes of printer.expected, sleeps.expected and status.expected that the case's
    inputs give; status.expected is None when the run ends with status 0 (the file is then
    absent)."""
    settings_path = os.path.join(folder, "settings.qlt")
    fonts_path = os.path.join(folder, "fonts.bin")
    ports_path = os.path.join(folder, "ports")
    run = Run(read(os.path.join(folder, "document.txt")),
              read(settings_path) if os.path.exists(settings_path) else None,
              read(os.path.join(folder, "keys")).decode("ascii"),
              read(fonts_path) if os.path.exists(fonts_path) else None,
              read(ports_path).decode("ascii") if os.path.exists(ports_path) else None)
    run.play()
    status = ("%d\n" % run.status).encode() if run.status != 0 else None
    return run.received(), "".join("%d\n" % t for t in run.sleeps).encode(), status


def generate(folder):
    printer, sleeps, status = expected(folder)
    with open(os.path.join(folder, "printer.expected"), "wb") as f:
        f.write(printer)
    with open(os.path.join(folder, "sleeps.expected"), "wb") as f:
        f.write(sleeps)
    status_path = os.path.join(folder, "status.expected")
    if status is not None:
        with open(status_path, "wb") as f:
            f.write(status)
    elif os.path.exists(status_path):
        os.remove(status_path)


def check_cases(folders):
    """Every case's files are what the model computes from its inputs; the names of those
    that are not."""
    drifted = []
    for folder in folders:
        printer, sleeps, status = expected(folder)
        for name, want in (("printer.expected", printer), ("sleeps.expected", sleeps)):
            path = os.path.join(folder, name)
            if not os.path.exists(path) or read(path) != want:
                drifted.append(os.path.join(os.path.basename(folder), name))
        path = os.path.join(folder, "status.expected")
        if (read(path) if os.path.exists(path) else None) != status:
            drifted.append(os.path.join(os.path.basename(folder), "status.expected"))
    return drifted


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    cases = sorted(os.path.join(here, d) for d in os.listdir(here)
                   if os.path.isfile(os.path.join(here, d, "document.txt")))
    if argv[1:] == ["--check"]:
        # The figures worked out by hand are in a file of their own; no bytecode is left here,
        # where every folder is taken for a case.
        sys.dont_write_bytecode = True
        import model_checks
        model_checks.check()
        if not cases:
            print("no job cases in %s" % here, file=sys.stderr)
            return 1
        drifted = check_cases(cases)
        for name in drifted:
            print("%s: not what the model computes; regenerate and read it" % name,
                  file=sys.stderr)
        if drifted:
            return 1
        print("%d cases match the model" % len(cases))
        return 0
    folders = argv[1:] or cases
    for folder in folders:
        try:
            generate(folder)
        except Unsupported as e:
            print("%s: not generated: %s" % (folder, e), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
