/*
 * Checks the comparisons of outcome vectors, dominated and isEqual, on whole numbers and on reals
 * with a tolerance, and then the error that die throws when it is set to throw. The mismatch tests
 * run as death tests, with die left in its default mode.
 */
#include "base/misc.h"

#include "test_util.h"

namespace {

typedef std::vector<int> VI;
typedef std::vector<double> VD;

TEST(Dominance, IntegerTable) {
    struct Case {
        VI is, by;
        bool dominated, equal;
    };
    // A vector is dominated when no component is above the other's and at least one is below. {0,
    // 1} and {1, 0} each win once, so neither result holds; two empty vectors count as equal.
    const Case cases[] = {
        {{0, 1, 1}, {1, 1, 1}, true, false},
        {{1, 1, 1}, {0, 1, 1}, false, false},
        {{0, 1}, {1, 0}, false, false},
        {{1, 0, 1}, {1, 0, 1}, false, true},
        {{}, {}, false, true},
        {{0, 0}, {1, 1}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dominated(c.is, c.by), c.dominated);
        EXPECT_EQ(isEqual(c.is, c.by), c.equal);
    }
    EXPECT_FALSE(isEqual(VI{1}, VI{1, 1}));
}

TEST(Dominance, RealTableWithTolerance) {
    struct Case {
        VD is, by;
        double e;
        bool dominated, equal;
    };
    // Differences below the tolerance count as ties. In the third case 0.5 against 0.45 is a tie
    // at 0.1, so 0.5 against 0.9 alone decides and the first vector is dominated.
    const Case cases[] = {
        {{0.5, 0.5}, {0.55, 0.7}, 0.1, true, false},
        {{0.5, 0.5}, {0.55, 0.58}, 0.1, false, true},
        {{0.5, 0.5}, {0.45, 0.9}, 0.1, true, false},
        {{0.5, 0.5}, {0.5, 0.5}, 0.1, false, true},
        {{1.0}, {1.5}, 0.5, true, false},  // a difference equal to the tolerance separates
        {{1.0}, {1.25}, 0.5, false, true},
        {{0.7, 0.2}, {0.5, 0.9}, 0.1, false, false},
        {{}, {}, 0.1, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dominated(c.is, c.by, c.e), c.dominated) << c.is[0];
        EXPECT_EQ(isEqual(c.is, c.by, c.e), c.equal);
    }
    EXPECT_FALSE(isEqual(VD{0.5}, VD{0.5, 0.5}, 0.1));
}

TEST(DominanceDeathTest, LengthMismatch) {
    // The length check comes first, even when the first components would decide.
    EXPECT_DEATH(dominated(VI{2}, VI{1, 1}),
                 fatal("misc.cpp", "dominated", "outcome vectors do not match"));
    EXPECT_DEATH(dominated(VD{2}, VD{1, 1}, 0.1),
                 fatal("misc.cpp", "dominated", "outcome vectors do not match"));
}

}  // namespace

namespace {

// The exception carries two texts: what() is the full line, with the directory cut from the file
// name, and msg is the bare message.
TEST(Fatal, ThrowsTheWholeLineInLibraryUse) {
    setFatalThrows(true);
    try {
        die("src/dataset.cpp", "DataSet", 57, "bad pattern");
        FAIL() << "die returned";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "error in file dataset.cpp function DataSet line 57: bad pattern... exiting");
        EXPECT_STREQ(e.msg, "bad pattern");
    }
    setFatalThrows(false);
}

}  // namespace
