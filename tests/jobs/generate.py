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

import fractions
import os
import sys

# The model's parts are modules beside it; no bytecode is left here, where every folder is
# taken for a case.
sys.dont_write_bytecode = True

from model_base import (BS, CR, FOOTER_ROOM, LF, PAGE_LINES, RESET, SETUP, STOPPED_BY_USER,
                        Stopped, TURNED_SETUP, Unsupported)
from model_input import (Keyboard, creep_microns, default_settings, load_settings, options_form,
                         sheet_list, upper)
from model_pages import FIRST_FONT_ID, LITERAL_SO, SI, SO, cells_of, choose_path, paginate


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
