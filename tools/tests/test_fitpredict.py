"""bidgp-fit predict applies the model to data as the model saw them: CSV columns by header
name, features-only data, pattern files checked line by line, bounded reading, a model folder
only read (several predicts at once, a model folder without data/)."""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
IRIS = os.path.join(ROOT, "examples", "iris")
WINE = os.path.join(ROOT, "examples", "wine", "train.txt")
ENV = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))


def tool(*args):
    return subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit")] + list(args),
                          capture_output=True, text=True, env=ENV)


def start(*args):
    return subprocess.Popen([sys.executable, os.path.join(TOOLS, "bidgp-fit")] + list(args),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=ENV)


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class PredictTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.d = cls._tmp.name
        cls.iris = os.path.join(cls.d, "iris")
        cls.wine = os.path.join(cls.d, "wine")
        for args in ([os.path.join(IRIS, "iris-train.csv"), "-o", cls.iris],
                     [WINE, "--num-features", "13", "-o", cls.wine]):
            r = tool(*(args + ["--seeds", "1", "--set", "numEpochs=30", "--no-search",
                               "--quiet"]))
            assert r.returncode == 0, r.stderr
        with open(os.path.join(IRIS, "iris-test.csv")) as f:
            cls.rows = list(csv.reader(f))
        r = tool("predict", cls.iris, os.path.join(IRIS, "iris-test.csv"))
        assert r.returncode == 0, r.stderr
        cls.expected = r.stdout
        assert len(set(cls.expected.splitlines()[1:])) > 1  # a model that tells classes apart

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def csv_file(self, name, columns, header=True, extra=None):
        """The iris test file with `columns` (positions) in that order."""
        path = os.path.join(self.d, name)
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            for i, r in enumerate(self.rows if header else self.rows[1:]):
                w.writerow([r[k] for k in columns] + ([extra if i or not header else "x"]
                                                     if extra is not None else []))
        return path

    def test_csv_columns(self):
        cases = [
            # (name, columns of the test file in order, header, extra column, options, error)
            ("the columns reordered", [3, 0, 4, 2, 1], True, None, [], None),
            ("features only", [0, 1, 2, 3], True, None, [], None),
            ("features only, reordered", [2, 0, 3, 1], True, None, [], None),
            ("features only, said", [0, 1, 2, 3], True, None, ["--no-labels"], None),
            ("no header, features only", [0, 1, 2, 3], False, None, [], None),
            ("no header, every column", [0, 1, 2, 3, 4], False, None, [], None),
            ("a column missing", [1, 2, 3, 4], True, None, [],
             "lacks the model's feature column 'sepal_length'"),
            ("two columns missing", [1, 3, 4], True, None, [],
             "lacks the model's feature columns 'sepal_length', 'petal_length'"),
            ("an extra column", [0, 1, 2, 3, 4], True, "7", [],
             "has a column the training file did not have: 'x'"),
            ("missing and extra", [1, 2, 3, 4], True, "7", [],
             "lacks the model's feature column 'sepal_length'; has a column the training "
             "file did not have: 'x'"),
            ("the label, said none", [0, 1, 2, 3, 4], True, None, ["--no-labels"],
             "has the label column 'species', yet --no-labels says it has none"),
            ("no header, too few", [0, 1, 2], False, None, [],
             "has 3 columns; the model takes 4 features (or the training file's 5 columns)"),
        ]
        for name, columns, header, extra, options, error in cases:
            with self.subTest(name):
                path = self.csv_file(name.replace(" ", "_").replace(",", "") + ".csv", columns,
                                     header, extra)
                r = tool("predict", self.iris, path, *options)
                if error is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, self.expected)
                else:
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr, "bidgp-fit: %s %s\n" % (path, error))

    def test_pattern_files(self):
        with open(WINE) as f:
            lines = f.read().splitlines()[:4]
        features = [" ".join(l.split()[:13]) for l in lines]
        r = tool("predict", self.wine, WINE)
        self.assertEqual(r.returncode, 0, r.stderr)
        first4 = "".join(r.stdout.splitlines(True)[:5])
        cases = [
            # (name, text, options, exit status, standard error's text or None)
            ("labelled", lines, [], 0, None),
            ("features only", features, [], 0, None),
            ("features only, said", features, ["--no-labels"], 0, None),
            ("labelled, said none", lines, ["--no-labels"], 1,
             "line 1 has 14 values; expected 13: 13 features and no label"),
            ("ragged lines", ["1 2 3", "4 5 6 7 8"], [], 1,
             "line 1 has 3 values; expected 14: 13 features and a label"),
            ("a line split in two", [lines[0], " ".join(lines[1].split()[:6]),
                                     " ".join(lines[1].split()[6:])], [], 1,
             "line 2 has 6 values; expected 14"),
            ("a word", [lines[0], "abc " + lines[1].split(None, 1)[1]], [], 1,
             "line 2: value 1 'abc' is not a number"),
        ]
        for name, text, options, status, error in cases:
            with self.subTest(name):
                path = os.path.join(self.d, name.replace(" ", "_").replace(",", "") + ".txt")
                with open(path, "w") as f:
                    f.write("\n".join(text) + "\n")
                r = tool("predict", self.wine, path, *options)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                if status == 0:
                    self.assertEqual(r.stdout, first4)
                else:
                    self.assertEqual(r.stdout, "")
                    self.assertIn(error, r.stderr)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)

    def test_endless_input_is_refused(self):
        for model, data in ((self.wine, "/dev/zero"), (self.iris, "/dev/zero.csv")):
            with self.subTest(data):
                path = data
                if data.endswith(".csv"):
                    path = os.path.join(self.d, "zero.csv")
                    if not os.path.lexists(path):
                        os.symlink("/dev/zero", path)
                r = tool("predict", model, path)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr,
                                 "line 1 is longer than 1 MiB|is a device, not a data file")

    def test_the_model_folder_is_only_read(self):
        bare = os.path.join(self.d, "bare")
        shutil.copytree(self.iris, bare)
        shutil.rmtree(os.path.join(bare, "data"))
        shutil.rmtree(os.path.join(bare, "runs"))
        os.chmod(bare, 0o555)
        try:
            before = sorted(os.listdir(bare))
            r = tool("predict", bare, os.path.join(IRIS, "iris-test.csv"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, self.expected)
            self.assertEqual(sorted(os.listdir(bare)), before)
        finally:
            os.chmod(bare, 0o755)
        for name, refusal in (("classes.txt", "it has no classes.txt"),
                              ("model.txt", "it has no model.txt")):
            with self.subTest(name):
                broken = os.path.join(self.d, "no-" + name)
                shutil.copytree(bare, broken)
                os.unlink(os.path.join(broken, name))
                r = tool("predict", broken, os.path.join(IRIS, "iris-test.csv"))
                self.assertEqual(r.returncode, 1)
                self.assertIn("%s is not a complete model folder: %s" % (broken, refusal),
                              r.stderr)
        # A class of the model that classes.txt does not name: an error naming it, never the
        # number in place of the name.
        lacking = os.path.join(self.d, "lacking")
        shutil.copytree(bare, lacking)
        with open(os.path.join(lacking, "classes.txt")) as f:
            lines = f.read().splitlines(True)
        with open(os.path.join(lacking, "classes.txt"), "w") as f:
            f.writelines(lines[:-1])
        r = tool("predict", lacking, os.path.join(IRIS, "iris-test.csv"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "bidgp-fit: %s/classes.txt names no class 2 of the model\n"
                         % lacking)

    def test_fields_the_binaries_refuse_are_refused_in_one_line(self):
        # The model's own fields as every binary reads them (tests/formats/solution.txt): each
        # refused with one line and exit status 1, never a traceback. A classes file with CRLF
        # line ends reads as with LF.
        with open(os.path.join(self.iris, "model.txt"), "rb") as f:
            good = f.read()
        body = good[:good.rindex(b"end ")]
        end = good[good.rindex(b"end "):].split()
        for field in (b"--24", b"+5", b"0x10", b"99999999999999999999", b"1_0"):
            with self.subTest(field):
                bad = os.path.join(self.d, "bad-%s" % field.decode())
                shutil.copytree(self.iris, bad)
                text = body.replace(b"numEpochs 30\n", b"numEpochs " + field + b"\n")
                self.assertNotEqual(text, body)
                with open(os.path.join(bad, "model.txt"), "wb") as f:
                    f.write(text + b"end %s %08x\n" % (end[1], zlib.crc32(text) & 0xffffffff))
                r = tool("predict", bad, os.path.join(IRIS, "iris-test.csv"))
                self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn("bad solution file", r.stderr)
        crlf = os.path.join(self.d, "crlf")
        shutil.copytree(self.iris, crlf)
        with open(os.path.join(crlf, "classes.txt"), "rb") as f:
            names = f.read()
        with open(os.path.join(crlf, "classes.txt"), "wb") as f:
            f.write(names.replace(b"\n", b"\r\n"))
        r = tool("predict", crlf, os.path.join(IRIS, "iris-test.csv"))
        self.assertEqual((r.returncode, r.stdout), (0, self.expected), r.stderr)

    def test_predicts_at_once_on_one_model(self):
        """Each call's output is its own data's predictions, whatever runs beside it."""
        data = [os.path.join(IRIS, "iris-test.csv"),
                self.csv_file("rev.csv", [3, 2, 1, 0, 4]),
                self.csv_file("firsts.csv", [0, 1, 2, 3])]
        with open(data[1]) as f:
            rows = f.read().splitlines(True)
        with open(data[1], "w") as f:
            f.writelines(rows[:1] + rows[:0:-1])  # the rows reversed too
        solo = [tool("predict", self.iris, p).stdout for p in data]
        self.assertNotEqual(solo[0], solo[1])
        for round_no in range(5):
            with self.subTest(round=round_no):
                calls = [start("predict", self.iris, p) for p in data * 2]
                outs = [c.communicate() for c in calls]
                for k, (out, err) in enumerate(outs):
                    self.assertEqual(calls[k].returncode, 0, err)
                    self.assertEqual(out, solo[k % len(data)])


if __name__ == "__main__":
    unittest.main()
