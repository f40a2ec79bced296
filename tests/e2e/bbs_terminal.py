"""The caller's terminal of the end-to-end tests for plain-text and AVATAR
calls, written to the published rules rather than to the door's code.

A plain-text terminal (a teletype on a screen) knows CR, LF, BS, form feed
and the printable bytes of code page 437; it reads no escape sequence, so an
ESC shows as its glyph and what follows it as text. An AVATAR terminal reads
the AVATAR/0 commands (^L, ^Y, ^V ^A to ^V ^H) and those of AVATAR/0+ that
take parameters are read and left undone; it reads no ANSI either. Both
wrap at once when a character fills column 80 (as BBS terminals do), and
move the cursor back without erasing on BS.

The screen is 80 columns by the door's text window (23 rows): the page
length the door is set up for. A taller terminal shows the same rows, lower
down once it has scrolled; the SysOp's rows below the window are the status
rows. The screen comes out as a harness.Screen (its rows below the window
blank), so that it compares with the SysOp's screen dump: rows of text (the
door's glyphs of code page 437) and rows of PC attributes (a plain terminal
has one colour: all 07).
"""

import harness

ROWS, COLS = 23, 80
DUMP_ROWS = 25

# Code page 437 as a PC screen shows it: pictures for the control bytes,
# a blank for byte 0, the house at 127.
_LOW = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
        "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
GLYPHS = [_LOW[b] if b < 32 else ("\u2302" if b == 127 else bytes([b]).decode("cp437")) for b in range(256)]

# AVATAR/0+ commands after ^V that this terminal reads but does not carry
# out, with the number of parameter bytes each takes.
_AVATAR_PLUS = {9: 0, 10: 5, 11: 5, 12: 3, 13: 4, 14: 0}


class BbsTerminal:
    def __init__(self, avatar=False):
        self.avatar = avatar
        self.attr = 7
        self.cells = [[(32, 7)] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self._pending = None  # a generator of the AVATAR command being read
        self.escapes = 0  # ESC bytes taken as text: an ANSI code this terminal cannot read

    # -- the screen ---------------------------------------------------------

    def _scroll(self):
        self.cells.pop(0)
        self.cells.append([(32, self.attr)] * COLS)

    def _line_feed(self):
        if self.row == ROWS - 1:
            self._scroll()
        else:
            self.row += 1

    def _put(self, b):
        self.cells[self.row][self.col] = (b, self.attr)
        self.col += 1
        if self.col == COLS:
            self.col = 0
            self._line_feed()

    def _clear(self):
        self.cells = [[(32, self.attr)] * COLS for _ in range(ROWS)]
        self.row = self.col = 0

    # -- the bytes ----------------------------------------------------------

    def feed(self, data):
        for b in bytes(data):
            if self._pending is not None:
                try:
                    self._pending.send(b)
                except StopIteration:
                    self._pending = None
                continue
            self._byte(b)
        return self

    def _byte(self, b):
        if b == 13:
            self.col = 0
        elif b == 10:
            self._line_feed()
        elif b == 8:
            self.col = max(0, self.col - 1)
        elif b == 12:
            if self.avatar:
                self.attr = 3  # AVATAR/0: clear the window, attribute 3
            self._clear()
        elif b in (0, 7):
            pass
        elif self.avatar and b == 25:
            self._start(self._repeat())
        elif self.avatar and b == 22:
            self._start(self._command())
        else:
            self.escapes += b == 27
            self._put(b)

    def _start(self, gen):
        next(gen)
        self._pending = gen

    def _repeat(self):
        ch = yield
        n = yield
        for _ in range(n):
            self._put(ch)

    def _command(self):
        c = yield
        if c == 1:
            self.attr = (yield) & 0xFF
        elif c == 2:
            self.attr |= 0x80
        elif c == 3:
            self.row = max(0, self.row - 1)
        elif c == 4:
            self.row = min(ROWS - 1, self.row + 1)
        elif c == 5:
            self.col = max(0, self.col - 1)
        elif c == 6:
            self.col = min(COLS - 1, self.col + 1)
        elif c == 7:
            for k in range(self.col, COLS):
                self.cells[self.row][k] = (32, self.attr)
        elif c == 8:
            r = yield
            k = yield
            self.row = min(max(r, 1), ROWS) - 1
            self.col = min(max(k, 1), COLS) - 1
        elif c == 25:
            n = yield
            for _ in range(n + 1):
                yield
        elif c in _AVATAR_PLUS:
            for _ in range(_AVATAR_PLUS[c]):
                yield

    def screen(self):
        below = DUMP_ROWS - ROWS
        text = ["".join(GLYPHS[b] for b, _ in row) for row in self.cells] + [" " * COLS] * below
        attrs = ["".join("%02x" % (a if self.avatar else 7) for _, a in row) for row in self.cells]
        return harness.Screen("\n".join(text + attrs + ["07" * COLS] * below))


def caller_screen(data, avatar=False):
    """The screen of a plain-text (or AVATAR) terminal that received data."""
    return BbsTerminal(avatar).feed(data).screen()


def escapes(data, avatar=False):
    """How many ESC bytes of data such a terminal takes as text (the byte 27
    that is an AVATAR command's parameter, a row or a column, is none)."""
    return BbsTerminal(avatar).feed(data).escapes


def shown_colour(cell_char, attr):
    """What of a cell's colour shows: a blank shows its background only."""
    return attr & 0xF0 if cell_char == " " else attr
