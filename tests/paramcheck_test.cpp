// The parameter-file check: every fault the trainer would stop on (late, or without naming
// the key) is found at once, named by its key or line.
#include <gtest/gtest.h>

#include <fstream>

#include "files/paramcheck.h"
#include "test_util.h"

namespace {

// A parameter file that trains, on data files of its own.
std::string goodFile(const std::string& train, const std::string& test) {
    return "long seed 1\nstring trainDataFile " + train +
           "\nlong trainNumPatterns 6\n"
           "string testDataFile " +
           test +
           "\nlong testNumPatterns 2\nlong numFeatures 2\n"
           "long numTests 3\nlong numAgents 5\nlong numEpochs 2\nlong outputMod 1\n"
           "long minIndSize 2\nlong maxIndSize 8\ndouble pBidDelete 0.5\ndouble pBidAdd 0.5\n"
           "double pBidMutate 0.5\ndouble pBidSwap 0.5\n";
}

// Changes the first occurrence only. If the text to replace is absent, the expectation names it
// and std::string::replace then throws, so a case cannot run on an unchanged file by mistake.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ParamCheck, NamesEveryFaultByKeyOrLine) {
    // Six training patterns with labels 0 and 1 leave numTests little room: at least 2, the number
    // of classes, and at most 3, half the patterns. The good file uses 3, so the last two cases
    // step just outside, to 4 and to 1.
    std::string train = writeTemp("0.1 0.2 0\n0.3 0.4 1\n0.5 0.6 0\n0.7 0.8 1\n0.9 1 0\n0 0 1\n");
    std::string test = writeTemp("0.1 0.2 0\n0.3 0.4 1\n");
    std::string good = goodFile(train, test);
    ParamCheck fine = checkParamFile(writeTemp(good));
    EXPECT_TRUE(fine.ok()) << (fine._problems.empty() ? "" : fine._problems[0]);
    ASSERT_EQ(fine._facts.size(), 2u);
    EXPECT_NE(fine._facts[0].find("6 patterns of 2 features, 2 classes"), std::string::npos);
    struct Case {
        std::string text;
        std::string problem;  // the first problem, whole or its start
    };
    // Every case edits the good file in one place and still names the same data files, so the
    // first problem reported comes from that edit. The paths of the temporary files are built into
    // the expected text.
    const Case cases[] = {
        {replaced(good, "long numAgents 5\n", ""), "missing key: long numAgents"},
        {replaced(good, "double pBidAdd 0.5", "long pBidAdd 0.5"),
         "line 14: long pBidAdd 0.5: '0.5' is not a whole number (is pBidAdd a double?)"},
        {replaced(good, "long seed 1", "# seed 1"),
         "line 1: '#' is not a type word (long, double or string)"},
        {replaced(good, "double pBidSwap 0.5", "double pBidSwap"),
         "line 16: double pBidSwap has no value"},
        {replaced(good, "long numEpochs 2", "double numEpochs 2"),
         "missing key: long numEpochs (line 9 gives it as double)"},
        {replaced(good, "double pBidMutate 0.5", "double pBidMutate 1.5"),
         "line 15: pBidMutate 1.5: must be between 0 and 1"},
        {replaced(good, "double pBidMutate 0.5", "double pBidMutate nan"),
         "line 15: pBidMutate nan: must be between 0 and 1"},
        {replaced(good, "long outputMod 1", "long outputMod 0"),
         "line 10: outputMod 0: must be at least 1"},
        {replaced(good, "long maxIndSize 8", "long maxIndSize 1"),
         "maxIndSize 1 is below minIndSize 2"},
        {replaced(good, "long numFeatures 2", "long numFeatures 3"),
         "trainDataFile " + train + ": line 1 has 3 values; expected 4"},
        {replaced(good, "long testNumPatterns 2", "long testNumPatterns 3"),
         "testDataFile " + test + ": it holds 2 patterns; testNumPatterns (line 5) asks for 3"},
        {replaced(good, train, "/nonexistent/train.txt"),
         "trainDataFile /nonexistent/train.txt (line 2): cannot open it"},
        {replaced(good, "long numTests 3", "long numTests 4"),
         "numTests 4: at most half of trainNumPatterns (6)"},
        {replaced(good, "long numTests 3", "long numTests 1"),
         "numTests 1: below the 2 classes of the training file"},
    };
    for (const Case& c : cases) {
        ParamCheck check = checkParamFile(writeTemp(c.text));
        // Stops the test if the faulty file passes, before the first problem is read from the
        // list.
        ASSERT_FALSE(check.ok()) << c.problem;
        // Compares only as much as the case spells out, so a message may go on after the expected
        // start.
        EXPECT_EQ(check._problems[0].substr(0, c.problem.size()), c.problem);
    }
    // A key given twice trains (the first value counts), with a warning.
    ParamCheck twice = checkParamFile(writeTemp(good + "long numAgents 9\n"));
    EXPECT_TRUE(twice.ok());
    ASSERT_EQ(twice._warnings.size(), 1u);
    EXPECT_EQ(twice._warnings[0],
              "line 17: long numAgents again; the trainer keeps line 8's value");
    EXPECT_EQ(checkParamFile("/nonexistent/params.txt")._problems,
              std::vector<std::string>{"cannot open it"});
}

}  // namespace
