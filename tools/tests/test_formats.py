"""The tools' readers against the table of cases per file format (tests/formats/) that the
library's readers are held to as well (tests/formats_test.cpp): every case must be accepted or
refused as it is marked, by every reader of that format here."""
import os
import random
import re
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
FORMATS = os.path.join(os.path.dirname(TOOLS), "tests", "formats")
sys.path.insert(0, TOOLS)

from bidgptools import core, data, scale, solution  # noqa: E402
from bidgptools.fit import predict  # noqa: E402
from bidgptools.cli import UserError  # noqa: E402

_ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|.)")


def _unescape(text):
    def one(m):
        e = m.group(1)
        if e[:1] == b"x":
            return bytes([int(e[1:], 16)])
        return {b"n": b"\n", b"r": b"\r", b"t": b"\t"}.get(e, e)
    return _ESCAPE.sub(one, text)


def _sealed(raw):
    """A text's "@SEAL N" at its end as the end line over every byte before it."""
    at = raw.rfind(b"@SEAL ")
    if at < 0:
        return raw
    body = raw[:at]
    return body + b"end %s %08x\n" % (raw[at + 6:], zlib.crc32(body) & 0xffffffff)


def table(name):
    """(accept, what, bytes) of every case of a table."""
    pieces, cases = {}, []
    with open(os.path.join(FORMATS, name), "rb") as f:
        for line in f.read().split(b"\n"):
            if not line or line.startswith(b"#"):
                continue
            head, text = line.rsplit(b"\t", 1) if line.count(b"\t") >= 1 else (line, b"")
            for key, value in pieces.items():
                text = text.replace(b"{" + key + b"}", value)
            if line.startswith(b"="):
                pieces[head[1:]] = text
                continue
            mark, what = head.split(b"\t")
            cases.append((mark == b"accept", what.decode(), _sealed(_unescape(text))))
    return cases


class FormatTableTest(unittest.TestCase):
    def check(self, name, readers):
        """Each reader (name, function of the case's bytes and a scratch path that holds
        them, raising UserError to refuse) against every case."""
        cases = table(name)
        self.assertTrue(cases, name)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "case")
            for accept, what, raw in cases:
                with open(path, "wb") as f:
                    f.write(raw)
                for reader, read in readers:
                    try:
                        read(raw, path)
                        accepted = True
                    except UserError:
                        accepted = False
                    self.assertEqual(accepted, accept, "%s: %s, by %s" % (name, what, reader))

    def test_solution_files(self):
        def parsed(raw, path):
            sol = solution.parse(raw, path)
            if not raw.startswith(b"bidgp-solution 1"):  # written back as the same file
                self.assertEqual(solution.text(sol).encode(), raw, path)
        self.check("solution.txt", [("solution.parse", parsed),
                                    ("solution.read", lambda raw, path: solution.read(path))])

    def test_numbers(self):
        def csv_import(raw, path):
            data.convert(path, [(1, [raw.decode(), "a"])], 1, [0], None, {0: "a"})
        self.check("real.txt", [
            ("the CSV import", csv_import),
            ("bidgp-scale", lambda raw, path: scale._finite(raw.decode(), path, 1, 1)),
            ("bidgp-fit predict", lambda raw, path: predict._finite(raw.decode(), path))])

    def test_plain_words_read_here_as_the_library_reads_them(self):
        # core.real reads plain decimal words itself: each the same double and the same fault
        # as the library's reader, at the edges of a double too.
        rng = random.Random(5)
        digits = lambda k: "".join(rng.choice("0123456789") for _ in range(k))  # noqa: E731
        words = ["1e-400", "1e-320", "2.4703282292062327e-324", "1e308", "1.8e308", "-0.0"]
        for _ in range(3000):
            mantissa = rng.choice([digits(rng.randint(1, 20)), digits(rng.randint(0, 5)) + "." +
                                   digits(rng.randint(1, 20)), digits(rng.randint(1, 5)) + "."])
            exponent = rng.choice(["", "e%d" % rng.randint(-340, 340),
                                   "E+%d" % rng.randint(0, 30)])
            words.append(rng.choice(["", "-", "+"]) + mantissa + exponent)
        for w in words:
            self.assertEqual(core.real(w), tuple(core.module().read_real(w)), w)
        # A row read at once: its values where every word reads without a fault, else none.
        words += ["x", "1,5", "0x10", "1e400", "\u0661", "1_0"]
        for _ in range(3000):
            row = [rng.choice(words) for _ in range(rng.randint(1, 8))]
            each = [core.real(w) for w in row]
            whole = [v for _, v in each] if all(not f for f, _ in each) else None
            self.assertEqual(core.reals(row), whole, row)

    def test_pattern_files(self):
        def patterns(raw, path):
            if not scale.read_patterns(path, 2):  # its callers refuse a file of no pattern
                raise UserError("no pattern")
        self.check("patterns.txt", [("bidgp-scale", patterns)])

    def test_classes_files(self):
        self.check("classes.txt", [("bidgp-data", lambda raw, path: data.read_classes(path))])

    def test_ranges_files(self):
        self.check("ranges.txt", [("bidgp-scale", lambda raw, path: scale.read_ranges(path))])


if __name__ == "__main__":
    unittest.main()
