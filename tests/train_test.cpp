// Training from memory (the Python package's way in): data sets from arrays, the run on loaded
// data sets, repeated runs in one process, runs in threads of one process at once, fatal errors
// that unwind mid-training.
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/misc.h"
#include "engine/parallel.h"
#include "evolution/solution.h"
#include "evolution/train.h"
#include "files/args.h"
#include "files/dataset.h"
#include "test_util.h"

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
    args._longArgs = {{"seed", 7},
                      {"numFeatures", 4},
                      {"numTests", numTests},
                      {"numAgents", numAgents},
                      {"numEpochs", numEpochs},
                      {"outputMod", 10},
                      {"minIndSize", 4},
                      {"maxIndSize", 16},
                      {"trainNumPatterns", 99},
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
        RunState state = startRun(args, os);
        DataSet data("memory", features.data(), labels.data(), 99, 4, &os);
        Solution sol;
        trainOn(args, state, data, data, sol, os);
        std::string fromMemory = writeTemp("");
        writeSolution(fromMemory, sol._agents, sol._numFeatures, sol._numEpochs, sol._categories);
        EXPECT_EQ(readAll(fromMemory), readAll(fromFiles)) << "run " << run;
    }
}

TEST(TrainFromMemory, StartRunRestartsBothSequencesAndTheIds) {
    Args args = runArgs(20, 20, 30);
    std::ostringstream os;
    RunState first = startRun(args, os);
    double u = first.rng.uniform();
    int r = first.rng.next();
    first.nextId = 99;
    RunState second = startRun(args, os);
    EXPECT_EQ(second.rng.uniform(), u);
    EXPECT_EQ(second.rng.next(), r);
    EXPECT_EQ(second.nextId, 0u);
}

// One whole run on files, as the command runs it: its log with the timing line's figures
// masked, and its solution file.
struct RunOutput {
    std::string log, solution;
};

RunOutput runAlone(Args args, int threads) {
    setNumThreads(threads);
    RunOutput out;
    args._stringArgs["solutionFile"] = writeTemp("");
    std::ostringstream log;
    train(args, log);
    static const std::regex figures("-?[0-9]+\\.[0-9]+");
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);)
        out.log +=
            (line.rfind("RUSAGE", 0) == 0 ? std::regex_replace(line, figures, "#") : line) + "\n";
    out.solution = readAll(args.getString("solutionFile"));
    setNumThreads(0);
    return out;
}

// Runs in threads of one process at once, at sizes past one 64-agent word and one 256-pattern
// block (80 agents and 300 points per population, 379 patterns): each prints and saves what it
// does alone, whatever thread count each asks for.
TEST(TrainFromMemory, RunsInThreadsAtOnceEachAsAlone) {
    const std::string dir = std::string(FIXTURE_DIR) + "/../examples/breastcancer/";
    struct Case {
        long seed;
        int threads;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 1}, {6, 3}};
    auto argsOf = [&](long seed) {
        Args args;
        args._longArgs = {{"seed", seed},          {"numFeatures", 30}, {"numTests", 150},
                          {"numAgents", 40},       {"numEpochs", 6},    {"outputMod", 3},
                          {"minIndSize", 4},       {"maxIndSize", 16},  {"trainNumPatterns", 379},
                          {"testNumPatterns", 190}};
        args._doubleArgs = {
            {"pBidDelete", 0.5}, {"pBidAdd", 0.5}, {"pBidMutate", 0.5}, {"pBidSwap", 0.5}};
        args._stringArgs = {{"trainDataFile", dir + "train.txt"},
                            {"testDataFile", dir + "test.txt"}};
        return args;
    };
    std::vector<RunOutput> alone, together(sizeof cases / sizeof cases[0]);
    for (const Case& c : cases)
        alone.push_back(runAlone(argsOf(c.seed), 1));
    // Two rounds, so that the runs overlap in more than one order.
    for (int round = 0; round < 2; round++) {
        std::vector<std::thread> threads;
        for (size_t k = 0; k < together.size(); k++)
            threads.emplace_back(
                [&, k] { together[k] = runAlone(argsOf(cases[k].seed), cases[k].threads); });
        for (std::thread& t : threads)
            t.join();
        for (size_t k = 0; k < together.size(); k++) {
            EXPECT_EQ(together[k].log, alone[k].log) << "seed " << cases[k].seed;
            EXPECT_EQ(together[k].solution, alone[k].solution) << "seed " << cases[k].seed;
        }
    }
    // Different seeds make different runs: the comparison would see a run's output swapped.
    EXPECT_NE(alone[0].solution, alone[1].solution);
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
        RunState run = startRun(args, os);
        DataSet data("memory", features.data(), labels.data(), 99, 4, &os);
        Solution sol;
        try {
            trainOn(args, run, data, data, sol, os);
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.msg, "outputMod must not be zero");
        }
    }
}

// A run lends threads to the classes' parts worked out ahead while it trains (for iris's 3
// classes on 8 threads, 2) and gives them back however it ends: the loops after it have all 8.
TEST(TrainFromMemory, ARunGivesBackTheThreadsItLends) {
    setNumThreads(8);
    {
        LentThreads lend(2);
        EXPECT_EQ(numThreads(), 6);
        {
            LentThreads more(10);
            EXPECT_EQ(numThreads(), 1);
        }
        EXPECT_EQ(numThreads(), 6);
    }
    EXPECT_EQ(numThreads(), 8);
    std::vector<double> features;
    std::vector<int> labels;
    irisArrays(features, labels);
    for (long outputMod : {10L, 0L}) {  // a whole run, and one stopped by a fatal error
        Throwing throwing;
        Args args = runArgs(20, 20, 5);
        args._longArgs["outputMod"] = outputMod;
        std::ostringstream os;
        RunState run = startRun(args, os);
        DataSet data("memory", features.data(), labels.data(), 99, 4, &os);
        Solution sol;
        try {
            trainOn(args, run, data, data, sol, os);
        } catch (const FatalError&) {
            EXPECT_EQ(outputMod, 0);
        }
        EXPECT_EQ(numThreads(), 8) << "outputMod " << outputMod;
    }
    setNumThreads(0);
}

}  // namespace
