#include "evolution/train.h"

#include <sys/resource.h>

#include <iomanip>
#include <ostream>

#include "base/misc.h"
#include "evolution/solution.h"
#include "evolution/stats.h"

namespace {

// Values one blank apart, with an extra blank before positions 4, 8, 12, ...
void writeVector(std::ostream& os, const std::vector<double>& v) {
    for (size_t i = 0; i < v.size(); i++) {
        if (i > 0 && i % 4 == 0)
            os << " ";
        os << " " << v[i];
    }
}

// Every point auctioned afresh, then the outcome table rebuilt from the new outcomes.
void auctionAndCollect(ActionState& st, DataSet& trainData) {
    auctionAll(st.pop, trainData, st.PP, st.auctionBids);
    st.outcomes.clear();
    st.labels.clear();
    collectOutcomes(st.pop, st.PP, st.outcomes, st.labels);
}

void runEpoch(RunState& run, ActionState& st, Args& args, DataSet& trainData, std::ostream& os) {
    long maxId = trainData.size() - 1;
    genPop(run, st.pop, args, st.epoch, trainData._categories, st.action);
    genPoints(run, maxId, st.PP, trainData);
    auctionAndCollect(st, trainData);
    st.distincts.clear();
    collectDistincts(st.PP, st.pop, st.distincts);
    normalizeOutcomes(st.outcomes, st.labels, st.category);
    selectPop(run, st.pop, st.outcomes, st.lDom);
    selectPoints(run, st.PP, st.distincts, st.pCount, st.pDom);
    long outputMod = args.getLong("outputMod");
    // The report test divides by it.
    if (outputMod == 0)
        die(__FILE__, "train", __LINE__, "outputMod must not be zero");
    long numEpochs = args.getLong("numEpochs");
    if (st.epoch % outputMod == 0 || st.epoch == numEpochs)
        epochReport(st, trainData, st.epoch == numEpochs, os);
}

void trainAction(RunState& run, int action, Args& args, DataSet& trainData, Pop& solution,
                 std::ostream& os) {
    ActionState st;
    st.action = action;
    st.category = trainData.getCategory(action);
    os << "PROGR START TRAINING FOR ACTION " << st.category << std::endl;
    for (int c : trainData._categories)
        st.pCount.emplace(c, 0);
    long maxId = trainData.size() - 1;
    initPoints(run, args.getLong("numTests"), maxId, st.PP, st.pCount, trainData);
    initPop(run, args.getLong("numAgents"), args, st.pop, trainData._categories, action, st.PP,
            trainData);
    for (st.epoch = 0; st.epoch <= args.getLong("numEpochs"); st.epoch++) {
        if (run.stopAsked && run.stopAsked())
            die(__FILE__, "train", __LINE__, "interrupted");
        runEpoch(run, st, args, trainData, os);
    }

    auctionAndCollect(st, trainData);
    normalizeOutcomes(st.outcomes, st.labels, st.category);
    reduce(st.pop, st.outcomes);

    os << std::setprecision(2);
    while (st.pop.size() > 0) {
        Agent* a = st.pop.removeLast();
        os << "PROGR REDUCE";
        writeVector(os, st.outcomes[a->id()]);
        os << (a->active() ? " SAVE " : " DROP ") << *a << std::endl;
        if (a->active())
            solution.pushBack(a);
        else
            delete a;
    }
    os << std::setprecision(3);
}

}  // namespace

RunState startRun(Args& args, std::ostream& os) {
    os << std::fixed << std::setprecision(3);
    return RunState(args.getLong("seed"));
}

void train(Args& args, std::ostream& os) {
    RunState run = startRun(args, os);
    // Each argument is read in the order the data set's constructor lists them.
    std::string trainFile = args.getString("trainDataFile");
    long dim = args.getLong("numFeatures");
    long trainNum = args.getLong("trainNumPatterns");
    DataSet trainData(trainFile, dim, trainNum, &os);
    std::string testFile = args.getString("testDataFile");
    dim = args.getLong("numFeatures");
    long testNum = args.getLong("testNumPatterns");
    DataSet testData(testFile, dim, testNum, &os);
    Solution solution;
    trainOn(args, run, trainData, testData, solution, os, true);
}

void trainOn(Args& args, RunState& run, DataSet& trainData, DataSet& testData, Solution& solution,
             std::ostream& os, bool writeSolutionFile) {
    double sys1, usr1, sys2, usr2;
    if (!getusage(sys1, usr1, os))
        die(__FILE__, "train", __LINE__, "cannot get rusage");
    for (int action = 0; action < trainData.numCategories(); action++)
        trainAction(run, action, args, trainData, solution._agents, os);
    solution._numFeatures = trainData.dim();
    solution._numEpochs = args.getLong("numEpochs");
    solution._categories = trainData._categories;
    if (!getusage(sys2, usr2, os))
        die(__FILE__, "train", __LINE__, "cannot get rusage");
    // The classifier is saved before the reports, so a fault of the test phase keeps it.
    if (writeSolutionFile && args.hasString("solutionFile"))
        writeSolution(args.getString("solutionFile"), solution._agents, solution._numFeatures,
                      solution._numEpochs, solution._categories);
    os << "RUSAGE SYS1 = " << sys1 << " USR1 = " << usr1 << " SUM1 = " << sys1 + usr1
       << " SYS2 = " << sys2 << " USR2 " << usr2 << " SUM2 = " << sys2 + usr2
       << " TRAINTIME = " << (sys2 + usr2) - (sys1 + usr1) << std::endl;
    test(solution._agents, trainData, testData, args, os);
}

ActionState::~ActionState() {
    for (Agent* a : pop)
        delete a;
    deletePoints(PP);
}

void epochReport(ActionState& st, DataSet& trainData, bool last, std::ostream& os) {
    auctionAndCollect(st, trainData);
    st.distincts.clear();
    collectDistincts(st.PP, st.pop, st.distincts);
    double sumOut = 0.0;
    for (const auto& e : st.outcomes)
        for (double x : e.second)
            sumOut += x;
    long sumDist = st.distincts.sum();
    os << "STATS E" << st.epoch << " " << st.epoch << " ACTION " << st.action << " " << st.category
       << " LDOM " << st.lDom << " PDOM " << st.pDom << " SUMOUT " << sumOut << " SUMDIST "
       << sumDist << " POINT";
    for (const auto& e : st.pCount)
        os << " " << e.first;
    os << " COUNT";
    for (const auto& e : st.pCount)
        os << " " << e.second;
    os << std::endl;
    if (!last)
        return;
    os << std::setprecision(2);
    for (int i = 0; i < st.pop.size(); i++) {
        Agent* a = st.pop[i];
        os << "VECTS OUTCOMES " << st.epoch << " " << *a;
        writeVector(os, st.outcomes[a->id()]);
        os << std::endl;
    }
    os << std::setprecision(3);
    size_t n = static_cast<size_t>(st.pop.size());
    for (const Point* p : st.PP) {
        os << "VECTS DISTINCTS " << st.epoch << " " << p->id() << " " << p->category();
        std::vector<int> v = st.distincts.values(p->id());
        // Digits are written as characters: one stream insertion per line, not per entry.
        std::string digits;
        digits.reserve(n * (n + n / 4 + 1));
        for (size_t i = 0; i < n; i++) {
            digits += ' ';
            for (size_t j = 0; j < n; j++) {
                if (j > 0 && j % 4 == 0)
                    digits += ' ';
                digits += static_cast<char>('0' + v[i * n + j]);
            }
        }
        os << digits << std::endl;
    }
}

void test(Pop& pop, DataSet& trainData, DataSet& testData, Args& args, std::ostream& os) {
    Stats trainStats(&trainData);
    Stats testStats(&testData);
    long e = args.getLong("numEpochs");
    trainStats.update(pop, e);
    testStats.update(pop, e);
    trainStats.print(os, "main", true);
    testStats.print(os, "main", false);
}

bool getusage(double& sys, double& usr, std::ostream& os) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) {
        os << "RUSAGE ERROR";
        return false;
    }
    sys = ru.ru_stime.tv_sec + 0.000001 * ru.ru_stime.tv_usec;
    usr = ru.ru_utime.tv_sec + 0.000001 * ru.ru_utime.tv_usec;
    return true;
}
