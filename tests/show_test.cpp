// The text of a classifier: register notation as it always was, and with class and feature
// names.
#include <gtest/gtest.h>

#include <sstream>

#include "classifier/show.h"
#include "files/patterncheck.h"
#include "test_util.h"

namespace {

// mode 1 reads feature src % dim, mode 0 register src % 8.
instruction ins(unsigned mode, unsigned op, unsigned dst, unsigned src) {
    // The fields are ORed together unmasked, so an argument too wide for its field could spill
    // into another. A src beyond the feature count is stored as given: 7 stays 7 here and becomes
    // feature 2 only when read against 5 features.
    return instruction((src << kSrcShift) | (dst << kDstShift) | (op << kOpShift) |
                       (mode << kModeShift));
}

// Two small agents whose listings can be worked out by hand. The framework builds a fresh fixture
// for each test, so a test may change sol, as the input map below does, without affecting the
// others.
struct ShowCase : ::testing::Test {
    Solution sol;  // owns its agents
    void SetUp() override {
        sol._numFeatures = 5;
        sol._numEpochs = 9;
        sol._categories = {0, 3};
        // r0 = r0 + x[0]; r2 = cos(x[4]) (never reaches r0); r0 = r0 * x[7 % 5]; r0 -= r1
        sol._agents.pushBack(new Agent(
            7, 3, 2, 5, {ins(1, 0, 0, 0), ins(1, 5, 2, 4), ins(1, 2, 0, 7), ins(0, 1, 0, 1)}));
        // Its one feature, x[3], is given no name in any test, so this agent shows the fallback
        // spelling.
        sol._agents.pushBack(new Agent(8, 0, 4, 5, {ins(1, 7, 0, 3)}));
    }
    // Takes a pointer because null and an empty ShowNames give different texts: null keeps x[0],
    // an empty one writes x1.
    std::string text(const ShowNames* names) {
        std::ostringstream os;
        showSolution(sol, os, names);
        return os.str();
    }
};

TEST_F(ShowCase, WithoutNamesTheTextIsAsItWas) {
    // The feature list covers only instructions that reach r0. Agent 7 reads x[0], x[4] and x[2],
    // but x[4] goes only into r2, which nothing reads afterwards, hence effective 3 of size 4 and
    // features 2.
    EXPECT_EQ(text(nullptr),
              "solution: 2 agents, 5 features, trained for epochs 0 to 9\n"
              "(instructions marked - never reach register 0)\n"
              "\n"
              "agent 7 action 3 size 4 effective 3 features 2 (x[0] x[2])\n"
              "      0  r0 = r0 + x[0]\n"
              "  -   1  r2 = cos(x[4])\n"
              "      2  r0 = r0 * x[2]\n"
              "      3  r0 = r0 - r1\n"
              "\n"
              "agent 8 action 0 size 1 effective 1 features 1 (x[3])\n"
              "      0  r0 = log|x[3]|\n");
}

TEST_F(ShowCase, NamesNumberFeaturesFromOne) {
    ShowNames names;
    names.classes = {{0, "setosa"}, {3, "virginica"}};
    // Keys count from 1, so 3 names x[2]. The name with spaces is bracketed to stay one operand in
    // a formula, while x.5 stands bare. Key 4 is left out, which makes x[3] print as x4.
    names.features = {{1, "sepal_length"}, {3, "petal width (cm)"}, {5, "x.5"}};
    EXPECT_EQ(text(&names),
              "solution: 2 agents, 5 features, trained for epochs 0 to 9\n"
              "(instructions marked - never reach register 0)\n"
              "\n"
              "agent 7 action 3 (virginica) size 4 effective 3 features 2 (sepal_length "
              "[petal width (cm)])\n"
              "      0  r0 = r0 + sepal_length\n"
              "  -   1  r2 = cos(x.5)\n"
              "      2  r0 = r0 * [petal width (cm)]\n"
              "      3  r0 = r0 - r1\n"
              "\n"
              "agent 8 action 0 (setosa) size 1 effective 1 features 1 (x4)\n"
              "      0  r0 = log|x4|\n");
    // No names of either kind: still numbered from 1.
    ShowNames none;
    EXPECT_NE(text(&none).find("features 2 (x1 x3)"), std::string::npos);
    // Through an input map, a program feature goes by its data column.
    sol._inputs._width = 6;
    // Entries are data columns from 0, and names are looked up by column plus 1. Feature 0 goes to
    // column 5 and prints as x6, having no name; feature 2 stays at column 2 and keeps name 3;
    // feature 3 goes to column 1 and prints as x2 rather than x4.
    sol._inputs._columns = {5, 0, 2, 1, 3};
    std::string mapped = text(&names);
    EXPECT_NE(mapped.find("features 2 (x6 [petal width (cm)])"), std::string::npos) << mapped;
    EXPECT_NE(mapped.find("r0 = log|x2|"), std::string::npos) << mapped;
}

// A name cannot turn, break or flood its line: hidden characters as <U+XXXX>, a long name cut
// and marked with its length (the tools' own marks); a feature so shown is in brackets.
TEST_F(ShowCase, NamesThatTurnOrFloodALine) {
    struct Case {
        std::string name;
        std::string shown;
        std::string feature;  // the agent's features as the text lists them
    };
    // Of 3000 characters 80 are kept, and the mark gives the full length. The case of exactly 80
    // below checks the boundary: it is shown whole and without brackets.
    const std::string cut = std::string(80, 'z') + "...(3000 characters)";
    const Case cases[] = {
        {"evil\u202Eesrever", "evil<U+202E>esrever", "[evil<U+202E>esrever]"},
        {"a\u2028b", "a<U+2028>b", "[a<U+2028>b]"},
        {"tab\there", "tab<U+0009>here", "[tab<U+0009>here]"},
        {"next\u0085line", "next<U+0085>line", "[next<U+0085>line]"},
        {"zero\u200Bwidth", "zero<U+200B>width", "[zero<U+200B>width]"},
        {"caf\u00E9 \u4E2D", "caf\u00E9 \u4E2D", "[caf\u00E9 \u4E2D]"},
        {std::string(80, 'y'), std::string(80, 'y'), std::string(80, 'y')},
        {std::string(3000, 'z'), cut, "[" + cut + "]"},
    };
    for (const Case& c : cases) {
        ShowNames names;
        // Class 3 is agent 7's action and feature 1 its x[0], so one listing shows the same name
        // in both places. Only the feature gets brackets.
        names.classes = {{3, c.name}};
        names.features = {{1, c.name}};
        std::string shown = text(&names);
        EXPECT_NE(shown.find("action 3 (" + c.shown + ") size"), std::string::npos) << shown;
        EXPECT_NE(shown.find("features 2 (" + c.feature + " x3)"), std::string::npos) << shown;
    }
}

TEST(FeatureNamesFile, ReadsNamesAndRefusesBadFiles) {
    std::map<int, std::string> names;
    // An empty string means success; otherwise the reason is returned. Features 2 and 3 may go
    // unnamed, a name may hold a space, and 4 is the highest number allowed.
    EXPECT_EQ(readFeatureNames(writeTemp("bidgp-features 1\n1\ta b\n4\tc\n"), 4, names), "");
    EXPECT_EQ(names, (std::map<int, std::string>{{1, "a b"}, {4, "c"}}));
    struct Case {
        std::string text;
        long numFeatures;
        // Only the end of the reason is compared, as what precedes it may depend on the temporary
        // file.
        std::string reasonEnd;
    };
    const Case cases[] = {
        {"bidgp-classes 1\n0\tbus\n", 4,
         "is not a feature names file (its first line is not \"bidgp-features 1\")"},
        {"bidgp-features 1\n", 4, " names no feature"},
        {"bidgp-features 1\n1 a\n", 4, " line 2: not FEATURE<TAB>NAME"},
        {"bidgp-features 1\nx\ta\n", 4, " line 2: feature 'x' is not an integer"},
        {"bidgp-features 1\n2\ta\n1\tb\n", 4, " line 3: features must ascend"},
        {"bidgp-features 1\n5\ta\n", 4, " names feature 5; the classifier has features 1 to 4"},
        {"bidgp-features 1\n0\ta\n", 4, " names feature 0; the classifier has features 1 to 4"},
    };
    for (const Case& c : cases) {
        std::string why = readFeatureNames(writeTemp(c.text), c.numFeatures, names);
        // Must stop the test here: with a shorter reason, such as the empty one of a success, the
        // unsigned subtraction below would wrap and substr would throw.
        ASSERT_GE(why.size(), c.reasonEnd.size()) << c.text;
        EXPECT_EQ(why.substr(why.size() - c.reasonEnd.size()), c.reasonEnd) << c.text;
    }
    std::map<int, std::string> classes;
    EXPECT_EQ(readClassesOf(writeTemp("bidgp-classes 1\n0\tbus\n2\tvan\n"), {0, 2}, classes), "");
    // Unlike features, classes may not be left unnamed: the classifier has 0 and 2, and a file
    // naming only 0 is refused.
    EXPECT_NE(readClassesOf(writeTemp("bidgp-classes 1\n0\tbus\n"), {0, 2}, classes)
                  .find(" names no class 2 of the classifier"),
              std::string::npos);
}

}  // namespace
