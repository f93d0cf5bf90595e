#include "engine/eval.h"

#include <algorithm>
#include <vector>

#include "evolution/agent.h"
#include "test_util.h"

namespace {

// Patterns of a few features, one row each, and the agents that bid on them; every bid the
// evaluator gives must be what the plain interpreter gives.
struct CacheCase {
    static constexpr int kDim = 5;
    std::vector<double> rows;  // pattern p's features at rows[p * kDim]
    std::vector<Agent*> agents;
    unsigned long long s = 7;

    unsigned next(unsigned n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((s >> 33) % n);
    }
    std::vector<instruction> randomProgram() {
        std::vector<instruction> prog;
        for (int i = 1 + static_cast<int>(next(8)); i > 0; i--)
            prog.push_back(instruction(next(1 << 13)));
        return prog;
    }
    CacheCase(long patterns, int numAgents) {
        for (long i = 0; i < patterns * kDim; i++)
            rows.push_back(next(4000) / 100.0 - 20.0);
        for (int a = 0; a < numAgents; a++)
            agents.push_back(new Agent(a + 1, 0, 0, kDim, randomProgram()));
    }
    ~CacheCase() {
        for (Agent* a : agents)
            delete a;
    }

    // The bid table, by agent, on the patterns `ids` (ascending), taking and keeping cached bids;
    // checked bid by bid against the interpreter.
    void checkOn(const std::vector<long>& ids, const char* what) {
        const long m = static_cast<long>(ids.size());
        std::vector<double> features(static_cast<size_t>(kDim) * m);
        for (long j = 0; j < m; j++)
            for (int k = 0; k < kDim; k++)
                features[k * m + j] = rows[ids[j] * kDim + k];
        BidTable table;
        bidTable(agents.data(), static_cast<long>(agents.size()),
                 PatternSet{features.data(), m, m, ids.data()}, Layout::kByAgent, table);
        double REG[8];
        for (size_t a = 0; a < agents.size(); a++)
            for (long j = 0; j < m; j++)
                ASSERT_EQ(table.at(static_cast<long>(a), j),
                          programBid(agents[a]->_bid, kDim, &rows[ids[j] * kDim], REG))
                    << what << ": agent " << a << ", pattern " << ids[j];
    }
};

std::vector<long> everyKth(long n, long k, long from = 0) {
    std::vector<long> ids;
    for (long p = from; p < n; p += k)
        ids.push_back(p);
    return ids;
}

TEST(BidCache, ManyMissesInOneCallAndAReprogrammedAgent) {
    // More agents than 64 and more patterns than one block of 256, so that the misses of one
    // call, scattered between known bids, fill several blocks of gathered features.
    CacheCase c(1500, 70);
    c.checkOn(everyKth(1500, 3), "first call, all misses");
    c.checkOn(everyKth(1500, 1), "1000 misses between 500 known bids");
    c.checkOn(everyKth(1500, 5), "all known");
    c.checkOn(everyKth(1500, 2), "600 misses between 150 known bids");
    // A changed program bids anew on every pattern, the ones it knew included.
    for (size_t a = 0; a < c.agents.size(); a += 7)
        c.agents[a]->setProgram(c.randomProgram());
    c.checkOn(everyKth(1500, 2), "reprogrammed agents");
}

TEST(BidCache, KnownBidsAreTakenNotComputedAgain) {
    CacheCase c(1500, 70);
    struct Step {
        std::vector<long> ids;
        long known;  // patterns of the call that the call before asked for too
    } steps[] = {{everyKth(1500, 3), 0},
                 {everyKth(1500, 1), 500},
                 {everyKth(1500, 5), 300},
                 {everyKth(1500, 2), 150},
                 {everyKth(1500, 2), 750}};
    for (const Step& s : steps) {
        long before = cachedBidsTaken();
        c.checkOn(s.ids, "a call");
        EXPECT_EQ(cachedBidsTaken() - before, s.known * 70) << s.ids.size() << " patterns";
    }
}

}  // namespace
