#include "classifier/prune.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include "engine/parallel.h"
#include "test_util.h"

namespace {

instruction ins(unsigned mode, unsigned op, unsigned dst, unsigned src) {
    return instruction(mode | op << 1 | dst << 4 | src << 7);
}

// Feature 0 tells the classes apart (-2 for class 0, 2 for class 1); features 1 and 2 are 5 on
// two disjoint sets of three class-0 patterns, 0 elsewhere.
struct PruneFixture : ::testing::Test {
    Solution sol;
    std::unique_ptr<DataSet> data;

    void SetUp() override {
        std::string text;
        for (int p = 0; p < 12; p++) {
            int cat = p < 8 ? 0 : 1;
            double x1 = p < 3 ? 5 : 0, x2 = p >= 3 && p < 6 ? 5 : 0;
            text += std::to_string(cat ? 2.0 : -2.0) + " " + std::to_string(x1) + " " +
                    std::to_string(x2) + " " + std::to_string(cat) + "\n";
        }
        testing::internal::CaptureStdout();
        data.reset(new DataSet(writeTemp(text), 3, 12));
        testing::internal::GetCapturedStdout();
        sol._numFeatures = 3;
        sol._categories = {0, 1};
    }
    void add(long id, int action, std::vector<instruction> prog) {
        sol._agents.pushBack(new Agent(id, action, 0, 3, prog));
    }
    std::vector<long> ids() {
        std::vector<long> v;
        for (const Agent* a : sol._agents)
            v.push_back(a->id());
        return v;
    }
};

TEST_F(PruneFixture, RemovesTheAgentsThatStealPatterns) {
    add(1, 0, {ins(1, 1, 0, 0)});  // bids high on class 0
    add(2, 1, {ins(1, 0, 0, 0)});  // bids high on class 1
    add(5, 1, {ins(1, 0, 0, 1)});  // steals the three patterns with x1 = 5
    add(9, 1, {ins(1, 0, 0, 2)});  // steals the three with x2 = 5
    EXPECT_EQ(score(sol, *data).hits, 6);
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    // Both removals gain the same: the larger id goes first.
    EXPECT_EQ(log.str().substr(0, 24), "removed agent 9 action 1");
    EXPECT_NE(log.str().find("removed agent 5 action 1"), std::string::npos);
    EXPECT_EQ(ids(), (std::vector<long>{1, 2}));
    EXPECT_EQ(score(sol, *data).hits, 12);
}

TEST_F(PruneFixture, KeepsTheLastAgentOfAnAction) {
    add(1, 0, {ins(1, 1, 0, 0)});
    add(3, 1, {ins(1, 0, 0, 1)});  // harmful, but the only agent of action 1
    std::ostringstream log;
    prune(sol, *data, Objective::kBalanced, log);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(ids(), (std::vector<long>{1, 3}));
}

TEST_F(PruneFixture, StopsWhenNoRemovalHelps) {
    add(1, 0, {ins(1, 1, 0, 0)});
    add(2, 1, {ins(1, 0, 0, 0)});
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(ids().size(), 2u);
}

TEST_F(PruneFixture, DropsAnAgentThatNeverWins) {
    add(1, 0, {ins(1, 1, 0, 0)});
    add(4, 0, {ins(1, 1, 0, 0), ins(1, 1, 0, 0)});  // outbids agent 1 wherever it bids
    add(2, 1, {ins(1, 0, 0, 0)});
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    EXPECT_EQ(log.str(), "removed 1 agents that win no training pattern\n");
    EXPECT_EQ(ids(), (std::vector<long>{4, 2}));
    EXPECT_EQ(score(sol, *data).hits, 12);
}

TEST_F(PruneFixture, KeepsTheLastAgentOfAnActionEvenWhenItsRemovalWouldHelp) {
    // Agent 5, the only one of action 1, outbids agent 1 on every class-0 pattern and loses
    // every class-1 one: no pattern is a hit, and without it 8 of 12 would be. It stays.
    add(1, 0, {ins(1, 1, 0, 0)});
    add(5, 1, {ins(1, 1, 0, 0), ins(1, 1, 0, 0)});
    for (Objective obj : {Objective::kAccuracy, Objective::kBalanced}) {
        std::ostringstream log;
        prune(sol, *data, obj, log);
        EXPECT_EQ(log.str(), "");
        EXPECT_EQ(ids(), (std::vector<long>{1, 5}));
    }
}

TEST_F(PruneFixture, KeepsTheLastAgentOfAnActionThatNeverWins) {
    // Agent 7, the only one of action 1, bids -x0 * x0 = -4 everywhere and wins nothing: the
    // drops of silent agents must leave it.
    add(1, 0, {ins(1, 1, 0, 0)});
    add(7, 1, {ins(1, 1, 0, 0), ins(1, 2, 0, 0)});
    std::ostringstream log;
    prune(sol, *data, Objective::kAccuracy, log);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(ids(), (std::vector<long>{1, 7}));
}

// Bids just apart and just tied, for the forward search: agent k (ids 1 to 4, actions 0, 1, 0,
// 1, in this scan order) bids on feature k - 1 alone (register 0 = x, a bid of about 0.5 + x / 4
// near 0), padded to the program size the tie rule reads with instructions that never reach
// register 0. Four class-0 patterns that agent 1 wins clearly, and four class-1 patterns with
// the features of the case; two bids tie when closer than 1e-5.
struct TieCase {
    const char* name;
    double x[4];              // the class-1 patterns' features
    size_t size[4];           // program sizes
    std::vector<long> added;  // the agents the forward search from agents 1, 3 and 4 adds
};

// The case's patterns.
DataSet* tieData(const TieCase& c) {
    std::string text;
    for (int p = 0; p < 8; p++) {
        bool one = p >= 4;
        for (int k = 0; k < 4; k++)
            text += std::to_string(one ? c.x[k] : (k == 0 ? 3.0 : -3.0)) + " ";
        text += one ? "1\n" : "0\n";
    }
    testing::internal::CaptureStdout();
    DataSet* data = new DataSet(writeTemp(text), 4, 8);
    testing::internal::GetCapturedStdout();
    return data;
}

// The case's agents with the given ids into `sol`.
void tieAgents(const TieCase& c, const std::vector<long>& ids, Solution& sol) {
    sol._numFeatures = 4;
    sol._categories = {0, 1};
    const int actions[4] = {0, 1, 0, 1};
    for (long id : ids) {
        const size_t k = static_cast<size_t>(id - 1);
        std::vector<instruction> prog{ins(1, 0, 0, static_cast<unsigned>(k))};
        while (prog.size() < c.size[k])
            prog.push_back(ins(1, 0, 1, 0));  // register 1: never read
        sol._agents.pushBack(new Agent(id, actions[k], 0, 4, prog));
    }
}

TEST(PruneForward, AddsTheAgentThatTheTieRuleMakesWin) {
    // Agent 2 is the only candidate; without it agent 1 (action 0) wins the class-1 patterns.
    const TieCase cases[] = {
        // 5e-6 below agent 1's lone top bid: tied, and the larger id at the same size wins.
        {"tied just below the top bid", {0.0, -2e-5, -5.0, -5.0}, {1, 1, 1, 1}, {2}},
        // The same tie lost on program size.
        {"tied just below, longer", {0.0, -2e-5, -5.0, -5.0}, {1, 2, 1, 1}, {}},
        // 1.5e-5 below: not tied, agent 1 keeps the patterns.
        {"just below the tie", {0.0, -6e-5, -5.0, -5.0}, {1, 1, 1, 1}, {}},
        // Above by more than the tolerance: it wins whatever the sizes.
        {"above the top bid", {0.0, 1e-4, -5.0, -5.0}, {1, 9, 1, 1}, {2}},
        // 7e-6 below agent 1 and 7e-6 above agent 3 (action 0), which alone is 1.4e-5 below
        // agent 1: agent 2 ties both and joins them into one cluster, whose scan in agent order
        // goes 1, then 2 (shorter), then 3 (same size, larger id): agent 3 wins, no gain. The
        // tie with the top bid alone would say agent 2 wins.
        {"bridging the top bid and the one below", {0.0, -2.8e-5, -5.6e-5, -5.0}, {2, 1, 1, 1}, {}},
        // The same bridge with agent 3 longer: agent 2 keeps the lead and gains the patterns.
        {"bridging, the one below longer", {0.0, -2.8e-5, -5.6e-5, -5.0}, {2, 1, 2, 1}, {2}},
    };
    for (const TieCase& c : cases) {
        std::unique_ptr<DataSet> data(tieData(c));
        Solution sol, start;
        tieAgents(c, {1, 2, 3, 4}, sol);
        tieAgents(c, {1, 3, 4}, start);
        std::ostringstream log;
        pruneFrom(sol, start, *data, Objective::kAccuracy, log);
        std::vector<long> added;
        std::istringstream lines(log.str());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("added agent ", 0) == 0)
                added.push_back(std::stol(line.substr(12)));
        EXPECT_EQ(added, c.added) << c.name << "\n" << log.str();
    }
}

}  // namespace

// Random classifiers on random data, large enough for the kept-bids bookkeeping to matter
// (more than 64 agents, more patterns than one block, saturated and near-tied bids), checked
// against a plain scan of every agent on every pattern.
namespace {

struct Lcg {
    unsigned long long s;
    unsigned next(unsigned n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((s >> 33) % n);
    }
};

struct RandomCase {
    Solution sol;
    std::unique_ptr<DataSet> data;
    int features = 4;

    RandomCase(unsigned long long seed, int agents, int patterns, int classes) {
        Lcg r{seed};
        std::string text;
        for (int p = 0; p < patterns; p++) {
            int cat = r.next(classes);
            for (int f = 0; f < features; f++) {
                // Class-dependent values, many large enough to saturate a bid (ties at 1).
                double x = (f == cat % features ? 20.0 : 0.0) + r.next(6000) / 100.0 - 30.0;
                if (r.next(4) == 0)
                    x = r.next(2) ? 1e-5 * r.next(100) : 12.0 + 1e-4 * r.next(100);
                text += std::to_string(x) + " ";
            }
            text += std::to_string(cat) + "\n";
        }
        testing::internal::CaptureStdout();
        data.reset(new DataSet(writeTemp(text), features, patterns));
        testing::internal::GetCapturedStdout();
        sol._numFeatures = features;
        for (int c = 0; c < classes; c++)
            sol._categories.push_back(c);
        for (int a = 0; a < agents; a++) {
            std::vector<instruction> prog;
            int n = 1 + r.next(6);
            for (int i = 0; i < n; i++) {
                // Mostly additions and subtractions of features into register 0.
                unsigned op = r.next(3) == 0 ? r.next(8) : r.next(2);
                unsigned dst = r.next(4) == 0 ? r.next(8) : 0;
                prog.push_back(ins(1, op, dst, r.next(features)));
            }
            // Ids out of scan order, so that ties are not decided by position.
            sol._agents.pushBack(new Agent((a * 37) % 1009 + 1, a % classes, 0, features, prog));
        }
    }
};

// The plain rule: scan every alive agent on every pattern.
Score plainScore(const std::vector<Agent*>& agents, DataSet& data) {
    Score s;
    s.classHits.assign(data.numCategories(), 0);
    std::vector<Agent*> live = agents;
    for (long p = 0; p < data.size(); p++) {
        double regs[8];
        std::vector<double> bids;
        for (Agent* a : live)
            bids.push_back(a->bid(data.feature(p), regs));
        const Agent* w = live[highestBidder(live.data(), bids.data(), 1, live.size())];
        if (w->action() == data.category(p))
            s.classHits[data.getCategoryIndex(data.category(p))]++;
    }
    int classes = 0;
    for (int t = 0; t < data.numCategories(); t++) {
        s.hits += s.classHits[t];
        if (data._categoryCount[t] > 0) {
            s.balanced += static_cast<double>(s.classHits[t]) / data._categoryCount[t];
            classes++;
        }
    }
    s.balanced /= classes;
    return s;
}

std::vector<Agent*> without(const std::vector<Agent*>& v, size_t k) {
    std::vector<Agent*> out = v;
    out.erase(out.begin() + k);
    return out;
}

// A start classifier for c's: copies of its first n agents, in `start`.
void firstAgents(const RandomCase& c, size_t n, Solution& start) {
    start._numFeatures = c.sol._numFeatures;
    start._categories = c.sol._categories;
    for (size_t k = 0; k < n; k++) {
        const Agent* a = c.sol._agents._agents[k];
        start._agents.pushBack(new Agent(a->id(), a->action(), 0, c.features, a->_bid));
    }
}

bool lastOfAction(const std::vector<Agent*>& v, size_t k) {
    for (size_t o = 0; o < v.size(); o++)
        if (o != k && v[o]->action() == v[k]->action())
            return false;
    return true;
}

}  // namespace

TEST(PruneRandom, MatchesThePlainScanAndEndsAtALocalBest) {
    for (Objective obj : {Objective::kAccuracy, Objective::kBalanced}) {
        for (unsigned long long seed : {1ULL, 2ULL}) {
            RandomCase c(seed, 90, 300, 3);
            Score before = plainScore(c.sol._agents._agents, *c.data);
            EXPECT_EQ(score(c.sol, *c.data).classHits, before.classHits);
            std::ostringstream log;
            prune(c.sol, *c.data, obj, log);
            const std::vector<Agent*>& kept = c.sol._agents._agents;
            Score after = plainScore(kept, *c.data);
            EXPECT_EQ(score(c.sol, *c.data).classHits, after.classHits);
            EXPECT_FALSE(better(before, after, obj));
            for (size_t k = 0; k < kept.size(); k++) {
                if (!lastOfAction(kept, k)) {
                    EXPECT_FALSE(better(plainScore(without(kept, k), *c.data), after, obj))
                        << "removing agent " << kept[k]->id() << " would still help";
                }
            }
        }
    }
}

TEST(PruneRandom, ForwardFromAMemberIsNeverWorseThanIt) {
    RandomCase c(3, 120, 300, 3);
    // The start: the first 30 agents (every action among them), pruned, as one seed's own
    // pruned classifier is a subset of a union of seeds.
    Solution start;
    firstAgents(c, 30, start);
    std::ostringstream startLog;
    prune(start, *c.data, Objective::kAccuracy, startLog);
    Score startScore = plainScore(start._agents._agents, *c.data);
    // The plain forward search: every addition scored by a full scan.
    std::vector<Agent*> chosen, rest;
    for (Agent* a : c.sol._agents._agents) {
        bool in = false;
        for (const Agent* b : start._agents)
            in = in || b->id() == a->id();
        (in ? chosen : rest).push_back(a);
    }
    std::string expected;
    for (Score now = startScore;;) {
        int best = -1;
        Score bestScore;
        for (size_t k = 0; k < rest.size(); k++) {
            std::vector<Agent*> with = chosen;
            // Scan order is the classifier's: put the candidate where it stands in it.
            with.push_back(rest[k]);
            std::vector<Agent*> ordered;
            for (Agent* a : c.sol._agents._agents)
                if (std::find(with.begin(), with.end(), a) != with.end())
                    ordered.push_back(a);
            Score sc = plainScore(ordered, *c.data);
            if (sc.hits > now.hits &&
                (best < 0 || sc.hits > bestScore.hits ||
                 (sc.hits == bestScore.hits && rest[k]->id() > rest[best]->id()))) {
                best = static_cast<int>(k);
                bestScore = sc;
            }
        }
        if (best < 0)
            break;
        expected += "added agent " + std::to_string(rest[best]->id()) + " ";
        chosen.push_back(rest[best]);
        rest.erase(rest.begin() + best);
        now = bestScore;
    }
    std::ostringstream log;
    pruneFrom(c.sol, start, *c.data, Objective::kAccuracy, log);
    std::string got;
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("added agent ", 0) == 0)
            got += line.substr(0, line.find(" action")) + " ";
    EXPECT_NE(expected, "");
    EXPECT_EQ(got, expected);
    Score after = plainScore(c.sol._agents._agents, *c.data);
    EXPECT_GE(after.hits, startScore.hits);
    EXPECT_EQ(score(c.sol, *c.data).hits, after.hits);
    EXPECT_NE(log.str().find("forward search from " + std::to_string(start._agents.size())),
              std::string::npos);
}

TEST(PruneRandom, TheThreadCountChangesNothing) {
    std::string logs[2];
    std::vector<long> kept[2];
    for (int k = 0; k < 2; k++) {
        setNumThreads(k == 0 ? 1 : 4);
        RandomCase c(4, 100, 700, 3);
        Solution start;
        firstAgents(c, 12, start);
        std::ostringstream log;
        pruneFrom(c.sol, start, *c.data, Objective::kBalanced, log);
        logs[k] = log.str();
        for (const Agent* a : c.sol._agents)
            kept[k].push_back(a->id());
    }
    setNumThreads(0);
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(kept[0], kept[1]);
}

namespace {

// A classifier and data made for near ties at the sizes of a real pruning: 130 agents of 4
// classes, most reading one feature into the logistic, over 700 patterns whose features step by
// less than the tie tolerance's worth of bid, many of them saturated; the kept bids of a
// pattern then end inside chains of tied bids.
struct NearTies {
    static constexpr int kFeatures = 4, kClasses = 4;
    Solution sol;
    std::unique_ptr<DataSet> data;
    unsigned long long state;

    unsigned next(unsigned n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((state >> 33) % n);
    }

    explicit NearTies(unsigned long long seed) : state(seed) {
        std::ostringstream text;
        text.precision(17);
        for (int p = 0; p < 700; p++) {
            int cat = static_cast<int>(next(kClasses));
            for (int f = 0; f < kFeatures; f++) {
                // Near 0 a step of 2e-5 moves the bid by 5e-6: a few steps stay tied.
                double x = (f == cat ? 3e-4 : 0.0) + 2e-5 * next(20);
                if (next(5) == 0)
                    x = 14.0 + 0.5 * next(4);  // saturated: bids tied near 1
                text << x << " ";
            }
            text << cat << "\n";
        }
        data.reset(new DataSet(writeTemp(text.str()), kFeatures, 700));
        sol._numFeatures = kFeatures;
        for (int c = 0; c < kClasses; c++)
            sol._categories.push_back(c);
        for (int a = 0; a < 130; a++) {
            std::vector<instruction> prog;
            unsigned f = next(kFeatures);
            // r0 = r0 + x[f], some twice (a longer program, the same bid) or also minus x[g].
            prog.push_back(instruction(1UL | static_cast<unsigned long>(f) << kSrcShift));
            if (next(3) == 0)
                prog.push_back(
                    instruction(1UL | static_cast<unsigned long>(next(kFeatures)) << kSrcShift));
            if (next(4) == 0)
                prog.push_back(instruction(
                    1UL | 2UL | static_cast<unsigned long>(next(kFeatures)) << kSrcShift));
            // Ids out of scan order, so that ties are not decided by position.
            sol._agents.pushBack(new Agent((a * 37) % 1009 + 1, a % kClasses, 0, kFeatures, prog));
        }
    }
};

}  // namespace

TEST(PruneRandom, ForwardAddsWhatThePlainScanWouldAmongNearTies) {
    // From one agent of each class, and from 40 agents, whose kept bids are then cut.
    for (auto [seed, startSize] :
         {std::pair<unsigned long long, int>{3, 4}, {4, 4}, {5, 40}, {6, 40}}) {
        NearTies c(seed);
        const std::vector<Agent*> all = c.sol._agents._agents;
        Solution start;
        start._numFeatures = c.sol._numFeatures;
        start._categories = c.sol._categories;
        std::vector<char> in(all.size(), 0);
        for (int k = 0; k < startSize; k++) {
            start._agents.pushBack(
                new Agent(all[k]->id(), all[k]->action(), 0, NearTies::kFeatures, all[k]->_bid));
            in[k] = 1;
        }
        // The greedy forward search by the plain rule: the addition that most raises the hits
        // (ties: the larger id), while one does.
        std::vector<long> want;
        for (;;) {
            auto members = [&](int extra) {
                std::vector<Agent*> v;
                for (size_t a = 0; a < all.size(); a++)
                    if (in[a] || static_cast<int>(a) == extra)
                        v.push_back(all[a]);
                return v;
            };
            Score now = plainScore(members(-1), *c.data), best = now;
            int pick = -1;
            for (size_t a = 0; a < all.size(); a++) {
                if (in[a])
                    continue;
                Score sc = plainScore(members(static_cast<int>(a)), *c.data);
                if (better(sc, now, Objective::kAccuracy) &&
                    (pick < 0 || better(sc, best, Objective::kAccuracy) ||
                     (!better(best, sc, Objective::kAccuracy) && all[a]->id() > all[pick]->id()))) {
                    pick = static_cast<int>(a);
                    best = sc;
                }
            }
            if (pick < 0)
                break;
            in[pick] = 1;
            want.push_back(all[pick]->id());
        }
        std::ostringstream log;
        pruneFrom(c.sol, start, *c.data, Objective::kAccuracy, log);
        std::string text = log.str();
        std::istringstream lines(text.substr(text.find("forward search from")));
        std::vector<long> added;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("added agent ", 0) == 0)
                added.push_back(std::stol(line.substr(12)));
        EXPECT_GE(want.size(), 3u) << "seed " << seed << ": too few additions to tell";
        EXPECT_EQ(added, want) << "seed " << seed << "\n" << text;
        // The kept result scores by the plain rule what the search's own bookkeeping said.
        std::string last = text.substr(text.rfind("backward: hit fraction"));
        bool forward = last.find("kept forward") != std::string::npos;
        double said = std::stod(
            last.substr(last.find(forward ? "forward: hit fraction " : "backward: hit fraction ") +
                        (forward ? 22 : 23)));
        double plain =
            static_cast<double>(plainScore(c.sol._agents._agents, *c.data).hits) / c.data->size();
        EXPECT_NEAR(plain, said, 1e-6) << "seed " << seed << "\n" << last;
    }
}
