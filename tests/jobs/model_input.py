"""The job-case model's input: the key script, the settings file with its rows from
settings.tsv, and the options form that the keys answer."""

import collections
import os
import re

from model_base import BORDER_LIST, DEVICES, Unsupported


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

