"""Real tables through bidgp-data import and bidgp-fit: categories, missing values, columns
that look like an id, a constant or a leak, the label's place, the majority baseline."""
import json
import os
import random
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN_DIR = os.environ.get("BIDGP_BIN_DIR") or os.path.dirname(
    os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp")))
HAVE_CHECK = os.access(os.path.join(BIN_DIR, "bidgp-check"), os.X_OK)
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

from bidgptools import data, tables  # noqa: E402
from scratch import Scratch  # noqa: E402

ENV = dict(os.environ, BIDGP_BIN_DIR=BIN_DIR)


def tool(name, *args):
    return subprocess.run([sys.executable, os.path.join(TOOLS, name)] + list(args),
                          capture_output=True, text=True, env=ENV)


# A table of categories and gaps: `colour` a category, `size` numbers with gaps, `grade` a
# category with a gap (a value of its own), `coin` two-valued (one indicator).
GAPPY = ("size,colour,grade,coin,kind\n"
         "1.5,red,a,h,x\n"
         "NA,blue,b,t,y\n"
         "4,red,,h,x\n"
         "2,green,a,t,y\n"
         "?,blue,b,h,x\n")


def gappy_rows(n, seed=1, leak=False, ident=False):
    """A larger table of the same kind: the classes differ in colour and size."""
    rnd = random.Random(seed)
    head = (["Id"] if ident else []) + ["size", "colour", "grade"] + (
        ["answer"] if leak else []) + ["kind"]
    rows = [head]
    for i in range(n):
        kind = "x" if i % 3 else "y"
        colour = rnd.choice(["red", "blue"] if kind == "x" else ["blue", "green"])
        size = "%.1f" % rnd.gauss(3 if kind == "x" else 5, 1) if rnd.random() > 0.2 else ""
        grade = rnd.choice(["a", "b", "?"])
        answer = "%.2f" % (rnd.uniform(0, 1) if kind == "x" else rnd.uniform(2, 3))
        rows.append(([str(i + 100)] if ident else []) + [size, colour, grade] + (
            [answer] if leak else []) + [kind])
    return rows


def csv_text(rows):
    return "".join(",".join(r) + "\n" for r in rows)


@unittest.skipUnless(HAVE_CHECK, "no bidgp-check binary")
class ImportTest(Scratch):
    def imp(self, text, *opts, name="in.csv"):
        src = self.write(name, text)
        return src, tool("bidgp-data", "import", src, "-o", self.path("p.txt"), "--classes",
                         self.path("c.txt"), *opts)

    def test_categories_and_gaps_encoded_and_applied_to_the_test_file(self):
        _, r = self.imp(GAPPY)
        self.assertEqual(r.returncode, 0, r.stderr)
        # size, size missing, colour=blue/green/red, grade=a/b, grade missing, coin=t
        self.assertEqual(self.read("p.txt").splitlines(), [
            "1.5 0.0 0.0 0.0 1.0 1.0 0.0 0.0 0.0 0",
            "2.0 1.0 1.0 0.0 0.0 0.0 1.0 0.0 1.0 1",
            "4.0 0.0 0.0 0.0 1.0 0.0 0.0 1.0 0.0 0",
            "2.0 0.0 0.0 1.0 0.0 1.0 0.0 0.0 1.0 1",
            "2.0 1.0 1.0 0.0 0.0 0.0 1.0 0.0 0.0 0"])
        self.assertIn("features 9: size size missing colour=blue colour=green colour=red "
                      "grade=a grade=b grade missing coin=t\n", r.stdout)
        self.assertIn("in.csv: categories: colour (3 values -> 3 features); grade (2 values -> "
                      "3 features); coin (2 values -> 1 feature)\n", r.stdout)
        self.assertIn("in.csv: 3 missing values imputed: size 2 (the median 2); grade 1 (a "
                      "value of its own)\n", r.stdout)
        self.assertIn("; encoding to %s.encoding.json\n" % self.path("c.txt"), r.stdout)
        # The test file: the training median and values, a value never seen counted.
        test = self.write("test.csv", "size,colour,grade,coin,kind\n,purple,b,t,y\n3,red,?,x,x\n")
        r = tool("bidgp-data", "import", test, "-o", self.path("t.txt"), "--classes-from",
                 self.path("c.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("t.txt").splitlines(), [
            "2.0 1.0 0.0 0.0 0.0 0.0 1.0 0.0 1.0 1",
            "3.0 0.0 0.0 0.0 1.0 0.0 0.0 1.0 0.0 0"])
        self.assertIn("test.csv: 2 missing values imputed from the training rows: size 1, "
                      "grade 1\n", r.stdout)
        self.assertIn("test.csv: column colour: 1 value the training data did not have "
                      "('purple'): read as none of its values\n", r.stdout)
        self.assertIn("test.csv: column coin: 1 value the training data did not have ('x')",
                      r.stdout)
        # A numeric training file needs no encoding: a stale one is removed, and a gap in a
        # test file is the error it was, with its way out.
        self.imp("a,b,c\n1,2,x\n3,4,y\n")
        self.assertFalse(os.path.exists(self.path("c.txt.encoding.json")))
        test = self.write("test.csv", "a,b,c\n1,,x\n")
        r = tool("bidgp-data", "import", test, "-o", self.path("t.txt"), "--classes-from",
                 self.path("c.txt"))
        self.assertOneLineError(r, 1, "test.csv line 2, column 'b': '' is not a number (a "
                                      "missing value: 1 row holds one; give --drop-missing")

    def test_column_options_and_faults(self):
        cases = [
            # (file, options, pattern file or the error)
            ("a,b,c\n1,2,x\n2,4,y\n1,4,y\n", ["--categorical", "a"],
             "0.0 2.0 0\n1.0 4.0 1\n0.0 4.0 1\n"),
            ("a,b,c\n1,2,x\n2,4,y\n", ["--drop-columns", "a"], "2.0 0\n4.0 1\n"),
            ("a,b,c,d\n1,2,3,x\n2,4,5,y\n", ["--drop-columns", "1-2"], "3.0 0\n5.0 1\n"),
            ("a,b,c\n1,2,x\n2,4,y\n", ["--drop-columns", "c"],
             "--drop-columns: 'c' is the label column"),
            ("a,b,c\n1,2,x\n2,4,y\n", ["--drop-columns", "a,b"],
             "--drop-columns leaves no feature column"),
            ("a,b,c\n1,2,x\n2,4,y\n", ["--categorical", "c"],
             "--categorical: 'c' is the label column"),
            ("a,b,c\n1,2,x\n2,4,y\n", ["--categorical", "a", "--features", "b"],
             "--categorical: 'a' is not a feature column"),
            ("a,b,c\n" + "".join("%d,v%d,x\n" % (i, i) for i in range(300)), [],
             "in.csv: column 'b' holds 300 different values: too many to read as categories "
             "(at most 256); leave it out with --drop-columns b"),
        ]
        for text, opts, want in cases:
            _, r = self.imp(text, *opts)
            if "\n" in want:
                self.assertEqual(r.returncode, 0, (text, r.stderr))
                self.assertEqual(self.read("p.txt"), want, text)
            else:
                self.assertOneLineError(r, 1, want)

    def test_a_table_of_categories_has_its_header_found(self):
        rows = [["Class", "V1", "V2"]] + [[c, v, w] for c, v, w in
                                           [("dem", "y", "n"), ("rep", "n", "y")] * 3]
        _, r = self.imp(csv_text(rows), "--label", "Class")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("header yes (detected)", r.stdout)
        self.assertIn("features 2: V1=y V2=y\n", r.stdout)

    def test_the_label_column_that_is_not_one(self):
        # A label-first table: the last column (the default label) has gaps.
        rnd = random.Random(4)
        rows = [["Class", "V1", "V2"]] + [
            [rnd.choice(["democrat", "republican"]), rnd.choice("yn"), rnd.choice("yn?")]
            for _ in range(30)]
        rows[1][2], rows[1][0] = "?", "democrat"
        src, r = self.imp(csv_text(rows), "--header")
        self.assertOneLineError(r, 1, "in.csv: the label is the last column by default, but "
                                      "'V2' does not look like a label: ")
        self.assertIn("columns that could be the label: 'Class' (2 values: democrat, "
                      "republican), 'V1' (2 values: n, y); give --label Class", r.stderr)
        _, r = self.imp(csv_text(rows), "--header", "--label", "Class")
        self.assertEqual(r.returncode, 0, r.stderr)
        # A measurement last: numbers, about as many values as rows.
        rows = [["kind", "a", "weight"]] + [[rnd.choice("xy"), rnd.choice("pq"),
                                             "%.2f" % rnd.uniform(1, 9)] for _ in range(30)]
        _, r = self.imp(csv_text(rows))
        self.assertOneLineError(r, 1, "'weight' does not look like a label: ")
        self.assertIn("give --label kind", r.stderr)
        # A small table of few classes stays as it was.
        _, r = self.imp("a,b\n1,2\n3,4\n5,2\n")
        self.assertEqual(r.returncode, 0, r.stderr)

    def suspects(self, rows, **opts):
        src = self.write("in.csv", csv_text(rows))
        found = []
        data.import_patterns(src, self.path("p.txt"), self.path("c.txt"), suspect=found.append,
                             **opts)
        return [(w["column"], w["kind"], w["text"].replace(src + ": ", "")) for w in found]

    def test_suspicious_columns_are_said_and_nothing_dropped(self):
        rows = gappy_rows(40, leak=True, ident=True)
        for r in rows:
            r.insert(2, "same" if r[0] == "Id" else "k")
        warned = self.suspects(rows)
        self.assertEqual([w[:2] for w in warned], [("Id", "id"), ("same", "constant"),
                                                   ("answer", "leak")])
        self.assertEqual(warned[0][2], "column 'Id' looks like an id (its name), yet it is a "
                                       "feature; leave it out with --drop-columns Id")
        self.assertEqual(warned[1][2], "column 'same' holds the one value 'k' on every row: it "
                                       "tells no class apart; leave it out with --drop-columns "
                                       "same")
        self.assertRegex(warned[2][2], r"^column 'answer' alone tells the training classes "
                                       r"apart \(a threshold at 1\.\d+ gives every training row "
                                       r"its class\): a likely leak of the answer; leave it "
                                       r"out with --drop-columns answer$")
        with open(self.path("p.txt")) as f:  # every column is still a feature
            # Id, size and its gaps, same, colour's 3, grade's a, b and gaps, answer, the label
            self.assertEqual(len(f.readline().split()), 1 + 2 + 1 + 3 + 3 + 1 + 1)
        self.assertEqual(self.suspects(rows, drop_columns="Id,same,answer"), [])
        cases = [
            # (rows after the header, the warnings' columns and kinds)
            ([[str(10 * i + 3), "%.1f" % random.Random(i).random(), "xy"[i % 2]]
              for i in range(12)], [("n", "id")]),  # whole numbers in row order
            ([[str(i % 7), "ab"[i % 2], "xy"[i % 2]] for i in range(24)],
             [("f", "leak")]),  # each value to one class
            ([[str(i % 7), "ab"[i % 2], "xy"[i % 2]] for i in range(12)], []),  # too few rows
            ([[str(i % 7), "a" if i % 5 else "", "xy"[i % 2]] for i in range(24)], []),
            ([[str(i % 5), "ab"[(i // 2) % 2], "xy"[i % 2]] for i in range(24)], []),
        ]
        for body, want in cases:
            self.assertEqual([w[:2] for w in self.suspects([["n", "f", "c"]] + body)], want,
                             body)


class BaselineTest(unittest.TestCase):
    def test_the_majority_class_and_when_the_model_does_not_beat_it(self):
        base = tables.baseline({0: 3, 1: 5, 2: 5}, [1] * 5 + [2] * 5 + [0] * 3, [0, 1, 1, 2])
        self.assertEqual(base, {"label": 1, "train": {"fraction": 5 / 13, "balanced": 1 / 3},
                                "test": {"fraction": 0.5, "balanced": 1 / 3}})
        self.assertEqual(tables.baseline_scores(1, [0, 0, 2]), {"fraction": 0.0,
                                                                "balanced": 0.0})
        good = {"fraction": 0.9, "balanced": 0.9}
        self.assertEqual(tables.baseline_line(base, "b", good, good),
                         "baseline (always 'b', the largest training class): training hit "
                         "fraction 0.385, balanced accuracy 0.333; test hit fraction 0.500, "
                         "balanced accuracy 0.333")
        line = tables.baseline_line(base, "b", good, {"fraction": 0.5, "balanced": 0.6})
        self.assertTrue(line.endswith("; the model does not beat it (test hit fraction 0.500 "
                                      "against 0.500)"), line)
        base["test"] = None
        line = tables.baseline_line(base, "b", {"fraction": 0.3, "balanced": 0.3}, None)
        self.assertTrue(line.endswith("(training hit fraction 0.300 against 0.385, balanced "
                                      "accuracy 0.300 against 0.333)"), line)


@unittest.skipUnless(HAVE_CHECK, "no bidgp-check binary")
class FitTest(Scratch):
    def test_a_gappy_categorical_table_from_fit_to_predict(self):
        rows = gappy_rows(45, leak=True)
        train = self.write("train.csv", csv_text(rows[:31]))
        test = self.write("test.csv", csv_text(rows[:1] + rows[31:]))
        model = self.path("model")
        r = tool("bidgp-fit", train, "--test", test, "-o", model, "--seeds", "1", "--set",
                 "numEpochs=3", "--no-search", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.splitlines()
        # Each warning once, at the start, then what the import did.
        leak = [i for i, e in enumerate(err) if "column 'answer' alone tells" in e]
        self.assertEqual(len(leak), 1, r.stderr)
        self.assertIn("bidgp-fit: %s: categories: colour (3 values -> 3 features); grade (2 "
                      "values -> 3 features)" % train, r.stderr)
        self.assertRegex(r.stderr, r"bidgp-fit: [^\n]*train.csv: \d+ missing values imputed: "
                                   r"size \d+ \(the median [\d.]+\); grade \d+ \(a value "
                                   r"of its own\)\n")
        self.assertRegex(r.stdout, r"\nbaseline \(always 'x', the largest training class\): "
                                   r"training hit fraction 0\.667, balanced accuracy 0\.500; "
                                   r"test hit fraction 0\.667, balanced accuracy 0\.500")
        self.assertRegex(r.stdout, r"\ndata: train.csv: \d+ missing values imputed; test.csv: "
                                   r"\d+ missing values imputed\ntime ")
        with open(os.path.join(model, "summary.json")) as f:
            summary = json.load(f)
        self.assertEqual([(w["column"], w["kind"]) for w in summary["warnings"]],
                         [("answer", "leak")])
        self.assertIn("--drop-columns answer", summary["warnings"][0]["text"])
        self.assertEqual(summary["baseline"]["class"], "x")
        self.assertAlmostEqual(summary["baseline"]["test"]["fraction"], 10 / 15)
        self.assertEqual(summary["data"]["train"]["categorical"], ["colour", "grade"])
        self.assertEqual(set(summary["data"]["train"]["imputed"]), {"size", "grade"})
        # show names the encoded features.
        r = tool("bidgp-fit", "show", model)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("x[", r.stdout)
        # predict: gaps imputed, a value never seen counted, the columns in any order.
        new = self.write("new.csv", "kind,colour,size,answer,grade\n,purple,,0.5,b\n"
                                    "x,red,3,0.2,\n,blue,NaN,2.5,null\n")
        r = tool("bidgp-fit", "predict", model, new)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 4)
        self.assertIn("bidgp-fit: %s: 4 missing values imputed from the training rows: size 2, "
                      "grade 2\n" % new, r.stderr)
        self.assertIn("bidgp-fit: %s: column colour: 1 value the training data did not have "
                      "('purple'): read as none of its values\n" % new, r.stderr)
        r = tool("bidgp-fit", "predict", model, self.write("bad.csv", "kind,colour,size,answer,"
                                                                      "grade\nx,red,big,1,a\n"))
        self.assertOneLineError(r, 1, "bad.csv line 2, column 'size': 'big' is not a number "
                                      "(the training data had numbers there)")
        # A model folder from before encodings reads numbers as it did.
        cols = os.path.join(model, "columns.json")
        with open(cols) as f:
            kept = json.load(f)
        del kept["encoding"]
        with open(cols, "w") as f:
            json.dump(kept, f)
        r = tool("bidgp-fit", "predict", model, new)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not a finite number", r.stderr)

    def test_the_label_first_table_names_its_label(self):
        rnd = random.Random(2)
        rows = [["Class", "V1", "V2", "V3"]] + [
            [c, rnd.choice("yn"), rnd.choice("yn?"), rnd.choice("yn?")]
            for c in ["democrat", "republican"] * 15]
        train = self.write("votes.csv", csv_text(rows))
        r = tool("bidgp-fit", train, "--header", "-o", self.path("m"), "--quiet")
        self.assertOneLineError(r, 1, "votes.csv: the label is the last column by default, "
                                      "but 'V3' does not look like a label")
        self.assertIn("give --label Class", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.path("m"), "model.txt")))


if __name__ == "__main__":
    unittest.main()
