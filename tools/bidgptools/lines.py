"""Reading text line by line with a bound on the line length, so that a binary file or a
device (/dev/zero) is refused at its first long line instead of filling memory."""
from .cli import UserError

MAX_LINE = 1 << 20  # characters; the pattern check uses the same bound and words


def too_long(lineno):
    """What a line over MAX_LINE is called."""
    return "line %d is longer than 1 MiB" % lineno


class LineTooLong(UserError):
    def __init__(self, name, lineno):
        super().__init__("%s: %s" % (name, too_long(lineno)))
        self.lineno = lineno


def bounded(f, name, limit=MAX_LINE):
    """Yields the lines of the open text file `f` with their line ends; raises LineTooLong."""
    lineno = 0
    while True:
        line = f.readline(limit + 1)
        if not line:
            return
        lineno += 1
        if len(line) > limit and not (len(line) == limit + 1 and line.endswith("\n")):
            raise LineTooLong(name, lineno)
        yield line
