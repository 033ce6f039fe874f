"""The job-case model's page splitter: the document's lines, turned into the PC set and the job's
fonts, wrapped when asked, and laid out on pages of 66 lines; and the print path they take."""

import re
import unicodedata

from model_base import BLANK_MESSAGE, FF, LINE_WIDTH, PAGE_LINES, TAB


# --- page splitter ----------------------------------------------------------------------------

def document_lines(data, extras, printed):
    """Lines ended by CR LF, LF or a lone CR; byte 26 ends the document. Of each line the
    first `printed` cells are printed."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    data = data.split(b"\x1a", 1)[0]
    lines = re.split(rb"\r\n|\n|\r", data)
    if lines[-1] == b"":
        lines.pop()
    # The document's own shift out (SO) is a cell of three bytes of its own: no text after it can
    # read as a character of the job's fonts.
    return [to_pc_set(line.replace(bytes([SO]), LITERAL_SO), extras, printed) for line in lines]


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


def to_pc_set(line, extras, printed):
    """A valid UTF-8 line with a character beyond ASCII becomes PC characters; one the set
    lacks becomes a character of the job's fonts, or "?". Past the first `printed` cells, which
    the page lines print, it is "?": a cut character takes no place in the fonts."""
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
    cells, rest_of_cell = 0, 0  # cells before c; bytes of a literal SO cell still to come
    for k, c in enumerate(composed):
        at = cells
        if rest_of_cell or (k == 0 and c == chr(FF)):  # a form feed opening the line: no cell
            rest_of_cell = max(rest_of_cell - 1, 0)
        elif c == "\t":
            cells = (cells // 8 + 1) * 8
        else:
            cells += 1
            rest_of_cell = 2 if c == chr(SO) else 0
        try:
            out += c.encode("cp437")
            continue
        except UnicodeEncodeError:
            pass
        if at < printed and font_printable(c) and (
                c in extras or len(extras) < FONT_CODES * MAX_FONTS):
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
    printed = WRAPPED_CELLS if s["Wrap"] == b"Y" else LINE_WIDTH
    for line in document_lines(data, extras, printed):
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

