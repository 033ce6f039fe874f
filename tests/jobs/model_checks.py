"""Checks the job-case model (generate.py) against figures worked out by hand: the set-up
strings, the sheet sides, the output channel's line ends and tab rule, the booklet order and the
page splitter. generate.py --check runs them before it compares the cases.
"""

from generate import Channel, Job, Port, Run, creep_dots, impose, move
from model_base import BLANK_MESSAGE, RESET, SETUP
from model_input import Keyboard, creep_microns, default_settings, sheet_list
from model_pages import blank_page, paginate, render


def check():
    def side_of(orientation):
        s = default_settings()
        s["Orientation"], s["Header"], s["Numbers"] = orientation, b"H" * 35, b"Y"
        run = Run(b"", None, "")
        port = run.ports[0]
        port.width = 180 if orientation == b"L" else 90
        job = Job(run, Channel(port), [blank_page(s)] * 8, s)
        return job, port

    def blanks_before_second_header(received, header=b"H" * 35):
        line = bytes(received).split(b"\r\n")[0]
        first = line.index(header) + len(header)
        return line.index(header, first) - first

    assert len(SETUP[True]) == 38 and len(SETUP[False]) == 33
    assert sum(b >= 32 for b in SETUP[True]) == 34 and sum(b >= 32 for b in SETUP[False]) == 29

    job, port = side_of(b"L")
    job.landscape_side("booklet1", 1, 8)
    assert blanks_before_second_header(port.received) == 57
    assert port.received.count(b"\r\n") == 72

    job, port = side_of(b"L")
    job.ch.write(job.setup)
    job.landscape_side("single", 1, 2)
    assert blanks_before_second_header(port.received) == 68
    port.received.clear()
    job.landscape_side("single", 1, 2)
    assert blanks_before_second_header(port.received) == 102

    job, port = side_of(b"P")
    job.portrait_side("single", 1)
    assert port.received.count(b"\r\n") == 71
    assert port.received.startswith(SETUP[False] + b"H" * 35 + b"\r\n")

    # Parallel: an automatic line end at the width, so an exactly full line leaves an empty one.
    for width in (90, 180):
        p = Port(False)
        p.width = width
        Channel(p).line_end(b"x" * width)
        assert bytes(p.received) == b"x" * width + b"\r\n\r\n"
        p.received.clear()
        Channel(p).line_end(b"\x1b" + b"x" * (width - 1))
        assert bytes(p.received) == b"\x1b" + b"x" * (width - 1) + b"\r\n"
    # Serial: width 255 and no automatic line end.
    p = Port(True)
    Channel(p).line_end(b"x" * 300)
    assert bytes(p.received) == b"x" * 300 + b"\r\n"

    # Tab rule: blanks up to the target, after a line end when the count is already past it.
    p = Port(False)
    p.width = 180
    c = Channel(p)
    c.write(b"x" * 69)
    c.tab_to(127)
    assert bytes(p.received) == b"x" * 69 + b" " * 57
    p.received.clear()
    c.line_end()
    c.write(b"x" * 130)
    p.received.clear()
    c.tab_to(127)
    assert bytes(p.received) == b"\r\n" + b" " * 126

    # A parallel port keeps its column count over closing and reopening; a serial one does not.
    p = Port(False)
    Channel(p).write(RESET)
    assert Channel(p).port.column == 1
    p = Port(True)
    Channel(p).write(RESET)
    assert Channel(p).port.column == 0

    # A long footer is cut before the page number's column 40, a long header to its room: the
    # sheet side keeps its 71 lines, and the run notes both cuts.
    s = default_settings()
    s["Footer"], s["Numbers"], s["Header"] = b"F" * 45, b"Y", b"H" * 100
    run = Run(b"", None, "")
    run.ports[0].width = 90
    job = Job(run, Channel(run.ports[0]), [blank_page(s)], s)
    job.portrait_side("single", 1)
    assert run.ports[0].received.startswith(SETUP[False] + b"H" * 60 + b"\r\n")
    assert run.ports[0].received.endswith(b"F" * 39 + b" 1\r\n \r\n")
    assert run.ports[0].received.count(b"\r\n") == 71
    assert run.cuts == {"header": 60, "footer": 39}
    # Blanks past the room are no cut; a booklet's header keeps 53 columns on every side.
    for header, cuts in ((b"H" * 53 + b" " * 200, {}), (b"H" * 54, {"header": 53})):
        job, port = side_of(b"L")
        job.s["Header"] = header
        job.landscape_side("booklet1", 1, 8)
        assert port.received.count(b"\r\n") == 72 and job.run.cuts == cuts
        assert bytes(port.received).split(b"\r\n")[0].endswith(b" " + b"H" * 53)

    # Booklet imposition of 8 pages: side one (8, 1), (6, 3); side two (2, 7), (4, 5).
    sides = []
    job, port = side_of(b"L")
    job.landscape_side = lambda kind, low, high, creep=0: sides.append((kind, low, high))
    job.run.keyboard = Keyboard("x")
    job.booklet()
    assert sides == [("booklet1", 1, 8), ("booklet1", 3, 6), ("booklet2", 2, 7),
                     ("booklet2", 4, 5)], sides

    # Signatures: 40 pages in signatures of 4 sheets are 16 + 16 + 8 pages on 10 sheets; the
    # second signature's first front carries its last and first pages, 32 and 17.
    sheets = impose(40, 4)
    assert len(sheets) == 10 and [place for _, place, _, _ in sheets] == [0, 1, 2, 3] * 2 + [0, 1]
    assert sheets[4] == (5, 0, (32, 17), (18, 31)) and sheets[9] == (10, 1, (38, 35), (36, 37))
    assert impose(12, 0) == [(1, 0, (12, 1), (2, 11)), (2, 1, (10, 3), (4, 9)),
                             (3, 2, (8, 5), (6, 7))]
    # Creep: place k moves k x C in whole dots (0.25 mm is 2.95 dots a sheet); the moves
    # count no columns.
    assert [creep_dots(k, 250) for k in range(4)] == [0, 3, 6, 9]
    assert creep_dots(12, 500) == 71
    assert move(3) == b"\x1b*p+3X" and move(-6) == b"\x1b*p-6X" and move(0) == b""
    job, port = side_of(b"L")
    job.landscape_side("booklet2", 2, 7, 3)
    lines = bytes(port.received).split(b"\r\n")
    assert len(lines) == 73 and lines[2].startswith(b"\x1b*p+3X")
    assert lines[2].index(b"\x1b*p-6X") == 6 + 84 and len(lines[2]) == 176 + 12
    assert sheet_list(b"2,5-7") == [(2, 2), (5, 7)] and sheet_list(b"") == []
    assert all(sheet_list(t) is None for t in (b"0", b"3-1", b"1,,2", b"x"))
    assert creep_microns(b".25") == 250 and creep_microns(b"0.6") is None

    # Pages: 67 lines give two; a bare form feed opening a page is a blank page with the message;
    # the last line's form feed leaves no empty page behind.
    s = default_settings()
    assert len(paginate(b"x\r\n" * 67, s)) == 2
    pages = paginate(b"\f\r\nabc\fdef\r\n", s)
    assert len(pages) == 2 and pages[0][65] == BLANK_MESSAGE
    assert pages[1][0] == b"abc def".ljust(80) and pages[1][1] == b" " * 80
    # A form feed after a full page ends nothing more; the text after one starts the next page.
    full = b"x\r\n" * 66
    assert len(paginate(full + b"\f\r\n", s)) == 1
    pages = paginate(full + b"\f\r\ny\r\n\fCHAPTER\r\nz", s)
    assert len(pages) == 3 and pages[1][0] == b"y".ljust(80) and pages[1][1] == b" " * 80
    assert pages[2][:2] == [b"CHAPTER".ljust(80), b"z".ljust(80)]
    assert render(b"ab\tc") == b"ab      c".ljust(80)
    assert render(b"a" * 74 + b"\tzz") == b"a" * 74 + b" " * 6
    # A letter of the job's fonts takes a place only where a page line prints it: past column
    # 80 of a line not wrapped it is cut, and a letter printed later takes the first place.
    extras = {}
    pages = paginate(b"\tabc" + b"x" * 68 + "\u0436\u0437\r\n\fz\u0301\u0438".encode(), s, extras)
    assert list(extras) == ["\u0436", "\u017a", "\u0438"], extras
    assert pages[0][0] == b" " * 8 + b"abc" + b"x" * 68 + b"\x0e\x40!"
    assert pages[1][0] == b"\x0e\x40\x22\x0e\x40#".ljust(84)
    print("model checks passed")
