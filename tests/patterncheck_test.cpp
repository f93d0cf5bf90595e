/*
 * Runs pattern text through checkPatterns and compares the collected problems, errors, hints,
 * warnings and counts with what each text should give. Most tests go through the check helper,
 * which reads from memory; the tests of the one-line check, the classes file and the ranges file
 * write temporary files instead. The report and JSON writers are tested on results made the same
 * way. The last test gives the same text to the check and to DataSet and compares which of them
 * accept it.
 */
#include "files/patterncheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "base/misc.h"
#include "files/dataset.h"
#include "test_util.h"

namespace {

// Leaving ranges or classes null turns off the test that needs it: without classes any integer
// label passes, and without ranges there is no warning about unscaled values.
PatternCheck check(const std::string& text, long numFeatures, bool labels = true,
                   const ScaleRanges* ranges = nullptr,
                   const std::map<int, std::string>* classes = nullptr) {
    std::istringstream in(text);
    CheckOptions opt;
    opt._numFeatures = numFeatures;
    opt._labels = labels;
    opt._ranges = ranges;
    opt._classes = classes;
    return checkPatterns(in, opt);
}

// An empty result means that no line is at fault, not that the file is good: faults of the file as
// a whole, such as holding no pattern, are listed in _errors instead.
std::string firstProblem(const PatternCheck& c) {
    return c._problems.empty() ? "" : c._problems.front()._message;
}

}  // namespace

TEST(PatternCheck, LineFaultsNameTheirFirstLine) {
    struct Case {
        const char* what;
        std::string text;
        long numFeatures;
        bool labels;
        std::string first;  // the first problem, "" for a good file
        long numProblems;
        long firstBadLine;
    };
    // Only white space parts the values, so "1,2,0" counts as one value, and a byte-order mark
    // stays stuck to the first value and is shown as escapes. A good file has 0 as its first bad
    // line, since lines count from 1. Blank lines are no fault.
    const Case cases[] = {
        {"good, CRLF and blank lines", "1 2 0\r\n\n3.5 -4e-3 7\n  \n", 2, true, "", 0, 0},
        {"no line end at the end", "1 2 0\n3 4 1", 2, true, "", 0, 0},
        {"one value too few", "1 2 3 0\n1 2 0\n", 3, true,
         "line 2 has 3 values; expected 4: 3 features and a label", 1, 2},
        {"numFeatures one too small", "1 2 3 0\n4 5 6 1\n", 2, true,
         "line 1 has 4 values; expected 3: 2 features and a label", 2, 1},
        {"labels without --no-labels", "1 2\n", 2, false, "", 0, 0},
        {"labelled data with --no-labels", "1 2 0\n", 2, false,
         "line 1 has 3 values; expected 2: 2 features and no label", 1, 1},
        {"label with a fraction", "1 2 0\n1 2 2.0\n", 2, true,
         "line 2: label 2.0 is not an integer", 1, 2},
        {"label in exponent form", "1 2 1e3\n", 2, true, "line 1: label 1e3 is not an integer", 1,
         1},
        {"label that is a word", "1 2 van\n", 2, true, "line 1: label 'van' is not a number", 1, 1},
        {"label beyond int", "1 2 3000000000\n", 2, true,
         "line 1: label 3000000000 is out of range", 1, 1},
        {"feature that is a word", "1 x 0\n", 2, true, "line 1: value 2 'x' is not a number", 1, 1},
        {"missing value marker", "1 ? 0\n", 2, true, "line 1: value 2 '?' is not a number", 1, 1},
        {"not finite", "nan 1 0\n1 inf 0\n", 2, true, "line 1: value 1 is not finite (nan)", 2, 1},
        {"overflow", "1e999 1 0\n", 2, true, "line 1: value 1 1e999 is out of range", 1, 1},
        {"byte-order mark",
         "\xef\xbb\xbf"
         "1 2 0\n",
         2, true, "line 1: value 1 '\\xef\\xbb\\xbf1' is not a number", 1, 1},
        {"comma-separated", "1,2,0\n", 2, true,
         "line 1 has 1 value; expected 3: 2 features and a label", 1, 1},
        {"several faults, the first is named", "1 2 0\n1 2\n1 2 0\n1 2 0.5\n", 2, true,
         "line 2 has 2 values; expected 3: 2 features and a label", 2, 2},
    };
    for (const Case& c : cases) {
        PatternCheck r = check(c.text, c.numFeatures, c.labels);
        EXPECT_EQ(firstProblem(r), c.first) << c.what;
        EXPECT_EQ(r._numProblems, c.numProblems) << c.what;
        EXPECT_EQ(r._firstBadLine, c.firstBadLine) << c.what;
        EXPECT_EQ(r.ok(), c.numProblems == 0) << c.what;
    }
}

TEST(PatternCheck, CountsPatternsAndClasses) {
    // The blank third line counts among the 5 lines but not among the 4 patterns. Labels may be
    // negative and need not be contiguous.
    PatternCheck r = check("1 2 3\n4 5 -1\n\n6 7 3\n8 9 10\n", 2);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r._patterns, 4);
    EXPECT_EQ(r._lines, 5);
    EXPECT_EQ(r._classCounts, (std::map<int, long>{{-1, 1}, {3, 2}, {10, 1}}));
    PatternCheck empty = check("\n \n", 2);
    EXPECT_FALSE(empty.ok());
    EXPECT_EQ(empty._errors, std::vector<std::string>{"the file holds no pattern"});
}

TEST(PatternCheck, HintsForAFileWhoseEveryLineIsOff) {
    struct Case {
        std::string text;
        long numFeatures;
        bool labels;
        std::vector<std::string> hints;
    };
    // The hints come from the count that all lines share. With labels expected, 5 values suggest 5
    // - 1 = 4 features. Where the count equals numFeatures, as with 4 values for 4 features, a
    // missing label column is offered first and a smaller numFeatures second. Without labels the
    // same reasoning runs the other way.
    const Case cases[] = {
        // 18 features and a label, checked as if there were 17.
        {"1 2 3 4 0\n5 6 7 8 1\n", 3, true, {"every line has 5 values: is numFeatures 4?"}},
        {"1 2 3 4\n5 6 7 8\n",
         4,
         true,
         {"every line has 4 values: features without labels? (check them with --no-labels)",
          "every line has 4 values: is numFeatures 3?"}},
        {"1 2 3 4 0\n",
         4,
         false,
         {"every line has 5 values: 4 features and a label? (leave out --no-labels)",
          "every line has 5 values: is numFeatures 5?"}},
        // Lines of different lengths give no hint about the count.
        {"1 2 3 4 0\n5 6 1\n", 3, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.text, c.numFeatures, c.labels)._hints, c.hints) << c.text;
}

TEST(PatternCheck, KeepsTheFirstProblemsAndCountsAll) {
    std::string text;
    for (int i = 0; i < 25; i++)
        text += "1 2\n";
    PatternCheck r = check(text, 2);
    // The count goes on after the list of kept problems is full. Every line here is bad, so the
    // last kept problem sits on the line whose number equals kKeptProblems.
    EXPECT_EQ(r._numProblems, 25);
    EXPECT_EQ(static_cast<long>(r._problems.size()), kKeptProblems);
    EXPECT_EQ(r._problems.back()._line, kKeptProblems);
    std::ostringstream out, err;
    CheckOptions opt;
    opt._numFeatures = 2;
    writeCheckReport(out, err, "t.txt", r, opt);
    EXPECT_EQ(out.str(), "");
    // The 15 further lines are the 25 bad ones less the kept ones, so this text holds only while
    // kKeptProblems is 10. Changing that constant means changing the number here.
    EXPECT_NE(err.str().find("t.txt: ... and 15 more lines with problems\n"), std::string::npos);
    EXPECT_NE(err.str().find("t.txt: 25 of 25 lines wrong (first: line 1)\n"), std::string::npos);
}

TEST(PatternCheck, StopsAtALineTooLong) {
    std::string text = "1 2 0\n" + std::string(kMaxPatternLine + 10, '1') + "\n1 2 0\n";
    PatternCheck r = check(text, 2);
    // Reading ends at the overlong line, so the good third line is never counted and the pattern
    // count stays at 1.
    EXPECT_TRUE(r._stopped);
    EXPECT_EQ(firstProblem(r), "line 2 is longer than 1 MiB");
    EXPECT_EQ(r._patterns, 1);
    // Exactly the limit is still a line.
    std::string longest = std::string(kMaxPatternLine - 4, '0') + " 2 0\n";
    // The zeros plus the four characters " 2 0" make exactly kMaxPatternLine, the line end not
    // counted. Zeros are used because a number with that many ones would overflow a double and
    // fail for another reason.
    EXPECT_TRUE(check(longest, 2).ok());
}

TEST(PatternCheck, WarnsAboutUnscaledValues) {
    ScaleRanges ranges;
    ranges._low = {0.0, 100.0};
    ranges._high = {1.0, 900.0};
    // Scaled data, a little outside [0, 1]: fine.
    PatternCheck scaled = check("0.1 0.5 0\n-0.5 1.8 1\n0.3 0.2 1\n", 2, true, &ranges);
    // The values -0.5 and 1.8 leave [0, 1] but stay inside the widened range [-1, 2], so no
    // feature looks unscaled.
    EXPECT_TRUE(scaled._warnings.empty());
    // The raw file: the second feature lies far outside.
    PatternCheck raw = check("0.1 500 0\n0.5 120 1\n0.3 3 1\n", 2, true, &ranges);
    // In the second feature 500, 120 and 3 all lie above 2, while the first feature stays inside
    // [0, 1], hence "1 of 2 features". The 3 is below the training low of 100, yet the warning is
    // still expected: the values need not all fit the training range.
    ASSERT_EQ(raw._warnings.size(), 1u);
    EXPECT_EQ(raw._warnings[0],
              "the values look unscaled: in 1 of 2 features (x[1]) most values lie outside "
              "[-1, 2], the scaled range [0, 1] widened by its width on each side, and they fit "
              "the training ranges before scaling; scale the file with bidgp-scale apply");
    // A warning leaves the result good; only the mismatch below, with three ranges for two
    // features, is an error.
    EXPECT_TRUE(raw.ok());
    ranges._low.push_back(0.0);
    ranges._high.push_back(1.0);
    PatternCheck wrong = check("0.1 0.5 0\n", 2, true, &ranges);
    EXPECT_EQ(wrong._errors,
              std::vector<std::string>{"the ranges file has 3 features; numFeatures is 2"});
}

TEST(PatternCheck, LabelsMustBeClassesOfTheClassesFile) {
    std::map<int, std::string> classes{{0, "bus"}, {1, "van"}};
    // All three lines are well formed, and label 2 fails only because the classes file lacks it.
    PatternCheck r = check("1 0\n2 1\n3 2\n", 1, true, nullptr, &classes);
    EXPECT_EQ(firstProblem(r), "line 3: label 2 is not in the classes file");
    std::ostringstream out, err;
    CheckOptions opt;
    opt._numFeatures = 1;
    opt._classes = &classes;
    writeCheckReport(out, err, "t.txt", check("1 0\n2 1\n3 1\n", 1, true, nullptr, &classes), opt);
    // A clean result goes wholly to the first stream and leaves the error stream empty. The counts
    // are listed by label with the class names, and the wording follows the number, as in "1
    // feature".
    EXPECT_EQ(out.str(),
              "t.txt: 3 patterns of 1 feature and a label, one per line\n"
              "classes: 2\n  0 bus: 1\n  1 van: 2\n"
              "for the parameter file: long numFeatures 1 and long trainNumPatterns (or "
              "testNumPatterns) 3\n");
    EXPECT_EQ(err.str(), "");
}

TEST(PatternCheck, JsonHoldsTheWholeResult) {
    std::ostringstream out;
    CheckOptions opt;
    opt._numFeatures = 1;
    // The quotation marks in the file name and in the bad label check that both are escaped. The
    // second line counts as a pattern line but not as a pattern, and its label adds nothing to the
    // classes, so patternLines is 2 while patterns is 1.
    writeCheckJson(out, "a\"b.txt", check("1 0\n1 \"2\n", 1), opt);
    EXPECT_EQ(out.str(),
              "{\"file\": \"a\\\"b.txt\", \"ok\": false, \"numFeatures\": 1, \"labels\": true, "
              "\"lines\": 2, \"patternLines\": 2, \"patterns\": 1, \"numProblems\": 1, "
              "\"firstBadLine\": 2, \"stopped\": false, \"problems\": [{\"line\": 2, "
              "\"message\": \"line 2: label '\\\"2' is not a number\"}], \"errors\": [], "
              "\"hints\": [], \"warnings\": [], \"classes\": [{\"label\": 0, \"count\": 1}]}\n");
}

TEST(PatternCheck, OneLineCheckForTheClassifierTools) {
    struct Case {
        std::string text;
        long numFeatures;
        bool labels;
        long numPatterns;
        std::string reason;
    };
    const Case cases[] = {
        {"1 2 3 4 0\n", 4, true, 1, ""},
        {"1 2 3 4 0\n", 3, true, 1,
         "line 1 has 5 values; the classifier expects 3 features and a label"},
        {"1 2 3 4 0\n", 4, false, 1, "line 1 has 5 values; expected 4 features and no label"},
        {"1 2 3 4\n", 4, false, 1, ""},
        {"1 2 3 4 0\n1 2 3 4 1.0\n", 4, true, 2, "line 2: label 1.0 is not an integer"},
        // Only the patterns asked for are read, as the trainer reads them.
        {"1 2 3 4 0\n1 2 3 4 1.0\n", 4, true, 1, ""},
        {"1 2 3 4 0\n\n", 4, true, 2, "the file holds 1 pattern; 2 requested"},
        {"1 2 3 4 0\n", 4, true, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkPatternFile(writeTemp(c.text), c.numFeatures, c.labels, c.numPatterns),
                  c.reason)
            << c.text;
    EXPECT_EQ(checkPatternFile("/nonexistent/x.txt", 4, true, 1), "cannot open /nonexistent/x.txt");
}

TEST(ClassesFile, ReadsNamesAndRefusesBadFiles) {
    std::map<int, std::string> classes;
    // The tab alone parts label from name, so a name may hold spaces.
    EXPECT_EQ(readClasses(writeTemp("bidgp-classes 1\n0\tbus\n1\tdouble decker\n"), classes), "");
    EXPECT_EQ(classes, (std::map<int, std::string>{{0, "bus"}, {1, "double decker"}}));
    struct Case {
        std::string text;
        std::string reasonEnd;
    };
    const Case cases[] = {
        {"", " is empty"},
        {"bidgp-classes 1\n", " names no class"},
        {"bidgp-classes 2\n0\tbus\n",
         "is not a classes file (its first line is not \"bidgp-classes 1\")"},
        {"bidgp-classes 1\n0 bus\n", " line 2: not LABEL<TAB>NAME"},
        {"bidgp-classes 1\n0\t\n", " line 2: not LABEL<TAB>NAME"},
        {"bidgp-classes 1\nx\tbus\n", " line 2: label 'x' is not an integer"},
        {"bidgp-classes 1\n1\tbus\n0\tvan\n", " line 3: labels must ascend"},
        {"bidgp-classes 1\n0\tbus\rvan\n", " line 2: the name holds a tab or a carriage return"},
    };
    for (const Case& c : cases) {
        // The reason begins with the path of the temporary file, which differs from run to run, so
        // only its end is compared.
        std::string why = readClasses(writeTemp(c.text), classes);
        // Must hold before the next line: the sizes are unsigned, and a shorter reason would make
        // the subtraction wrap round.
        ASSERT_GE(why.size(), c.reasonEnd.size()) << c.text;
        EXPECT_EQ(why.substr(why.size() - c.reasonEnd.size()), c.reasonEnd) << c.text;
    }
}

// The form of readClasses with one argument returns the map and ends the program on a bad file,
// where the form with two returns the reason as text. Negative labels are allowed, as -3 shows.
TEST(ClassesFileDeathTest, TheFatalReader) {
    EXPECT_DEATH(readClasses(writeTemp("junk\n")),
                 fatal("patterncheck.cpp", "readClasses", "bad classes file"));
    EXPECT_DEATH(readClasses("/nonexistent/c.txt"),
                 fatal("patterncheck.cpp", "readClasses", "cannot open classes file"));
    EXPECT_EQ(readClasses(writeTemp("bidgp-classes 1\n-3\tx\n")).at(-3), "x");
}

TEST(ScaleRangesFile, ReadsTheToolsFormat) {
    ScaleRanges r;
    EXPECT_EQ(
        readScaleRanges(writeTemp("bidgp-scale 1\ntarget 0.0 1.0\nfeatures 2\n1 2\n3 4\n"), r), "");
    // Each line after the feature count holds the low and high of one feature, so "1 2" and "3 4"
    // give the lows {1, 3} and the highs {2, 4}.
    EXPECT_EQ(r._low, (std::vector<double>{1, 3}));
    EXPECT_EQ(r._high, (std::vector<double>{2, 4}));
    EXPECT_NE(readScaleRanges(writeTemp("bidgp-scale 1\ntarget 0 1\nfeatures 2\n1 2\n"), r)
                  .find("is cut short"),
              std::string::npos);
    EXPECT_NE(readScaleRanges(writeTemp("1 2 3\n"), r).find("is not a ranges file"),
              std::string::npos);
}

// bidgp-check and the trainer's reader agree on every value: what the check accepts, the
// data set reads to the same numbers, and what the reader refuses, the check refuses. The check
// alone also holds the file to one pattern per line, which the reader does not look at.
TEST(PatternCheck, AcceptsWhatTheTrainersReaderReads) {
    struct Case {
        const char* what;
        std::string text;  // two features and a label per pattern
        long patterns;     // for the reader
        bool readerTakes;
        bool checkTakes;
    };
    // The lengths are given because a string made from the literal alone would end at the NUL.
    // They count the NUL and the line end: 7 characters here and 9 in the next.
    const std::string nul("1 2 0\0\n", 7);
    const std::string nulMid("1 2\0 3 0\n", 9);
    // The expected results fit a reader that takes a label as an int and leaves the rest for the
    // next value. After "0x1" the leftover "x1" matters only if another pattern follows; after
    // "2.0" the leftover ".0" passes as a feature, so the reader goes on with shifted values. The
    // check looks at whole words and refuses these labels in either place.
    const Case cases[] = {
        {"plain", "1 2 0\n-3.5 4e-3 7\n", 2, true, true},
        {"signs and points", "+1 .5 -0\n5. -.25 +3\n", 2, true, true},
        {"tabs, CR, vertical tab", "1\t2\t0\r\n3\v4\f1\n", 2, true, true},
        {"hex float", "0x1p2 1 0\n", 1, false, false},
        {"hex integer label, last", "1 2 0x1\n", 1, true, false},
        {"hex integer label, then a pattern", "1 2 0x1\n3 4 1\n", 2, false, false},
        {"NUL after a label, then a pattern", nul + "3 4 1\n", 2, false, false},
        {"NUL after a label at the end", nul, 1, true, false},
        {"NUL after a feature", nulMid, 1, false, false},
        {"nan", "nan 1 0\n", 1, false, false},
        {"inf", "1 inf 0\n", 1, false, false},
        {"overflow", "1e400 1 0\n", 1, false, false},
        {"underflow", "1e-400 1 0\n", 1, true, true},
        {"denormal", "4.9e-324 1 0\n", 1, true, true},
        {"label beyond int", "1 2 2147483648\n", 1, false, false},
        {"label at int's ends", "1 2 2147483647\n1 2 -2147483648\n", 2, true, true},
        {"label with a fraction, last", "1 2 2.0\n", 1, true, false},
        {"label with a fraction, then a pattern", "1 2 2.0\n3 4 1\n", 2, true, false},
        {"comma decimal", "1,5 2 0\n", 1, false, false},
        {"a word", "1 x 0\n", 1, false, false},
        {"one pattern over two lines", "1 2\n0\n", 1, true, false},
    };
    for (const Case& c : cases) {
        PatternCheck r = check(c.text, 2);
        std::string name = writeTemp(c.text);
        // Makes a refusal by the reader arrive as a FatalError that can be caught, instead of
        // ending the test program. The mode is set back after every case.
        setFatalThrows(true);
        bool read = true;
        std::vector<double> values;
        try {
            DataSet data(name, 2, c.patterns);
            EXPECT_EQ(data.size(), c.patterns) << c.what;
        } catch (const FatalError&) {
            read = false;
        }
        setFatalThrows(false);
        std::remove(name.c_str());
        EXPECT_EQ(read, c.readerTakes) << c.what;
        EXPECT_EQ(r.ok(), c.checkTakes) << c.what << ": " << firstProblem(r);
        // The rule goes one way only: whatever the check accepts the reader must read, while the
        // check may refuse more, such as one pattern spread over two lines.
        if (r.ok()) {
            EXPECT_TRUE(read) << c.what << ": checked, yet the reader refuses it";
        }
    }
}
