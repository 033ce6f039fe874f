"""The job-case model's constants: the printer strings, the page and the sets of characters and
borders, and the exceptions that end a run of the model."""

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

