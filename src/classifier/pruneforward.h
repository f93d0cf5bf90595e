// Prune's forward search: what adding each agent not chosen would change, read from the bids
// of those agents near each pattern's top cluster. Only prune uses it.
#pragma once

#include <cstddef>
#include <vector>

#include "classifier/pruneselection.h"

namespace pruning {

// What the forward search reads of the agents not alive: their bids near each pattern's top
// cluster, and the class hits each one's addition would change.
struct ForwardSearch {
    // The top cluster of a pattern as an addition sees it.
    struct Top {
        double hi = 0, lo = 0, next = 0;
        bool hasNext = false, flat = false;
        int winner = -1, hit = 0;
    };

    static Top topOf(const Selection& s, long p, std::vector<Entry>& live);

    // The bids of the agents not alive that come near some pattern's top cluster, kept per
    // agent (CSR), so that each step of the forward search reads them instead of running the
    // programs again. A bid is kept when it is at least the pattern's `floor`, the top
    // cluster's lowest bid when the cache was made minus kNear; additions only raise a top
    // cluster, save for ties that extend it downwards by less than the tolerance each, and the
    // cache is made again if a cluster ever comes within the tolerance of its floor.
    static constexpr double kNear = 1e-3;
    std::vector<double> floor;  // per pattern
    std::vector<size_t> start;  // per agent, into pats and bids
    std::vector<int> pats;
    std::vector<double> bids;

    struct Hit {
        int agent, pat;
        double bid;
    };

    void makeNear(Selection& s);

    // The hits of every chunk, gathered per agent.
    void byAgent(const std::vector<std::vector<Hit>>& found, size_t A);

    // Every pattern's top cluster, with the near bids made again first when they are stale.
    std::vector<Top> tops(Selection& s);

    // The winner of pattern p once agent c, bidding b, is added.
    static int winnerWith(const Selection& s, long p, const Top& tp, int c, double b, Scratch& sc);

    // Per candidate (agents not alive), the class hits its addition would change.
    std::vector<long> additionDeltas(Selection& s, const std::vector<int>& cands);
};

}  // namespace pruning
