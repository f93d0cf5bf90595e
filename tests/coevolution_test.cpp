/*
 * Runs the steps of the coevolution one at a time on small hand-made inputs: auctions and their
 * payments, the creation and growth of points and agents, the outcome and distinction tables, and
 * the selection that cuts points and agents back. Agents are given chosen ids and programs with
 * known bids, so winners and tables can be worked out on paper. Sets and populations hold plain
 * pointers that do not free their targets, so each test releases what is left, except agents held
 * by the fixture. Where random draws matter, a second generator with the same seed replays them.
 */
#include "evolution/coevolution.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/eval.h"
#include "engine/rng.h"
#include "test_util.h"

namespace {

// Packs the four fields at bits 0, 1, 4 and 7. Nothing is masked, so a field that is too large
// spills into the next one. ins(1, 0, 1, 0) is 1 + 16 = 17.
instruction ins(unsigned mode, unsigned op, unsigned dst, unsigned src) {
    return instruction(mode | op << 1 | dst << 4 | src << 7);
}

// The inverse of the bid's 1/(1+exp(-x)): a feature of logit(0.8) = log(4), about 1.386, makes the
// agent reading it bid 0.8. It needs b strictly between 0 and 1.
double logit(double b) {
    return std::log(b / (1 - b));
}

// Holds what agents need for the length of one test. Agents in `owned` are freed with the fixture;
// those made with own = false belong to the test, or to the call that removes them.
struct Fixture : ::testing::Test {
    std::unique_ptr<Args> args;
    std::vector<std::unique_ptr<Agent>> owned;
    RunState run{1};

    void SetUp() override { args.reset(new Args(writeTemp(agentParams(0, 0, 0, 0, 0, 0, 4)))); }

    // An agent whose bid is 1/(1+exp(-x[f])), padded to `size` instructions that leave r0 alone.
    Agent* agent(unsigned long id, int action, unsigned f, int size, bool own = true) {
        Agent* a = new Agent(run, *args, 0, action);
        // Replaces the id given by the constructor, because ids break ties and are the keys of the
        // outcome maps.
        a->_id = id;
        std::vector<instruction> prog{ins(1, 0, 0, f)};
        // The padding writes to r1 only, so the length changes while the bid stays the same.
        while (static_cast<int>(prog.size()) < size)
            prog.push_back(ins(1, 0, 1, 0));
        a->setProgram(prog);
        // Pass own = false when the function under test may delete the agent, otherwise it would
        // be freed twice.
        if (own)
            owned.emplace_back(a);
        return a;
    }

    // Builds a data set of n patterns from text. Standard output is captured around the
    // constructor and dropped, so that its messages stay out of the test log.
    std::unique_ptr<DataSet> data(const std::string& text, int dim, long n) {
        testing::internal::CaptureStdout();
        std::unique_ptr<DataSet> d(new DataSet(writeTemp(text), dim, n));
        testing::internal::GetCapturedStdout();
        return d;
    }
};

// An alias gives the tests their own suite name while sharing the fixture.
typedef Fixture Auction;

TEST_F(Auction, TieRulesPickTheWinner) {
    auto d = data("0 0 0 0 1\n", 4, 1);
    Pop pop;
    // The largest id sits in the middle, so neither a first-wins nor a last-wins rule would pass.
    for (unsigned long id : {4, 9, 7})
        pop.pushBack(agent(id, 1, 0, 1));
    Point p(0, 1);
    EXPECT_EQ(auction(pop, *d, p)->id(), 9);  // all bid 0.5: equal length, largest id

    // Both 0.9 features are printed to the same six decimals, so agents 2 and 3 bid exactly the
    // same. Agent 1 differs in length but bids only 0.6, which shows that the bid is compared
    // before the length. Agents 2 and 3 also tie on length, and the larger id decides.
    std::string line = std::to_string(logit(0.6)) + " " + std::to_string(logit(0.9)) + " " +
                       std::to_string(logit(0.9)) + " 0 1\n";
    auto d2 = data(line, 4, 1);
    Pop pop2;
    pop2.pushBack(agent(1, 1, 0, 4));
    pop2.pushBack(agent(2, 1, 1, 6));
    pop2.pushBack(agent(3, 1, 2, 6));
    Point q(0, 1);
    EXPECT_EQ(auction(pop2, *d2, q)->id(), 3);
}

TEST_F(Auction, PaymentsOutcomesAndRecords) {
    std::string line = std::to_string(logit(0.8)) + " " + std::to_string(logit(0.3)) + " 0 0 1\n";
    auto d = data(line, 4, 1);
    // The same auction is run twice, with a winner whose action matches the point's category 1 and
    // with one whose action 0 does not.
    for (int action : {1, 0}) {
        Pop pop;
        Agent* win = agent(10, action, 0, 1);
        Agent* lose = agent(11, 1, 1, 1);
        pop.pushBack(win);
        pop.pushBack(lose);
        Point p(0, 1);
        p.setOutcome(99, 0.5);  // stale entries of other agents stay until cleared
        EXPECT_EQ(auction(pop, *d, p), win);
        double bid = win->_dummy;
        // The features went through text with six decimals, so the bid is only close to 0.8. The
        // later checks use the bid actually made and can be exact.
        EXPECT_NEAR(bid, 0.8, 1e-6);
        EXPECT_EQ(win->_numWon, 1);
        EXPECT_EQ(lose->_numWon, 0);
        EXPECT_EQ(lose->_W, 0.0);
        if (action == 1) {
            // A right winner earns 1 minus its bid, here about 0.2. A wrong one earns nothing and
            // still pays its bid, about -0.8.
            EXPECT_EQ(win->_W, 1.0 - bid);
            EXPECT_EQ(win->_numProfitWon, 1);
            EXPECT_EQ(p.getOutcome(10), bid);
        } else {
            EXPECT_EQ(win->_W, 0.0 - bid);
            EXPECT_EQ(win->_numProfitWon, 0);
            // The outcome measures how well the agent did on the point: the bid itself for a
            // matching action, 1 minus the bid otherwise. A wrong bid of 0.8 gives 0.2.
            EXPECT_EQ(p.getOutcome(10), 1 - bid);
        }
        // Losers get an outcome too. This one has the right action, so it is its own bid, about
        // 0.3.
        EXPECT_EQ(p.getOutcome(11), lose->_dummy);
        EXPECT_EQ(p.getOutcome(99), 0.5);
        EXPECT_DEATH(p.getOutcome(12), fatal("point.h", "getOutcome", "no outcome for learner"));
    }
}

TEST_F(Auction, NeedsTwoAgents) {
    auto d = data("0 0 0 0 1\n", 4, 1);
    Pop pop;
    pop.pushBack(agent(1, 1, 0, 1));
    Point p(0, 1);
    EXPECT_DEATH(auction(pop, *d, p),
                 fatal("coevolution.cpp", "auction", "not enough agents to auction"));
}

typedef Fixture Generation;

// One line per pattern: the index as first feature, three zeros, then the category. Data sets
// built from it therefore have dimension 4, and no two patterns are alike.
std::string patterns(const std::vector<int>& cats) {
    std::string s;
    for (size_t i = 0; i < cats.size(); i++)
        s += std::to_string(i) + " 0 0 0 " + std::to_string(cats[i]) + "\n";
    return s;
}

// The ids come out ascending because the set is ordered by pattern index, so tests can compare
// them with plain lists.
std::vector<long> ids(const PointSet& PP) {
    std::vector<long> v;
    for (const Point* p : PP)
        v.push_back(p->id());
    return v;
}

TEST_F(Generation, InitPointsOnePerCategoryAndWrapAround) {
    // Pattern 0 is the only one of category 5: every probe for it must wrap round to 0.
    auto d = data(patterns({5, 8, 8, 8, 9, 9}), 4, 6);
    for (long seed = 1; seed <= 20; seed++) {
        RunState seeded(seed);
        PointSet PP;
        PointCount pCount{{5, 0}, {8, 0}, {9, 0}};
        initPoints(seeded, 3, 5, PP, pCount, *d);
        EXPECT_EQ(PP.size(), 3u);
        // Three points for three categories leave no freedom: each category gets one, whatever the
        // seed.
        EXPECT_EQ(pCount, (PointCount{{5, 1}, {8, 1}, {9, 1}}));
        EXPECT_EQ(ids(PP).front(), 0);
        for (const Point* p : PP)
            EXPECT_TRUE(p->old());
        deletePoints(PP);
    }
    RunState seeded(3);
    PointSet all;
    PointCount pCount{{5, 0}, {8, 0}, {9, 0}};
    // Asking for as many points as there are patterns must take them all, so the result does not
    // depend on the draws.
    initPoints(seeded, 6, 5, all, pCount, *d);
    EXPECT_EQ(ids(all), (std::vector<long>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(pCount, (PointCount{{5, 1}, {8, 3}, {9, 2}}));
    deletePoints(all);
}

TEST_F(Generation, InitPointsSizeChecks) {
    auto d = data(patterns({5, 8, 8, 8, 9, 9}), 4, 6);
    PointSet PP;
    PointCount pCount{{5, 0}, {8, 0}, {9, 0}};
    // Each death check runs its call in a child process, so PP and pCount are unchanged for the
    // checks after it.
    EXPECT_DEATH(
        initPoints(run, 7, 5, PP, pCount, *d),
        fatal("coevolution.cpp", "initPoints", "cannot generate that many points initially"));
    EXPECT_DEATH(
        initPoints(run, -1, 5, PP, pCount, *d),
        fatal("coevolution.cpp", "initPoints", "cannot generate that many points initially"));
    // Two points cannot cover the three categories in pCount.
    EXPECT_DEATH(initPoints(run, 2, 5, PP, pCount, *d),
                 fatal("coevolution.cpp", "initPoints",
                       "need more points initially to get one of each class"));
    // Seven categories against six patterns: the request for 3 points fails with the message about
    // too many points, not the one about covering each class.
    PointCount many{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
    EXPECT_DEATH(
        initPoints(run, 3, 5, PP, many, *d),
        fatal("coevolution.cpp", "initPoints", "cannot generate that many points initially"));
}

TEST_F(Generation, GenPointsDoublesWithNewPatterns) {
    auto d = data(patterns({0, 1, 0, 1, 0, 1}), 4, 6);
    RunState seeded(17);
    PointSet PP;
    PointCount pCount{{0, 0}, {1, 0}};
    initPoints(seeded, 3, 5, PP, pCount, *d);
    std::vector<long> before = ids(PP);
    genPoints(seeded, 5, PP, *d);
    EXPECT_EQ(ids(PP), (std::vector<long>{0, 1, 2, 3, 4, 5}));  // half can double: all patterns
    int fresh = 0;
    // Points from before the call keep their old mark and the added ones lack it, which is how
    // selection later tells candidates from residents.
    for (const Point* p : PP) {
        bool wasThere = std::count(before.begin(), before.end(), p->id()) > 0;
        EXPECT_EQ(p->old(), wasThere);
        EXPECT_EQ(p->category(), d->category(p->id()));
        fresh += !wasThere;
    }
    EXPECT_EQ(fresh, 3);
    EXPECT_EQ(pCount, (PointCount{{0, pCount[0]}, {1, 3 - pCount[0]}}));  // untouched: sums to 3
    // All six patterns are in use by now, so there is nothing left to double with.
    EXPECT_DEATH(genPoints(seeded, 5, PP, *d),
                 fatal("coevolution.cpp", "genPoints", "cannot generate that many points"));
    deletePoints(PP);
}

TEST_F(Generation, InitPopAdmitsOnlyDistinctBidVectors) {
    Args args2(writeTemp(agentParams(1, 6, 0, 0, 0, 0, 4)));
    auto d = data("0.5 -1 2 3 1\n-2 1 0.5 4 0\n1 1 -1 -3 1\n", 4, 3);
    PointSet PP{new Point(0, 1), new Point(1, 0), new Point(2, 1)};
    RunState seeded(5);
    Pop pop;
    initPop(seeded, 10, args2, pop, {0, 1}, 1, PP, *d);
    ASSERT_EQ(pop.size(), 10);
    // The destination field has three bits, hence eight registers.
    double REG[8];
    std::vector<std::vector<double>> vecs;
    // Recomputes each agent's bids over the points in set order and compares them with those of
    // every earlier agent; no pair may be equal within 0.1.
    for (Agent* a : pop) {
        EXPECT_TRUE(a->old());
        EXPECT_EQ(a->action(), 1);
        EXPECT_EQ(a->_birthEpoch, 0);
        std::vector<double> v;
        for (const Point* p : PP)
            v.push_back(a->bid(d->feature(p->id()), REG));
        for (const auto& w : vecs)
            EXPECT_FALSE(isEqual(v, w, 0.1));
        vecs.push_back(v);
    }
    // Ids must rise strictly along the population.
    for (int i = 1; i < pop.size(); i++)
        EXPECT_GT(pop[i]->id(), pop[i - 1]->id());
    while (pop.size())
        delete pop.removeLast();

    Pop one;
    initPop(seeded, -3, args2, one, {0, 1}, 0, PP, *d);  // the first agent comes without a test
    EXPECT_EQ(one.size(), 1);
    delete one.removeLast();
    deletePoints(PP);
}

TEST_F(Generation, InitPopGivesUpWhenPointsCannotSeparateEnoughAgents) {
    auto d = data("1 1 1 1 0\n", 4, 1);
    PointSet PP{new Point(0, 0)};
    Pop pop;
    // One point holds at most eleven bids pairwise 0.1 apart.
    EXPECT_DEATH(initPop(run, 12, *args, pop, {0}, 0, PP, *d),
                 fatal("coevolution.cpp", "initPop", "cannot find enough distinct initial agents"));
    deletePoints(PP);
}

TEST_F(Generation, GenPopDrawsTheChoiceBeforeTheConstructor) {
    // Fixed size 2, no variation: an offspring costs 3 draws, a random agent 1 + 26.
    Args fixed(writeTemp(agentParams(2, 2, 0, 0, 0, 0, 4)));
    Pop pop;
    RunState parents(1);
    for (int i = 0; i < 30; i++) {
        Agent* a = new Agent(parents, fixed, 0, 7);
        a->old(true);
        pop.pushBack(a);
    }
    // The generation and the replay start from the same seed, and the parents came from a state of
    // their own. The replay can therefore follow genPop draw by draw.
    RunState children(42);
    // The last argument is a position in the action list: 1 picks 7, the parents' action.
    genPop(children, pop, fixed, 6, {3, 7}, 1);
    double after = children.rng.uniform();
    ASSERT_EQ(pop.size(), 60);
    Rng replay(42);
    int randoms = 0;
    for (int i = 0; i < 30; i++) {
        Agent* child = pop[30 + i];
        EXPECT_FALSE(child->old());
        EXPECT_EQ(child->_birthEpoch, 6);
        EXPECT_EQ(child->action(), 7);
        // The first draw for each child decides its kind: below 0.9 it is an offspring of the
        // parent at the same position, otherwise a random agent. The child's other draws, 3 or 1 +
        // 26, must then be skipped to stay in step.
        double r = replay.uniform();
        int draws = r < 0.9 ? 3 : 27;
        for (int k = 0; k < draws; k++)
            replay.uniform();
        if (r < 0.9) {
            EXPECT_EQ(child->parentId(), pop[i]->id());
            EXPECT_EQ(child->_bid, pop[i]->_bid);
        } else {
            // A random agent has no parent and names itself.
            EXPECT_EQ(child->parentId(), child->id());
            randoms++;
        }
    }
    // Equal next values show that genPop used exactly the number of draws counted above, no more
    // and no fewer.
    EXPECT_EQ(after, replay.uniform());
    // Makes sure the seed really exercised the random branch.
    EXPECT_GT(randoms, 0);
    while (pop.size())
        delete pop.removeLast();
}

typedef Fixture Collection;

TEST_F(Collection, OutcomesDistinctionsAndNormalization) {
    Pop pop;
    pop.pushBack(agent(5, 1, 0, 1));
    pop.pushBack(agent(2, 1, 0, 1));
    pop.pushBack(agent(8, 1, 0, 1));
    Point* a = new Point(3, 1);
    Point* b = new Point(1, 0);
    // The points are listed out of order on purpose: the tables must follow the set's ascending
    // ids, not the order of insertion.
    PointSet PP{a, b};
    // By population order: agents 5, 2, 8.
    a->setOutcome(5, 0.5), a->setOutcome(2, 0.75), a->setOutcome(8, 0.55);
    b->setOutcome(5, 0.1), b->setOutcome(2, 0.15), b->setOutcome(8, 0.9);

    OutcomeMap outcomes;
    std::vector<int> labels;
    collectOutcomes(pop, PP, outcomes, labels);
    EXPECT_EQ(labels, (std::vector<int>{0, 1}));  // point 1 comes before point 3
    EXPECT_EQ(outcomes[2], (std::vector<double>{0.15, 0.75}));
    EXPECT_EQ(outcomes[5], (std::vector<double>{0.1, 0.5}));
    EXPECT_EQ(outcomes[8], (std::vector<double>{0.9, 0.55}));

    DistinctMap distincts;
    collectDistincts(PP, pop, distincts);
    // Entry i * 3 + j is 1 when agent i's outcome exceeds agent j's by enough. On point 3 the
    // outcomes are 0.5, 0.75, 0.55: agent 2 leads by 0.25 and 0.2, giving the row 1 0 1, while
    // 0.55 - 0.5 = 0.05 is too little and stays 0.
    EXPECT_EQ(distincts.values(3), (std::vector<int>{0, 0, 0, 1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(distincts.values(1), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(distincts.sum(), 4);

    // Both containers are still full here, so this also fixes that the outcomes are checked before
    // the labels.
    EXPECT_DEATH(collectOutcomes(pop, PP, outcomes, labels),
                 fatal("coevolution.cpp", "collectOutcomes", "outcomes not cleared"));
    OutcomeMap empty;
    EXPECT_DEATH(collectOutcomes(pop, PP, empty, labels),
                 fatal("coevolution.cpp", "collectOutcomes", "labels not cleared"));
    EXPECT_DEATH(collectDistincts(PP, pop, distincts),
                 fatal("coevolution.cpp", "collectDistincts", "distinctions not cleared"));
    a->clearOutcome();
    std::vector<int> noLabels;
    EXPECT_DEATH(collectOutcomes(pop, PP, empty, noLabels),
                 fatal("point.h", "getOutcome", "no outcome for learner"));
    deletePoints(PP);
}

TEST(Normalization, WorkedExamples) {
    OutcomeMap outcomes{{1, {0.8, 0.6}}};
    // The action's class 4 has one point, with outcome 0.8. The first value becomes 0.8 * 0.8 =
    // 0.64 and the second, from another class, 0.6 * 0.9 = 0.54.
    normalizeOutcomes(outcomes, {4, 6}, 4);
    EXPECT_DOUBLE_EQ(outcomes[1][0], 0.64);
    EXPECT_DOUBLE_EQ(outcomes[1][1], 0.54);
    // No point of the action's class: the factor is 1.
    OutcomeMap none{{1, {0.8, 0.6}}};
    normalizeOutcomes(none, {6, 6}, 4);
    EXPECT_EQ(none[1], (std::vector<double>{0.8, 0.6}));
    OutcomeMap bad{{1, {0.8}}};
    EXPECT_DEATH(normalizeOutcomes(bad, {4, 6}, 4),
                 fatal("coevolution.cpp", "normalizeOutcomes",
                       "outcome vector does not match label vector"));
}

// The fast distinctions against the definition entry by entry, at population sizes on both
// sides of one word and of the radix sort's start, with outcomes of a few values (many ties,
// differences at the tolerance: 0.15 - 0.05 falls just short of 0.1), of more values than the
// few-values path sorts, and of many.
TEST_F(Collection, FastDistinctionsEqualThePlainOnes) {
    Lcg48 draw;
    draw.seed(7);
    for (int n : {1, 2, 5, 40, 63, 64, 65, 71, 72, 150}) {
        for (int values : {2, 5, 13, 30, 0}) {  // 0: any value in [0, 1)
            // Each round has a fresh population. Its agents stay in `owned` until the test ends,
            // and ids repeated between rounds do no harm since no two rounds share a population.
            Pop pop;
            for (int i = 0; i < n; i++)
                pop.pushBack(agent(100 + 3 * i, 1, 0, 1));
            PointSet PP;
            for (long q = 0; q < 5; q++) {
                Point* p = new Point(q, 0);
                for (int i = 0; i < n; i++) {
                    double u = draw.uniform();
                    p->setOutcome(100 + 3 * i, values ? 0.05 * static_cast<int>(u * values) : u);
                }
                PP.insert(p);
            }
            DistinctMap plain, fast;
            // The switch outlasts the call, so it must be turned off again before the fast version
            // runs and before the next round.
            setReferenceMode(true);
            collectDistincts(PP, pop, plain);
            setReferenceMode(false);
            collectDistincts(PP, pop, fast);
            for (long q = 0; q < 5; q++)
                EXPECT_EQ(fast.values(q), plain.values(q))
                    << n << " agents, " << values << " values, point " << q;
            deletePoints(PP);
        }
    }
}

TEST_F(Collection, SingleAgentDistinctionIsZero) {
    Pop pop;
    pop.pushBack(agent(1, 0, 0, 1));
    Point* p = new Point(0, 0);
    p->setOutcome(1, 0.3);
    PointSet PP{p};
    DistinctMap distincts;
    collectDistincts(PP, pop, distincts);
    EXPECT_EQ(distincts.values(0), std::vector<int>{0});
    deletePoints(PP);
}

// Selection tests: hand-made distinction vectors for old points (ids < 10) and candidates.
struct PointSelection : ::testing::Test {
    PointSet PP;
    DistinctMap distincts;
    PointCount pCount;
    long pDom = 0;
    RunState run{1};

    // Vectors over two agents (four entries); points come in ascending id.
    void add(long id, int cat, bool old, std::vector<int> d) {
        // Adds the point to the set and its vector to the table together; both must know the same
        // ids when selectPoints runs.
        Point* p = new Point(id, cat);
        p->old(old);
        PP.insert(p);
        if (distincts.empty())
            distincts.reset(2);
        size_t index = distincts.add(id);
        // Short vectors are filled up with zeros, so {0, 1} means {0, 1, 0, 0}.
        d.resize(4);
        // Entry i * 2 + j becomes bit j of row i: {1, 0, 1} sets bit 0 in both rows.
        for (long i = 0; i < 2; i++)
            for (long j = 0; j < 2; j++)
                distincts.row(index, i)[0] |= static_cast<uint64_t>(d[i * 2 + j]) << j;
        // Candidates are left out of the counts until they are admitted.
        if (old)
            pCount[cat]++;
    }
    // Returns the surviving ids and also checks that every survivor is marked old, so an admitted
    // candidate must have been promoted.
    std::vector<long> kept() {
        std::vector<long> v;
        for (const Point* p : PP) {
            EXPECT_TRUE(p->old());
            v.push_back(p->id());
        }
        return v;
    }
    void TearDown() override { deletePoints(PP); }
};

TEST_F(PointSelection, LastPointOfACategoryOnlyGivesWayToItsOwnCategory) {
    add(1, 0, true, {0, 0, 0});  // the only point of category 0
    add(2, 1, true, {1, 1, 0});
    add(3, 1, true, {1, 0, 1});
    add(11, 1, false, {1, 1, 1});  // dominates all three, but category 1
    selectPoints(run, PP, distincts, pCount, pDom);
    // It replaces one of the category-1 points, never point 1.
    std::vector<long> k = kept();
    // Whether point 2 or point 3 makes way is left open; only the ends of the list are fixed.
    EXPECT_EQ(k.size(), 3u);
    EXPECT_EQ(k.front(), 1);
    EXPECT_EQ(k.back(), 11);
    EXPECT_EQ(pDom, 1);
    EXPECT_EQ(pCount, (PointCount{{0, 1}, {1, 2}}));
}

TEST_F(PointSelection, SameCategoryCandidateReplacesTheLastPoint) {
    add(1, 0, true, {0, 0, 0});
    add(2, 1, true, {1, 1, 1});
    // Dominates point 1 but not point 2. Point 1 may go although it is the last of category 0,
    // since the newcomer keeps that count at 1.
    add(12, 0, false, {0, 1, 0});
    selectPoints(run, PP, distincts, pCount, pDom);
    EXPECT_EQ(kept(), (std::vector<long>{2, 12}));
    EXPECT_EQ(pCount, (PointCount{{0, 1}, {1, 1}}));
    EXPECT_EQ(pDom, 1);
}

TEST_F(PointSelection, EqualVectorsAreNeverAdmitted) {
    add(1, 0, true, {0, 0, 0});
    add(2, 0, true, {0, 1, 0});
    add(3, 0, true, {1, 1, 1});
    add(11, 0, false, {0, 1, 0});  // equals point 2 although it dominates point 1
    add(12, 0, false, {1, 0, 0});  // two equal candidates: at most one gets in
    add(13, 0, false, {1, 0, 0});
    selectPoints(run, PP, distincts, pCount, pDom);
    std::vector<long> k = kept();
    EXPECT_EQ(k.size(), 3u);
    EXPECT_EQ(std::count(k.begin(), k.end(), 11), 0);
    // Both candidates dominate only point 1. Once one has taken its place, the other equals a
    // resident and is refused.
    EXPECT_EQ(std::count(k.begin(), k.end(), 12) + std::count(k.begin(), k.end(), 13), 1);
    EXPECT_EQ(pDom, 1);
}

TEST_F(PointSelection, NoCandidateNoChangeNoDraw) {
    add(1, 0, true, {0, 1});
    add(2, 1, true, {1, 0});
    Rng fresh(1);
    int expected = fresh.next();
    selectPoints(run, PP, distincts, pCount, pDom);
    // A single draw by selectPoints would have moved the sequence on, and this value would be the
    // second one instead of the first.
    EXPECT_EQ(run.rng.next(), expected);
    EXPECT_EQ(kept(), (std::vector<long>{1, 2}));
    EXPECT_EQ(pDom, 0);
    // Candidates that dominate nothing are all discarded.
    distincts.clear();
    distincts.reset(2);
    for (long id : {1, 2}) {
        size_t index = distincts.add(id);
        // Row 0 as bits: {0, 1} for point 1 is 2 and {1, 0} for point 2 is 1.
        distincts.row(index, 0)[0] = id == 1 ? 2 : 1;
    }
    add(11, 0, false, {0, 0});
    add(12, 1, false, {0, 1});
    selectPoints(run, PP, distincts, pCount, pDom);
    EXPECT_EQ(kept(), (std::vector<long>{1, 2}));
    EXPECT_EQ(pDom, 0);
}

typedef Fixture AgentSelection;

TEST_F(AgentSelection, NearDuplicatesAndOneReplacementEach) {
    // Find a state of the shuffles' sequence in which shuffling three children leaves them in
    // place.
    unsigned seed = 1;
    for (;; seed++) {
        Rng probe(1);
        probe.seedShuffles(seed);
        // Each position swaps with itself when the draw modulo 2 is 1 and the next modulo 3 is 2,
        // so children 10, 11, 12 are tried in that order. The near-duplicate check depends on it.
        if (probe.next() % 2 == 1 && probe.next() % 3 == 2)
            break;
    }
    Pop pop;
    OutcomeMap outcomes;
    for (unsigned long id = 1; id <= 3; id++) {
        Agent* a = agent(id, 0, 0, 1, false);
        a->old(true);
        pop.pushBack(a);
        outcomes[id] = {0.0};
    }
    const double values[] = {0.50, 0.58, 0.66};
    for (unsigned long i = 0; i < 3; i++) {
        Agent* a = agent(10 + i, 0, 0, 1, false);
        a->old(false);
        pop.pushBack(a);
        outcomes[10 + i] = {values[i]};
    }
    long lDom = 0;
    // Must use the seed found above, right before the call, so that the shuffle sees the two
    // probed draws.
    run.rng.seedShuffles(seed);
    selectPop(run, pop, outcomes, lDom);
    // 0.58 is within 0.1 of 0.50 and stays out; 0.66 is compared with 0.50 only and gets in.
    ASSERT_EQ(pop.size(), 3);
    // Two children got in and each displaced one parent, so the size is still 3.
    EXPECT_EQ(lDom, 2);
    std::vector<long> got;
    for (Agent* a : pop) {
        EXPECT_TRUE(a->old());
        got.push_back(a->id());
    }
    // Only the tail is compared, since which parent remains in front is not fixed.
    EXPECT_EQ(std::vector<long>(got.end() - 2, got.end()), (std::vector<long>{10, 12}));
    while (pop.size())
        delete pop.removeLast();
}

TEST_F(AgentSelection, CloseToAnOldAgentIsNeverAdmitted) {
    Pop pop;
    OutcomeMap outcomes;
    Agent* p1 = agent(1, 0, 0, 1, false);
    Agent* p2 = agent(2, 0, 0, 1, false);
    Agent* c = agent(3, 0, 0, 1, false);
    p1->old(true), p2->old(true), c->old(false);
    pop.pushBack(p1), pop.pushBack(p2), pop.pushBack(c);
    outcomes[1] = {0.1, 0.1};
    outcomes[2] = {0.9, 0.55};
    // The gaps to agent 2 are 0.05 in both entries, which makes it a near-duplicate.
    outcomes[3] = {0.95, 0.6};  // dominates agent 1 but lies within 0.1 of agent 2
    long lDom = 0;
    selectPop(run, pop, outcomes, lDom);
    EXPECT_EQ(pop.size(), 2);
    EXPECT_EQ(lDom, 0);
    while (pop.size())
        delete pop.removeLast();
}

typedef Fixture Reduction;

TEST_F(Reduction, DominanceChainAndNearDuplicates) {
    Pop pop;
    OutcomeMap outcomes;
    // Each vector dominates the one before it and differs from it by 0.2 in the first entry, so
    // only the last may stay active. The agents are marked, not removed, and their positions still
    // hold.
    const std::vector<double> chain[] = {{0.1, 0.1}, {0.3, 0.1}, {0.5, 0.12}};
    for (unsigned long id = 0; id < 3; id++) {
        pop.pushBack(agent(id, 0, 0, 1));
        outcomes[id] = chain[id];
    }
    reduce(pop, outcomes);
    EXPECT_FALSE(pop[0]->active());
    EXPECT_FALSE(pop[1]->active());
    EXPECT_TRUE(pop[2]->active());

    Pop dup;
    // Agents 10 and 11 differ by 0.05 in each entry and neither dominates the other, so closeness
    // alone decides between them.
    OutcomeMap near{{10, {0.5, 0.3}}, {11, {0.55, 0.25}}, {12, {0.2, 0.9}}};
    for (unsigned long id : {10, 11, 12})
        dup.pushBack(agent(id, 0, 0, 1));
    reduce(dup, near);
    EXPECT_TRUE(dup[0]->active());  // the earlier of two near-duplicates survives
    EXPECT_FALSE(dup[1]->active());
    EXPECT_TRUE(dup[2]->active());  // dominated by nobody

    Pop one;
    OutcomeMap single{{20, {0.0}}};
    one.pushBack(agent(20, 0, 0, 1));
    // Starts from false, so the check proves that reduce sets the mark again, even for an agent
    // whose only outcome is 0.
    one[0]->active(false);
    reduce(one, single);
    EXPECT_TRUE(one[0]->active());
}

}  // namespace
