/*
 * Trains a classifier class by class, then measures it on the training and test data. trainOn runs
 * trainAction for each class; there an ActionState carries the population, points and outcomes
 * from one runEpoch to the next, and the agents still active after reduce move to the solution.
 * Those agents no longer change, so PartsAhead can work out their share of the statistics while
 * later classes train. Its finish must come before test, which reads the parts. Long reports are
 * formatted in parallel by writeLines but written in order.
 */
#include "evolution/train.h"

#include <sys/resource.h>

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "base/misc.h"
#include "engine/eval.h"
#include "engine/parallel.h"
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

// What a number costs to write, in characters' worth of work (the unit of Loop::kFormatting).
constexpr double kNumberWork = 40;

// A thread's stream for the lines it makes, formatted as the output stream is.
struct LineScratch {
    std::ostringstream os;
    bool ready = false;
};

// Most work (about the characters) of the lines held at once by writeLines.
constexpr double kMaxLinesWork = 1 << 23;

// Writes n lines, line i made by format(i, stream) without its end: each is a pure function of
// the run's state, so they are made apart on the pool, a batch at a time, and written in order,
// each batch then flushed. The bytes are those of writing them one by one. `work` is the
// lines' whole work in Loop::kFormatting's units, which also bounds a batch's memory.
template <class Format>
void writeLines(std::ostream& os, long n, double work, Format format) {
    if (n <= 0)
        return;
    // The callers' fixed amount per line keeps perLine above zero, which the next line divides by.
    // With 1,000 lines of 400 numbers, perLine is 40 * 400 + 30 = 16,030, so the first batch takes
    // 8,388,608 / 16,030 = 523 lines and the second the other 477. A line that costs more than the
    // whole limit still gets a batch of its own.
    double perLine = work / n;
    long batch = std::max(1L, std::min(n, static_cast<long>(kMaxLinesWork / perLine)));
    std::vector<std::string> lines(static_cast<size_t>(batch));
    for (long first = 0; first < n; first += batch) {
        long count = std::min(batch, n - first);
        parallelFor<LineScratch>(count, evalThreads(Loop::kFormatting, perLine * count),
                                 [&](long i, LineScratch& s) {
                                     if (!s.ready) {
                                         // Takes over the flags and precision of `os`, so a caller
                                         // sets the precision before calling writeLines.
                                         s.os.copyfmt(os);
                                         s.ready = true;
                                     }
                                     // Drops the text of the line this stream made before; the
                                     // copied format stays.
                                     s.os.str(std::string());
                                     format(first + i, s.os);
                                     // Each i has its own slot, so the threads need no lock here.
                                     lines[i] = s.os.str();
                                 });
        for (long i = 0; i < count; i++)
            os << lines[i] << '\n';
        os.flush();
    }
}

// Threads lent, while later classes train, to the statistics of the classes already trained:
// an epoch's loops seldom keep more than a few threads busy.
int partsThreads(int threads, int classes) {
    if (classes < 2 || threads < 2 || referenceMode())
        return 0;
    // The last class is never queued, so at most classes - 1 threads have work. With 16 threads
    // and 10 classes this lends min(9, 4) = 4; with 2 threads and 3 classes the quarter rounds to
    // 0 and is raised to 1.
    return std::min(classes - 1, std::max(1, threads / 4));
}

// Runs a new auction of the present population on the present points. Outcomes and labels are
// emptied first, so nothing from an earlier auction mixes in; the outcomes stay raw until a caller
// normalizes them.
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
    // Outcomes and distincts both come from the one auction above, taken before either selection:
    // selectPop works on the normalized outcomes, selectPoints on the distincts.
    normalizeOutcomes(st.outcomes, st.labels, st.category);
    selectPop(run, st.pop, st.outcomes, st.lDom);
    selectPoints(run, st.PP, st.distincts, st.pCount, st.pDom);
    long outputMod = args.getLong("outputMod");
    // The report test divides by it.
    if (outputMod == 0)
        die(__FILE__, "train", __LINE__, "outputMod must not be zero");
    long numEpochs = args.getLong("numEpochs");
    // Epoch 0 passes the first test, and the last epoch is reported even when it is no multiple:
    // with outputMod 10 and numEpochs 25, reports come at 0, 10, 20 and 25.
    if (st.epoch % outputMod == 0 || st.epoch == numEpochs)
        epochReport(st, trainData, st.epoch == numEpochs, os);
}

void trainAction(RunState& run, int action, Args& args, DataSet& trainData, Pop& solution,
                 std::ostream& os) {
    ActionState st;
    st.action = action;
    st.category = trainData.getCategory(action);
    os << "PROGR START TRAINING FOR ACTION " << st.category << std::endl;
    // Every category gets an entry, so the report lists a category even while its count is 0.
    for (int c : trainData._categories)
        st.pCount.emplace(c, 0);
    long maxId = trainData.size() - 1;
    initPoints(run, args.getLong("numTests"), maxId, st.PP, st.pCount, trainData);
    initPop(run, args.getLong("numAgents"), args, st.pop, trainData._categories, action, st.PP,
            trainData);
    // Both ends are included: numEpochs 100 runs 101 epochs, 0 to 100.
    for (st.epoch = 0; st.epoch <= args.getLong("numEpochs"); st.epoch++) {
        if (run.stopAsked && run.stopAsked())
            die(__FILE__, "train", __LINE__, "interrupted");
        runEpoch(run, st, args, trainData, os);
    }

    // Normalizing needs raw outcomes, so they are collected anew before reduce uses them. After
    // reduce, active() tells the agents to keep from those to drop.
    auctionAndCollect(st, trainData);
    normalizeOutcomes(st.outcomes, st.labels, st.category);
    reduce(st.pop, st.outcomes);

    os << std::setprecision(2);
    // The agents leave the population from its end.
    int n = st.pop.size();
    std::vector<const std::vector<double>*> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        out[i] = &st.outcomes[st.pop[n - 1 - i]->id()];
    double work = n * (kNumberWork * static_cast<double>(st.PP.size()) + 30);
    writeLines(os, n, work, [&](long i, std::ostream& line) {
        const Agent& a = *st.pop[n - 1 - static_cast<int>(i)];
        line << "PROGR REDUCE";
        writeVector(line, *out[i]);
        line << (a.active() ? " SAVE " : " DROP ") << a;
    });
    // The lines must be written before this loop, as they read the agents. Each agent leaves the
    // population before it is handed on or deleted, so the destructor of ActionState cannot free
    // it a second time.
    while (st.pop.size() > 0) {
        Agent* a = st.pop.removeLast();
        if (a->active())
            solution.pushBack(a);
        else
            delete a;
    }
    // Back to the precision startRun set, which the next action's reports rely on.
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
    const int K = trainData.numCategories();
    // One object passed as both training and test data is listed once, so its parts are worked out
    // once and test finds them for both passes.
    std::vector<const DataSet*> sets{&trainData};
    if (&testData != &trainData)
        sets.push_back(&testData);
    const int aheadThreads = partsThreads(numThreads(), K);
    PartsAhead ahead(sets, aheadThreads);
    {
        // The threads are lent only for this block, so they are back before the statistics passes
        // of test.
        LentThreads lend(aheadThreads);
        for (int action = 0; action < K; action++) {
            // Agents from this position on are the ones the coming action appends; earlier ones
            // belong to classes already queued.
            int before = solution._agents.size();
            trainAction(run, action, args, trainData, solution._agents, os);
            // No training follows the last class to work alongside, so its agents are left to the
            // passes in test.
            if (action + 1 < K) {
                std::vector<Agent*> trained;
                for (int i = before; i < solution._agents.size(); i++)
                    trained.push_back(solution._agents[i]);
                ahead.add(trained, action);
            }
        }
    }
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
    // Called after the second CPU reading, so time spent waiting for parts does not count in
    // TRAINTIME.
    ahead.finish(minParallelWorkSet());
    test(solution._agents, trainData, testData, args, os, &ahead);
}

// The points are freed here in every case; agents are left only if the action did not reach the
// end of its removal loop.
ActionState::~ActionState() {
    for (Agent* a : pop)
        delete a;
    deletePoints(PP);
}

// Runs its own auction after the epoch's selections, so SUMOUT adds raw outcomes of the selected
// population, while LDOM and PDOM are those the selections stored. It leaves outcomes, labels and
// distincts overwritten.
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
    int n = st.pop.size();
    std::vector<const std::vector<double>*> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        out[i] = &st.outcomes[st.pop[i]->id()];
    double work = n * (kNumberWork * static_cast<double>(st.PP.size()) + 30);
    writeLines(os, n, work, [&](long i, std::ostream& line) {
        line << "VECTS OUTCOMES " << st.epoch << " " << *st.pop[static_cast<int>(i)];
        writeVector(line, *out[i]);
    });
    os << std::setprecision(3);
    std::vector<const Point*> points(st.PP.begin(), st.PP.end());
    work = static_cast<double>(points.size()) * (static_cast<double>(n) * n + 60);
    writeLines(os, static_cast<long>(points.size()), work, [&](long k, std::ostream& line) {
        const Point* p = points[k];
        line << "VECTS DISTINCTS " << st.epoch << " " << p->id() << " " << p->category();
        size_t index = st.distincts.indexOf(p->id());
        // Digits are written as characters: one stream insertion per line, not per entry.
        std::string digits;
        // A row takes one blank, n digits and at most n / 4 extra blanks. For n = 10 that is 1 +
        // 10 + 2 = 13 characters, 130 for the whole matrix.
        digits.reserve(static_cast<size_t>(n) * (n + n / 4 + 1));
        for (int i = 0; i < n; i++) {
            digits += ' ';
            for (int j = 0; j < n; j++) {
                if (j > 0 && j % 4 == 0)
                    digits += ' ';
                // Gives one character per entry, which holds only for values 0 to 9.
                digits += static_cast<char>('0' + st.distincts.value(index, i, j));
            }
        }
        line << digits;
    });
}

void test(Pop& pop, DataSet& trainData, DataSet& testData, Args& args, std::ostream& os,
          const PartsAhead* ahead) {
    Stats trainStats(&trainData);
    Stats testStats(&testData);
    long e = args.getLong("numEpochs");
    using Parts = std::vector<const ClassPart*>;
    // Both passes run before anything is printed, so a fatal error in either comes before the
    // first report line.
    trainStats.update(pop, e, nullptr, ahead ? ahead->parts(&trainData) : Parts{});
    testStats.update(pop, e, nullptr, ahead ? ahead->parts(&testData) : Parts{});
    trainStats.print(os, "main", true);
    testStats.print(os, "main", false);
}

// RUSAGE_SELF sums the CPU time of all threads of the process, so four busy threads add about 4
// seconds per second elapsed. On failure `sys` and `usr` stay unset, and the caller must not use
// them.
bool getusage(double& sys, double& usr, std::ostream& os) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) {
        os << "RUSAGE ERROR";
        return false;
    }
    // Seconds plus microseconds: 2 s and 500,000 us give 2.5.
    sys = ru.ru_stime.tv_sec + 0.000001 * ru.ru_stime.tv_usec;
    usr = ru.ru_utime.tv_sec + 0.000001 * ru.ru_utime.tv_usec;
    return true;
}
