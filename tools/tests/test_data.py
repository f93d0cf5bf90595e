"""Tests of bidgp-data: the classes file, CSV import, the pattern check as the user sees it
(every misreading it is there to catch), and class names of predictions."""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
# The binaries of the build under test: CTest names the trainer, bidgp-check lies beside it.
BIN_DIR = os.environ.get("BIDGP_BIN_DIR") or os.path.dirname(
    os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp")))
HAVE_CHECK = os.access(os.path.join(BIN_DIR, "bidgp-check"), os.X_OK)
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

from bidgptools import cli, data  # noqa: E402
from scratch import Scratch  # noqa: E402


def run(*args, cwd=None):
    env = dict(os.environ, BIDGP_BIN_DIR=BIN_DIR)
    return subprocess.run([os.path.join(TOOLS, "bidgp-data")] + list(args), capture_output=True,
                          text=True, cwd=cwd, env=env)


class ClassesFileTest(Scratch):
    def test_round_trip_keeps_names_and_order(self):
        mapping = {2: "van", -1: "bus", 10: "double decker", 3: "Ölwagen"}
        data.write_classes(self.path("c"), mapping)
        self.assertEqual(self.read("c"),
                         "bidgp-classes 1\n-1\tbus\n2\tvan\n3\tÖlwagen\n10\tdouble decker\n")
        self.assertEqual(data.read_classes(self.path("c")), mapping)
        self.assertEqual(list(data.read_classes(self.path("c"))), [-1, 2, 3, 10])

    def test_bad_files_and_names(self):
        cases = [
            ("", "names no class"),
            ("bidgp-classes 1\n", "names no class"),
            ("bidgp-classes 2\n0\tbus\n", "is not a classes file"),
            ("bidgp-classes 1\n0 bus\n", "line 2: not LABEL<TAB>NAME"),
            ("bidgp-classes 1\n0\t\n", "line 2: not LABEL<TAB>NAME"),
            ("bidgp-classes 1\n1.0\tbus\n", "line 2: label '1.0' is not an integer"),
            ("bidgp-classes 1\n1\tbus\n1\tvan\n", "line 3: labels must ascend"),
            ("bidgp-classes 1\n0\tb\rus\n", "line 2: the name holds a tab or a carriage return"),
        ]
        for text, msg in cases:
            path = self.write("c", text)
            with self.assertRaises(cli.UserError) as ctx:
                data.read_classes(path)
            self.assertIn(msg, str(ctx.exception), text)
        for name in ("", "a\tb", "a\nb"):
            with self.assertRaises(cli.UserError):
                data.write_classes(self.path("d"), {0: name})
        self.assertFalse(os.path.exists(self.path("d")))


class LabelMappingTest(unittest.TestCase):
    def test_names_sort_and_numbers_keep_numeric_order(self):
        cases = [
            ({"van", "bus", "saab", "opel"}, {0: "bus", 1: "opel", 2: "saab", 3: "van"}),
            ({"10", "9", "2"}, {0: "2", 1: "9", 2: "10"}),
            ({"-1", "3", "0.5"}, {0: "-1", 1: "0.5", 2: "3"}),
            ({"1", "1.0", "2"}, {0: "1", 1: "2"}),  # the same number once
            ({"1", "b", "10"}, {0: "1", 1: "10", 2: "b"}),  # not all numbers: as text
        ]
        for texts, mapping in cases:
            self.assertEqual(data.label_mapping(texts), mapping, texts)


@unittest.skipUnless(HAVE_CHECK, "no bidgp-check binary")
class ImportTest(Scratch):
    TRAIN = ("length,width,height,kind\n"
             "1.5,2,3,van\n"
             "0.1,5,6,bus\n"
             "7,8,9,opel\n"
             "1e-3,-2,0.30000000000000004,van\n")

    def test_header_and_string_labels(self):
        csv = self.write("train.csv", self.TRAIN)
        r = run("import", csv, "-o", self.path("train.txt"), "--classes", self.path("train.cl"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("train.txt"),
                         "1.5 2.0 3.0 2\n0.1 5.0 6.0 0\n7.0 8.0 9.0 1\n"
                         "0.001 -2.0 0.30000000000000004 2\n")
        self.assertEqual(data.read_classes(self.path("train.cl")),
                         {0: "bus", 1: "opel", 2: "van"})
        out = r.stdout
        self.assertIn("delimiter ',' (detected); header yes (detected)", out)
        self.assertIn("features 3: length width height\n", out)
        self.assertIn("label column: kind\n", out)
        self.assertIn("  0 bus: 1\n  1 opel: 1\n  2 van: 2\n", out)
        self.assertIn("  long numFeatures 3\n  long trainNumPatterns 4\n", out)

    def import_test(self, rows):
        """Imports TRAIN, then a test file of `rows` against its classes file."""
        run("import", self.write("train.csv", self.TRAIN), "-o", self.path("train.txt"),
            "--classes", self.path("train.cl"))
        test = self.write("test.csv", "length,width,height,kind\n" + rows)
        return run("import", test, "-o", self.path("test.txt"), "--classes-from",
                   self.path("train.cl"))

    def test_test_file_takes_the_training_numbers(self):
        # The test file holds only vans: with a mapping of its own they would become 0.
        r = self.import_test("1,2,3,van\n4,5,6,van\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("test.txt"), "1.0 2.0 3.0 2\n4.0 5.0 6.0 2\n")
        self.assertIn("  0 bus: 0\n  1 opel: 0\n  2 van: 2\n", r.stdout)
        self.assertIn("  long testNumPatterns 2\n", r.stdout)

    def test_unknown_class_in_the_test_file(self):
        r = self.import_test("1,2,3,van\n4,5,6,truck\n")
        self.assertOneLineError(r, 1, "test.csv line 3: class 'truck' is not in ")
        self.assertIn("(its classes: bus, opel, van)", r.stderr)
        self.assertFalse(os.path.exists(self.path("test.txt")))

    def test_layouts_columns_and_delimiters(self):
        cases = [
            # (file text, options, pattern file, classes)
            ("5\t1\t2\n7\t3\t4\n", ["--label", "1"], "1.0 2.0 0\n3.0 4.0 1\n",
             {0: "5", 1: "7"}),
            ("a;b;c\n1;2;x\n3;4;y\n", [], "1.0 2.0 0\n3.0 4.0 1\n", {0: "x", 1: "y"}),
            ("1 2 x\n3   4 y\n", [], "1.0 2.0 0\n3.0 4.0 1\n", {0: "x", 1: "y"}),
            ("id,f1,f2,cls\n1,2,3,a\n2,4,5,b\n", ["--features", "f2,f1"],
             "3.0 2.0 0\n5.0 4.0 1\n", {0: "a", 1: "b"}),
            ("id,f1,f2,cls\n1,2,3,a\n2,4,5,b\n", ["--features", "2-3", "--label", "-1"],
             "2.0 3.0 0\n4.0 5.0 1\n", {0: "a", 1: "b"}),
            ("cls,f\na,1\nb,2\n", ["--label", "cls"], "1.0 0\n2.0 1\n", {0: "a", 1: "b"}),
            # A first row of numbers is data unless --header says otherwise.
            ("1,2,3\n4,5,6\n", [], "1.0 2.0 0\n4.0 5.0 1\n", {0: "3", 1: "6"}),
            ("1,2,3\n4,5,6\n", ["--header"], "4.0 5.0 0\n", {0: "6"}),
            ("\ufeffx,y\n1,a\n", [], "1.0 0\n", {0: "a"}),  # byte-order mark
            ('"f,1",lab\n1,"a b"\n2,"c,d"\n', [], "1.0 0\n2.0 1\n", {0: "a b", 1: "c,d"}),
            ("1|2\r\n3|4\r\n", ["--delimiter", "|", "--no-header"], "1.0 0\n3.0 1\n",
             {0: "2", 1: "4"}),
        ]
        for text, opts, patterns, classes in cases:
            src = self.write("in.csv", text)
            r = run("import", src, "-o", self.path("p.txt"), "--classes", self.path("c.txt"),
                    *opts)
            self.assertEqual(r.returncode, 0, (text, r.stderr))
            self.assertEqual(self.read("p.txt"), patterns, text)
            self.assertEqual(data.read_classes(self.path("c.txt")), classes, text)

    def test_faults_name_their_line(self):
        cases = [
            ("a,b,c\n1,2,x\n3,4\n", [], "in.csv line 3 has 2 fields; the header has 3"),
            ("a,b,c\n1,?,x\n", [], "in.csv line 2, column 'b': '?' is not a number"),
            ("a,b,c\n1,nan,x\n", [], "in.csv line 2, column 'b': 'nan' is not a finite number"),
            ("1,2,x\n1,,y\n", [], "in.csv line 2, column 2: '' is not a number"),
            ("a,b,c\n1,2,x\n", ["--label", "d"], "label column 'd': no such column (columns: "
                                                 "a, b, c)"),
            ("1,2,x\n", ["--label", "4"], "label column 4: the file has 3 columns"),
            ("a,b,c\n1,2,x\n", ["--features", "a,c"], "the label column 'c' is also a feature"),
            ("a,b\n", [], "in.csv line 1, column 1: 'a' is not a number (if it is a header, "
                           "give --header)"),
            ("a,b\n", ["--header"], "holds no data row"),
            # A decimal comma is named as such, in the first row too (not taken for a header).
            ("a;b;c\n39,7;2,5;x\n", [], "in.csv line 2, column 'a': '39,7' is not a number "
                                       "(a decimal comma: write 39.7)"),
            ("a;b;c\n39,7;2,5;x\n", ["--no-header"], "in.csv line 1, column 1: 'a' is not a "
                                                     "number (if it is a header, give --header)"),
            # A missing value is counted over the file, with the way out.
            ("a,b,c\n1,NA,x\n,2,y\n3,4,z\n", [], "in.csv line 2, column 'b': 'NA' is not a "
             "number (a missing value: 2 rows hold one; give --drop-missing to leave them out)"),
            ("a,b,c\n,2,x\n1,2,\n", ["--drop-missing"],
             "in.csv: every data row has a missing value"),
            ("a,b,c\n1,2,\x00\n", [], "holds NUL bytes"),
            # A header of numbered columns and a label name: not taken for a pattern.
            ("0,1,species\n1,2,x\n3,4,x\n5,6,y\n", [], "in.csv: line 1's label 'species' is "
             "on no other line: give --header if line 1 names the columns, --no-header if it "
             "is data"),
            # A class name that cannot be written: neither file is written.
            ('a,b,c\n1,2,"x\ry"\n', [], "class name 'x\\ry' cannot be written"),
            ("a,b,c\n" + "1" * (1 << 21) + "\n", [], "in.csv: line 2 is longer than 1 MiB"),
        ]
        for text, opts, msg in cases:
            src = self.write("in.csv", text)
            r = run("import", src, "-o", self.path("p.txt"), "--classes", self.path("c.txt"),
                    *opts)
            self.assertOneLineError(r, 1, msg)
            self.assertFalse(os.path.exists(self.path("p.txt")), text)

    def test_drop_missing_counts_what_it_leaves_out(self):
        src = self.write("in.csv", "a,b,c\n1,?,x\n2,3,y\n,4,x\n5,6,\n7,8,y\n")
        r = run("import", src, "-o", self.path("p.txt"), "--classes", self.path("c.txt"),
                "--drop-missing")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("p.txt"), "2.0 3.0 0\n7.0 8.0 0\n")
        self.assertIn("read %s: 5 rows;" % src, r.stdout)
        self.assertIn("in.csv: dropped 3 rows with a missing value (lines 2, 4, 5)\n", r.stdout)
        self.assertIn("long trainNumPatterns 2\n", r.stdout)
        # A missing value in a column that is not read does not count.
        r = run("import", src, "-o", self.path("p.txt"), "--classes", self.path("c.txt"),
                "--drop-missing", "--features", "a", "--label", "c")
        self.assertEqual(self.read("p.txt"), "1.0 0\n2.0 1\n7.0 1\n", r.stderr)
        self.assertIn("dropped 2 rows with a missing value (lines 4, 5)", r.stdout)

    def test_index_like_first_columns(self):
        cases = [
            # (file text, options, why, the features to give)
            (",a,b,c\n0,1,2,x\n1,3,4,y\n", [], "it has no name", "2-3"),
            ("Unnamed: 0,a,b,c\n5,1,2,x\n9,3,4,y\n", [], "it has no name", "2-3"),
            ("i,a,b,c\n1,1,2,x\n2,3,4,y\n3,3,4,y\n", [], "the row number (1, 2, 3, ...)",
             "2-3"),
            ("0,1,2,x,4\n1,3,4,y,5\n", ["--label", "4"], "the row number (0, 1, 2, ...)",
             "2-3,5"),
            ("i,a,b,c\n1,1,2,x\n3,3,4,y\n", [], None, None),  # not the row number
            (",a,b,c\n0,1,2,x\n1,3,4,y\n", ["--features", "2-3"], None, None),
        ]
        for text, opts, why, feats in cases:
            src = self.write("in.csv", text)
            notes = []
            data.import_patterns(src, self.path("p.txt"), self.path("c.txt"),
                                 label=opts[1] if opts[:1] == ["--label"] else None,
                                 features=opts[1] if opts[:1] == ["--features"] else None,
                                 warn=notes.append)
            if why is None:
                self.assertEqual(notes, [], text)
            else:
                self.assertEqual(notes, ["%s: column 1 looks like a row index (%s), yet it is a "
                                         "feature; leave it out with --features %s"
                                         % (src, "it holds " + why if "row" in why else why,
                                            feats)], text)

    def test_files_it_will_not_write(self):
        src = self.write("in.csv", "a,b\n1,x\n")
        cases = [
            (["-o", src, "--classes", self.path("c")], "it is the input"),
            (["-o", self.dir, "--classes", self.path("c")], "not a regular file"),
            (["-o", self.path("p"), "--classes", self.path("p")], "must differ"),
            (["-o", self.path("p")], "give --classes CLASSES"),
            (["-o", self.path("p"), "--classes", self.path("no/c")], "no such folder"),
        ]
        for opts, msg in cases:
            self.assertOneLineError(run("import", src, *opts), 1, msg)
        self.assertOneLineError(run("import", self.path("none.csv"), "-o", self.path("p"),
                                    "--classes", self.path("c")), 1, "No such file")


@unittest.skipUnless(HAVE_CHECK, "no bidgp-check binary")
class CheckTest(Scratch):
    def test_misreadings_are_named(self):
        eighteen = "".join(" ".join(str(k + i) for k in range(18)) + " %d\n" % (i % 3)
                           for i in range(5))
        cases = [
            # "numFeatures" 17 given for 18-feature data.
            (eighteen, ["17"], 1,
             ["p.txt: line 1 has 19 values; expected 18: 17 features and a label",
              "p.txt: every line has 19 values: is numFeatures 18?",
              "p.txt: 5 of 5 lines wrong (first: line 1)"]),
            ("1 2 0\n3 4 2.0\n5 6 1\n", ["2"], 1, ["p.txt: line 2: label 2.0 is not an integer"]),
            ("1 2 0\n3 4 1\n", ["2", "--no-labels"], 1,
             ["p.txt: line 1 has 3 values; expected 2: 2 features and no label"]),
            ("1 x 0\n", ["2"], 1, ["p.txt: line 1: value 2 'x' is not a number"]),
            ("1 2 0\n1 inf 0\n", ["2"], 1, ["p.txt: line 2: value 2 is not finite (inf)"]),
        ]
        for text, opts, status, lines in cases:
            self.write("p.txt", text)
            r = run("check", "p.txt", *opts, cwd=self.dir)
            self.assertEqual(r.returncode, status, r.stderr)
            for line in lines:
                self.assertIn(line + "\n", r.stderr)
            self.assertEqual(r.stdout, "")

    def test_counts_for_the_parameter_file(self):
        self.write("p.txt", "1 2 5\n3 4 7\n\n5 6 5\n")
        self.write("c.txt", "bidgp-classes 1\n5\tbus\n7\tvan\n")
        r = run("check", "--classes", "c.txt", "p.txt", "2", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "p.txt: 3 patterns of 2 features and a label, one per line\n"
                                   "classes: 2\n  5 bus: 2\n  7 van: 1\n"
                                   "for the parameter file: long numFeatures 2 and long "
                                   "trainNumPatterns (or testNumPatterns) 3\n")
        self.write("c.txt", "bidgp-classes 1\n5\tbus\n")
        r = run("check", "p.txt", "2", "--classes", "c.txt", cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("p.txt: line 2: label 7 is not in the classes file", r.stderr)

    def test_unscaled_file_for_a_scaled_classifier(self):
        self.write("ranges.txt", "bidgp-scale 1\ntarget 0.0 1.0\nfeatures 2\n0 10\n100 900\n")
        self.write("raw.txt", "5 500 0\n2 120 1\n9 800 1\n")
        self.write("scaled.txt", "0.5 0.5 0\n0.2 0.03 1\n0.9 0.87 1\n")
        r = run("check", "raw.txt", "2", "--ranges", "ranges.txt", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("raw.txt: warning: the values look unscaled: in 2 of 2 features (x[0] "
                      "x[1]) most values lie outside [-1, 2]", r.stderr)
        self.assertIn("3 patterns", r.stdout)
        r = run("check", "scaled.txt", "2", "--ranges", "ranges.txt", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_usage_and_file_errors(self):
        self.write("p.txt", "1 0\n")
        cases = [
            (["check", "p.txt"], 2, "the following arguments are required: NUMFEATURES"),
            (["check", "p.txt", "0"], 2, "NUMFEATURES must be a whole number of at least 1"),
            (["check", "p.txt", "x1"], 2, "NUMFEATURES must be a whole number"),
            (["check", "none.txt", "1"], 1, "bidgp-check: cannot open none.txt"),
            (["check", ".", "1"], 1, "bidgp-check: cannot open ."),
            (["check", "p.txt", "1", "--ranges", "p.txt"], 1, "is not a ranges file"),
            (["check", "p.txt", "1", "--classes", "p.txt"], 1, "is not a classes file"),
            (["check", "p.txt", "1", "--classes", "p.txt", "--no-labels"], 2,
             "--classes needs labels"),
            (["frobnicate"], 2, "invalid choice"),
        ]
        for args, status, msg in cases:
            r = run(*args, cwd=self.dir)
            self.assertEqual(r.returncode, status, (args, r.stderr))
            self.assertIn(msg, r.stderr, args)
            self.assertNotIn("Traceback", r.stderr)
        r = run("check", "/dev/zero", "3", cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("/dev/zero: line 1 is longer than 1 MiB", r.stderr)
        self.assertIn("bidgp tools", run("--version").stdout)

    def test_json_for_tools(self):
        self.write("p.txt", "1 0\n2 1\n2 1\n")
        r = run("check", "p.txt", "1", "--json", cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        d = json.loads(r.stdout)
        self.assertEqual((d["ok"], d["patterns"], d["classes"]),
                         (True, 3, [{"label": 0, "count": 1}, {"label": 1, "count": 2}]))


class NamesTest(Scratch):
    def test_names_of_predictions(self):
        self.write("c.txt", "bidgp-classes 1\n0\tsetosa\n2\tvirginica\n")
        self.write("pred.txt", "0 2 0.981\n1 0 1.000\nSTATS main t.txt E1 1 H 1 0.5 ...\n")
        r = run("names", "c.txt", "pred.txt", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "0 2 0.981 virginica\n1 0 1.000 setosa\n"
                                   "STATS main t.txt E1 1 H 1 0.5 ...\n")
        r = run("names", "c.txt", "pred.txt", "-o", "named.txt", cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(self.read("named.txt").splitlines()[0], "0 2 0.981 virginica")
        self.write("pred.txt", "0 1 0.981\n")
        self.assertOneLineError(run("names", "c.txt", "pred.txt", cwd=self.dir), 1,
                                "pred.txt line 1: class 1 is not in the classes file")

    def test_broken_pipe_is_quiet(self):
        self.write("c.txt", "bidgp-classes 1\n0\tsetosa\n")
        self.write("pred.txt", "0 0 0.5\n" * 200000)
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([os.path.join(TOOLS, "bidgp-data"), "names", "c.txt", "pred.txt"],
                           stdout=w, stderr=subprocess.PIPE, text=True, cwd=self.dir)
        os.close(w)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, "")


if __name__ == "__main__":
    unittest.main()
