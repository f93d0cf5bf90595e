/*
 * Works out how adding each unchosen agent alone would change the hits per class, without running
 * its program at every step. Bids near or above each pattern's top cluster are cached per agent.
 * Each call first reads the current top clusters, remakes the cache if a cluster has come too
 * close to its floor, and then replays only the candidates' cached bids. The cache outlives the
 * call, so one search object must serve one selection that only gains agents: an agent alive at
 * caching time has no bids in it.
 */
#include "classifier/pruneforward.h"

#include <algorithm>

#include "base/misc.h"
#include "engine/parallel.h"

namespace pruning {

// Pattern p needs at least one alive kept entry, since live[0] is read without a check.
ForwardSearch::Top ForwardSearch::topOf(const Selection& s, long p, std::vector<Entry>& live) {
    s.bids.byBid(p, live);
    size_t c1 = KeptBids::clusterEnd(live, 0, live.size());
    Top t;
    t.hi = live[0].bid;
    t.lo = live[c1 - 1].bid;
    t.flat = bidsTie(t.hi, t.lo);
    t.hasNext = c1 < live.size();
    t.next = t.hasNext ? live[c1].bid : 0.0;
    t.winner = s.scores.contrib[p].winner;
    t.hit = s.scores.contrib[p].hit;
    return t;
}

void ForwardSearch::makeNear(Selection& s) {
    KeptBids& kb = s.bids;
    const long P = kb.P;
    const double steps = kb.listBidders(0);
    floor.assign(P, 0.0);
    long chunks = (P + kChunk - 1) / kChunk;
    const long C = static_cast<long>(kb.bidders.size());
    std::vector<std::vector<Hit>> found(chunks);
    // Each chunk fills its own list and the floors of its own patterns.
    double work = P * (steps + C + 4.0 * kKeep);
    parallelFor<Scratch>(chunks, evalThreads(Loop::kPruning, work), [&](long ch, Scratch& sc) {
        long from = ch * kChunk, n = std::min(kChunk, P - from);
        kb.bidOn(kb.bidders.data(), C, &kb.everyPattern[from], n, Layout::kByPattern, sc);
        const long stride = sc.table.agentStride();
        for (long i = 0; i < n; i++) {
            long p = from + i;
            // With the cluster's lowest bid at 0.8 the floor is 0.799, so a bid of 0.7995 is
            // cached and one of 0.7985 is not.
            double lowest = topOf(s, p, sc.live).lo - kNear;
            floor[p] = lowest;
            const double* col = sc.table.column(i);
            for (long k = 0; k < C; k++)
                if (col[k * stride] >= lowest)
                    found[ch].push_back(Hit{kb.bidderAt[k], static_cast<int>(p), col[k * stride]});
        }
    });
    byAgent(found, kb.agents.size());
}

void ForwardSearch::byAgent(const std::vector<std::vector<Hit>>& found, size_t A) {
    // Counts go in one place late so that the running sum turns them into offsets: agents with 2,
    // 0 and 3 hits give 0, 2, 2, 5.
    start.assign(A + 1, 0);
    for (const auto& f : found)
        for (const Hit& h : f)
            start[h.agent + 1]++;
    for (size_t a = 0; a < A; a++)
        start[a + 1] += start[a];
    pats.resize(start.back());
    bids.resize(start.back());
    // Separate write positions, because start must keep the offsets that readers use.
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (const auto& f : found)  // chunk order, so each agent's patterns ascend
        for (const Hit& h : f) {
            pats[at[h.agent]] = h.pat;
            bids[at[h.agent]++] = h.bid;
        }
}

std::vector<ForwardSearch::Top> ForwardSearch::tops(Selection& s) {
    std::vector<Top> out(s.bids.P);
    bool stale = floor.empty();
    for (int pass = 0; pass < 2; pass++) {
        if (stale)
            makeNear(s);
        // Each a sort of a pattern's kept entries.
        parallelFor<Scratch>(s.bids.P, evalThreads(Loop::kPruning, 4.0 * kKeep * s.bids.P),
                             [&](long p, Scratch& sc) { out[p] = topOf(s, p, sc.live); });
        stale = false;
        // A bid that ties with the cluster's lowest can still win, so every such bid must lie
        // above the floor. If that is in doubt, the second pass remakes the cache from the current
        // clusters.
        for (long p = 0; p < s.bids.P && !stale; p++)
            stale = out[p].lo - 2 * kBidTolerance < floor[p];
        if (!stale)
            break;
    }
    return out;
}

int ForwardSearch::winnerWith(const Selection& s, long p, const Top& tp, int c, double b,
                              Scratch& sc) {
    if (b > tp.hi && !bidsTie(b, tp.hi))
        return c;  // alone above the top cluster
    // The enlarged cluster is still flat and does not reach the next one, so the tie rule between
    // c and the old winner decides. With tolerance d, cluster bid x, b = x - 0.6d and next = x -
    // 1.4d, b ties with both and chains the clusters together, which needs the full merge below.
    if (tp.flat && bidsTie(std::max(b, tp.hi), std::min(b, tp.lo)) &&
        (b >= tp.lo || !tp.hasNext || !bidsTie(b, tp.next)))
        return s.bids.winsTie(c, tp.winner) ? c : tp.winner;
    s.bids.byBid(p, sc.merged);
    Entry e{b, c};
    sc.merged.insert(std::upper_bound(sc.merged.begin(), sc.merged.end(), e, higher), e);
    return s.bids.clusterWinner(sc.merged, 0, KeptBids::clusterEnd(sc.merged, 0, sc.merged.size()),
                                sc.members);
}

std::vector<long> ForwardSearch::additionDeltas(Selection& s, const std::vector<int>& cands) {
    // Must come first: it may refill start, pats and bids, which the work estimate and the loop
    // read.
    std::vector<Top> top = tops(s);
    const int T = s.scores.T;
    const long C = static_cast<long>(cands.size());
    std::vector<long> total(static_cast<size_t>(C) * T, 0);
    // Each candidate fills its own row of `total`; a near bid costs some comparisons, or
    // a merge into the pattern's kept entries.
    double work = static_cast<double>(kKeep) * pats.size();
    parallelFor<Scratch>(C, evalThreads(Loop::kPruning, work), [&](long k, Scratch& sc) {
        int c = cands[k];
        for (size_t j = start[c]; j < start[c + 1]; j++) {
            long p = pats[j];
            double b = bids[j];
            const Top& tp = top[p];
            if (b < tp.lo && !bidsTie(b, tp.lo))
                continue;  // below the top cluster: the winner stays
            int t = s.scores.truth[p], w2 = winnerWith(s, p, tp, c, b, sc);
            // Each pattern adds -1, 0 or 1: a pattern now hit that c would win with a wrong action
            // adds -1 to its class.
            total[k * T + t] += (s.scores.action[w2] == t) - tp.hit;
        }
    });
    return total;
}
}  // namespace pruning
