// The statistics pass given classes' parts worked out ahead, against the pass over every bid.
#include <atomic>
#include <memory>
#include <sstream>

#include "base/misc.h"
#include "engine/eval.h"
#include "engine/parallel.h"
#include "evolution/solution.h"
#include "evolution/stats.h"
#include "test_util.h"

namespace {

// r0 = r0 + x[k]: the bid is the logistic of feature k.
instruction readsFeature(unsigned k) {
    return instruction(1UL | (static_cast<unsigned long>(k) << kSrcShift));
}

struct Report {
    std::string text;
    std::vector<Stats::Win> wins;
    std::vector<double> lastBids;
};

Report reportOf(DataSet& data, Solution& s, const std::vector<const ClassPart*>& parts) {
    Stats stats(&data);
    stats.update(s._agents, 7, nullptr, parts);
    Report r;
    std::ostringstream os;
    stats.print(os, "main", true);
    r.text = os.str();
    r.wins = stats._wins;
    for (Agent* a : s._agents)
        r.lastBids.push_back(a->_dummy);
    return r;
}

void expectSame(const Report& want, const Report& got, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(want.text, got.text);
    ASSERT_EQ(want.wins.size(), got.wins.size());
    long differ = 0;
    for (size_t p = 0; p < want.wins.size(); p++)
        differ += want.wins[p].id != got.wins[p].id || want.wins[p].bid != got.wins[p].bid;
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(want.lastBids, got.lastBids);
}

// 162 agents of 3 classes over 5,000 patterns (beyond a word of agents, a block and a chunk of
// patterns). Half the agents read one feature each, so that many bid exactly alike; the
// features of most patterns lie within a few tolerances of each other, or are large enough that
// the bids saturate, so that near-ties chain across classes; the other agents run random
// programs.
struct Fixture {
    static constexpr int K = 3;
    Solution s;
    std::unique_ptr<DataSet> data;
    std::vector<Agent*> byClass[K];
    Fixture() {
        const long A = 162, P = 5000, dim = 12;
        unsigned long state = 99;
        auto next = [&]() {
            state = state * 6364136223846793005UL + 1442695040888963407UL;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        s._numFeatures = dim;
        s._numEpochs = 7;
        s._categories = {0, 1, 2};
        for (long a = 0; a < A; a++) {
            std::vector<instruction> prog;
            if (a % 2 == 0)
                prog.push_back(readsFeature(static_cast<unsigned>(next() * dim)));
            else
                for (int i = 0; i < 6; i++)
                    prog.push_back(instruction(static_cast<unsigned long>(next() * 8192)));
            // Classes one after another, as a run keeps them.
            s._agents.pushBack(new Agent(100 + a, static_cast<int>(a * K / A),
                                         static_cast<int>(1 + a % 5), static_cast<int>(dim), prog));
        }
        std::ostringstream text;
        text.precision(17);
        for (long p = 0; p < P; p++) {
            double kind = next(), base = next() * 4 - 2;
            for (long k = 0; k < dim; k++) {
                double x = kind < 0.4   ? base + (next() - 0.5) * 8e-5
                           : kind < 0.6 ? 40 + next() * 2
                                        : next() * 4 - 2;
                text << x << " ";
            }
            text << p % K << "\n";
        }
        data.reset(new DataSet(writeTemp(text.str()), dim, P));
        for (Agent* a : s._agents)
            byClass[a->action()].push_back(a);
    }
};

}  // namespace

// Width 0 leaves every pattern to be bid on again, 2e-5 some, the default nearly none.
TEST(StatsParts, SettleEveryPatternAsTheWholeTable) {
    setFatalThrows(true);
    Fixture f;
    const int K = Fixture::K;
    DataSet& data = *f.data;
    Solution& s = f.s;
    auto& byClass = f.byClass;
    setNumThreads(1);
    const Report want = reportOf(data, s, {});
    for (double width : {0.0, 2e-5, kPartWidth}) {
        std::vector<ClassPart> parts(K);
        std::atomic<long> budget{1L << 30};
        for (int g = 0; g < K; g++)
            ASSERT_TRUE(classPart(data, byClass[g], g, width, parts[g], nullptr, &budget));
        // Every set of classes ahead, all three too (no agent left to bid in the pass).
        for (int ahead = 1; ahead < 1 << K; ahead++) {
            std::vector<const ClassPart*> given;
            for (int g = 0; g < K; g++)
                if (ahead >> g & 1)
                    given.push_back(&parts[g]);
            for (int threads : {1, 4}) {
                setNumThreads(threads);
                expectSame(want, reportOf(data, s, given),
                           "width " + std::to_string(width) + ", classes ahead " +
                               std::to_string(ahead) + " (bits), " + std::to_string(threads) +
                               " threads");
            }
        }
    }
    setNumThreads(0);
}

TEST(StatsParts, GiveUpAndGiveBackTheirBytes) {
    setFatalThrows(true);
    std::ostringstream text;
    for (long p = 0; p < 3000; p++)
        text << p % 7 << " " << p % 2 << "\n";
    DataSet data(writeTemp(text.str()), 1, 3000);
    std::vector<Agent*> agents;
    for (long a = 0; a < 70; a++)
        agents.push_back(new Agent(a, 0, 1, 1, {readsFeature(0)}));
    ClassPart part;
    std::atomic<long> budget{10000};
    EXPECT_FALSE(classPart(data, agents, 0, kPartWidth, part, nullptr, &budget));
    EXPECT_EQ(budget.load(), 10000);
    EXPECT_TRUE(part.top.empty());
    std::atomic<bool> cancel{true};
    budget = 1L << 30;
    EXPECT_FALSE(classPart(data, agents, 0, kPartWidth, part, &cancel, &budget));
    EXPECT_EQ(budget.load(), 1L << 30);
    // Every agent bids alike: all of them tie at the top of every pattern.
    EXPECT_TRUE(classPart(data, agents, 0, kPartWidth, part, nullptr, &budget));
    EXPECT_EQ(part.tied.size(), 70u * 3000);
    EXPECT_TRUE(part.near.empty());
    for (Agent* a : agents)
        delete a;
}

// Worked out on threads of their own: stopped at once, whatever was finished stands for its
// classes; waited for, every class queued is there; left unfinished, it stops without hanging.
TEST(StatsParts, AheadGivesWhatItFinished) {
    setFatalThrows(true);
    Fixture f;
    setNumThreads(1);
    const Report want = reportOf(*f.data, f.s, {});
    setNumThreads(0);
    for (bool all : {false, true}) {
        PartsAhead ahead({f.data.get()}, 2);
        for (int g = 0; g < Fixture::K; g++)
            ahead.add(f.byClass[g], g);
        ahead.finish(all);
        std::vector<const ClassPart*> parts = ahead.parts(f.data.get());
        if (all) {
            EXPECT_EQ(parts.size(), 3u);
        }
        expectSame(want, reportOf(*f.data, f.s, parts),
                   std::to_string(parts.size()) + " parts, all " + std::to_string(all));
    }
    PartsAhead dropped({f.data.get(), f.data.get()}, 3);
    for (int g = 0; g < Fixture::K; g++)
        dropped.add(f.byClass[g], g);
}
