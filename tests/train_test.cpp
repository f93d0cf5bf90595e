// Training from memory (the Python package's way in): data sets from arrays, the run on loaded
// data sets, repeated runs in one process, fatal errors that unwind mid-training.
#include <fstream>
#include <sstream>

#include "files/args.h"
#include "files/dataset.h"
#include "base/misc.h"
#include "engine/rng.h"
#include "evolution/solution.h"
#include "test_util.h"
#include "evolution/train.h"

namespace {

const std::string kIris = std::string(FIXTURE_DIR) + "/../examples/iris/train.txt";

std::string readAll(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fatal checks throw for the length of a test.
struct Throwing {
    Throwing() { setFatalThrows(true); }
    ~Throwing() { setFatalThrows(false); }
};

// The iris training file as arrays, row-major.
void irisArrays(std::vector<double>& features, std::vector<int>& labels) {
    std::ifstream in(kIris);
    for (long p = 0; p < 99; p++) {
        for (int k = 0; k < 4; k++) {
            double x;
            in >> x;
            features.push_back(x);
        }
        int c;
        in >> c;
        labels.push_back(c);
    }
}

Args runArgs(long numAgents, long numTests, long numEpochs) {
    Args args;
    args._longArgs = {{"seed", 7},          {"numFeatures", 4},       {"numTests", numTests},
                      {"numAgents", numAgents}, {"numEpochs", numEpochs}, {"outputMod", 10},
                      {"minIndSize", 4},    {"maxIndSize", 16},       {"trainNumPatterns", 99},
                      {"testNumPatterns", 99}};
    args._doubleArgs = {
        {"pBidDelete", 0.5}, {"pBidAdd", 0.5}, {"pBidMutate", 0.5}, {"pBidSwap", 0.5}};
    args._stringArgs = {{"trainDataFile", kIris}, {"testDataFile", kIris}};
    return args;
}

TEST(TrainFromMemory, ArrayDataSetEqualsTheFilesOne) {
    std::vector<double> features;
    std::vector<int> labels;
    irisArrays(features, labels);
    std::ostringstream fromFile, fromArrays;
    DataSet file(kIris, 4, 99, &fromFile);
    DataSet arrays(kIris, features.data(), labels.data(), 99, 4, &fromArrays);
    EXPECT_EQ(fromArrays.str(), fromFile.str());
    EXPECT_EQ(arrays._categories, file._categories);
    EXPECT_EQ(arrays._categoryCount, file._categoryCount);
    EXPECT_EQ(arrays._categoryMap, file._categoryMap);
    ASSERT_EQ(arrays.size(), file.size());
    for (long p = 0; p < file.size(); p++) {
        EXPECT_EQ(arrays.category(p), file.category(p));
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(arrays.feature(p)[k], file.feature(p)[k]);
    }
    std::ostringstream empty;
    DataSet none("none", features.data(), labels.data(), 0, 4, &empty);
    EXPECT_EQ(none.numCategories(), 0);
    EXPECT_EQ(empty.str(), "\n");
}

TEST(TrainFromMemory, RunsOnArraysBuildWhatARunOnFilesBuildsEveryTime) {
    Args args = runArgs(20, 20, 30);
    std::string fromFiles = writeTemp("");
    args._stringArgs["solutionFile"] = fromFiles;
    std::ostringstream log;
    train(args, log);
    std::vector<double> features;
    std::vector<int> labels;
    irisArrays(features, labels);
    // Several runs in one process, each as a fresh process would run it.
    for (int run = 0; run < 2; run++) {
        std::ostringstream os;
        startRun(args, os);
        DataSet data("memory", features.data(), labels.data(), 99, 4, &os);
        Solution sol;
        trainOn(args, data, data, sol, os);
        std::string fromMemory = writeTemp("");
        writeSolution(fromMemory, sol._agents, sol._numFeatures, sol._numEpochs, sol._categories);
        EXPECT_EQ(readAll(fromMemory), readAll(fromFiles)) << "run " << run;
    }
}

TEST(TrainFromMemory, StartRunRestartsBothSequencesAndTheIds) {
    Args args = runArgs(20, 20, 30);
    std::ostringstream os;
    startRun(args, os);
    double u = rngUniform();
    int r = rngInt();
    Agent::_count = 99;
    startRun(args, os);
    EXPECT_EQ(rngUniform(), u);
    EXPECT_EQ(rngInt(), r);
    EXPECT_EQ(Agent::_count, 0u);
}

// A zero report interval stops the run at the end of the first epoch, with both populations
// doubled. Under LeakSanitizer (the hardening build) anything left over fails.
TEST(TrainFromMemory, FatalErrorMidTrainingUnwindsWithoutLeaks) {
    Throwing throwing;
    std::vector<double> features;
    std::vector<int> labels;
    irisArrays(features, labels);
    Args args = runArgs(20, 20, 5);
    args._longArgs["outputMod"] = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        std::ostringstream os;
        startRun(args, os);
        DataSet data("memory", features.data(), labels.data(), 99, 4, &os);
        Solution sol;
        try {
            trainOn(args, data, data, sol, os);
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.msg, "outputMod must not be zero");
        }
    }
}

}  // namespace
