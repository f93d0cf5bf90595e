// Prune's working state: the agents chosen so far, each pattern's kept bids and each pattern's
// part of the score, changed one agent at a time. Only prune uses it.
#pragma once

#include <utility>
#include <vector>

#include "base/misc.h"
#include "classifier/prune.h"
#include "engine/eval.h"
#include "evolution/solution.h"
#include "files/dataset.h"

namespace pruning {

// Per pattern, the bids of the alive agents matter only near the top: the winner of a scan over
// all of them is the winner of a scan over the top tie cluster alone (the highest bids down to
// the first gap of at least the tie tolerance: every agent above such a gap outbids every agent
// below it, whatever the scan order). So each pattern keeps only its highest bids as whole
// clusters, and is evaluated again from the programs when removals have used them up. In a flat
// cluster (every two bids tied; saturated bids make these large) the tie rule alone decides,
// so such a cluster is kept in tie order and its winner and runner-up are its first two alive
// entries. Each pattern's part of the score is kept with the agents whose removal would change
// it; a removal recomputes only the patterns that watch the removed agent.
constexpr size_t kKeep = 12;      // entries kept per pattern, at least (whole clusters)
constexpr int kKeepClusters = 3;  // and at least this many clusters
constexpr long kChunk = 64;       // patterns evaluated at once by one thread

struct Entry {
    double bid;
    int agent;
};

inline bool higher(const Entry& x, const Entry& y) {
    return x.bid > y.bid || (x.bid == y.bid && x.agent < y.agent);
}

// One pattern's kept bids: highest first; when `flat`, list[0, top) is the top cluster as it
// was made, in tie order (removals keep it a flat top cluster, and the gap below it stays).
struct Kept {
    std::vector<Entry> list;
    unsigned top = 0;
    unsigned head = 0;  // entries of the top cluster before it are not alive
    bool flat = false;
    bool complete = false;  // the list held every agent alive when it was made
};

// A pattern's part of the score: its winner, whether that is a hit, the removals that would
// change the hit (agent, change) and the agents whose removal would change any of it.
struct Contribution {
    int winner = -1;
    int hit = 0;
    std::vector<std::pair<int, int>> deltas;
    std::vector<int> watch;
    std::vector<int> key;  // the agents whose removal alone would change the winner
};

// What one thread needs while it evaluates patterns.
struct Scratch {
    std::vector<double> block;  // transposed features of the patterns being bid on
    BidTable table;
    std::vector<Entry> all, live, merged;
    std::vector<int> members, chain;
};

// The agents a selection chooses among, which of them are alive, and each pattern's kept bids,
// made anew from the programs when removals have used them up.
struct KeptBids {
    DataSet* data = nullptr;
    std::vector<Agent*> agents;  // scan order
    TieKeys keys;
    std::vector<long> everyPattern;  // 0, 1, ..., P - 1
    long P = 0;
    std::vector<char> alive;
    std::vector<Kept> kept;       // per pattern
    std::vector<Agent*> bidders;  // the agents a loop over patterns bids with
    std::vector<int> bidderAt;    // their positions in `agents`

    void init(Solution& sol, DataSet& d, const std::vector<char>& start);

    bool winsTie(int a, int b) const { return keys.winsTie(a, b); }

    // Lists in `bidders` the agents whose alive flag is `which`; returns the bid steps their
    // programs take on one pattern.
    double listBidders(char which);

    // The bids of the n agents `who` on the `count` patterns listed at `pats`, into s.table.
    void bidOn(Agent* const* who, long n, const long* pats, long count, Layout layout,
               Scratch& s) const;

    // Makes the kept bids of `pats` anew from the programs of the alive agents.
    void refill(const std::vector<long>& pats);

    // The highest entries of `all` as whole clusters.
    void make(std::vector<Entry>& all, Kept& k) const;

    // End (exclusive) of the tie cluster of `live` (highest first) that starts at `from`,
    // leaving out index `skip`.
    static size_t clusterEnd(const std::vector<Entry>& live, size_t from, size_t skip) {
        if (from == skip)
            from++;
        size_t last = from, j = from + 1;
        for (; j < live.size(); j++) {
            if (j == skip)
                continue;
            if (!bidsTie(live[last].bid, live[j].bid))
                break;
            last = j;
        }
        return j;
    }

    // Drops what is not alive and, when the top cluster is flat, puts it in tie order.
    void settle(Kept& k) const;

    // The alive entries below a flat top cluster, highest first.
    void tail(const Kept& k, std::vector<Entry>& out) const;

    // Enough kept to score any single removal: every alive agent, or a top cluster of two or
    // more, or a whole cluster below the top one.
    bool sufficient(Kept& k) const;

    // Winner of the scan, in agent order, over live[from, end) without index `skip`; marks the
    // entries that were the winner at some point in `chain` when given.
    int scanWinner(const std::vector<Entry>& live, size_t from, size_t end, size_t skip,
                   std::vector<int>& members, std::vector<int>* chain) const;

    // The tie-best agent of live[from, end).
    int tieBest(const std::vector<Entry>& live, size_t from, size_t end) const;

    // Winner of the whole cluster live[from, end) (highest first).
    int clusterWinner(const std::vector<Entry>& live, size_t from, size_t end,
                      std::vector<int>& members) const;

    // The alive kept entries of p, highest first.
    void byBid(long p, std::vector<Entry>& out) const;

    // The patterns whose kept bids agent c (not alive) would enter, from its bids in s.table.
    std::vector<long> reachedBy(int c, Scratch& s) const;
};

// The score of the alive agents made of the patterns' parts: each part is kept with the agents
// whose removal would change it, so that a removal recomputes only the patterns that watch the
// removed agent.
struct Scores {
    const DataSet* data = nullptr;
    std::vector<int> action;  // category index of each agent
    std::vector<int> truth;   // category index of each pattern
    int T = 0;
    std::vector<Contribution> contrib;       // per pattern
    std::vector<std::vector<int>> watchers;  // per agent, patterns that watched it
    std::vector<long> classHits;
    std::vector<long> wins;   // patterns won, per agent
    std::vector<long> delta;  // delta[a * T + t]: change of class t's hits if a were removed
    std::vector<long> stamp;
    long stampNow = 0;
    long watchLive = 0;    // entries of the patterns' watch lists
    long watchStored = 0;  // entries of `watchers`, stale ones included

    void init(const std::vector<Agent*>& agents, const DataSet& d);

    // No pattern's part yet.
    void clear();

    // The balanced mean runs over the categories that have patterns: data lacking a class of
    // the classifier is measured on the classes it has.
    Score scoreOf(std::vector<long> hits) const;
    Score current() const { return scoreOf(classHits); }
    // The score with the class hits changed by row[t] for each category t.
    Score shifted(const long* row) const;
    Score withoutAgent(int r) const { return shifted(&delta[static_cast<size_t>(r) * T]); }

    // Pattern p's part made anew from its kept bids (which must be sufficient), and added.
    // It writes the shared watch lists, counts and sums, so the parts are made one at a time;
    // `s` is the caller's scratch.
    void contribute(long p, const KeptBids& bids, Kept& kp, Scratch& s);

    // A flat top cluster: its first alive entry wins; without it the next alive one of the
    // cluster, else the winner of the cluster below.
    void fromFlatTop(long p, const KeptBids& bids, const Kept& kp, Scratch& s);

    // A top cluster that is not flat: the scan over it decides, and only an agent that led the
    // scan at some point, or whose removal splits the cluster, changes the winner when removed.
    void fromScan(long p, const KeptBids& bids, const Kept& kp, Scratch& s);

    // Adds pattern p's part to the counts and sums (sign 1) or takes it away (sign -1).
    void apply(long p, int sign);

    // Patterns whose part would change without agent a, each once.
    std::vector<long> watching(int a);

    // Drops the stale entries of `watchers` once they outnumber the live ones.
    void tidyWatchers();

    // Forgets what patterns watched agent r, which is gone.
    void forget(int r);
};

// The agents chosen so far (the alive ones): their kept bids and their score, changed one
// agent at a time.
struct Selection {
    KeptBids bids;
    Scores scores;
    std::vector<int> aliveOfAction;
    // For the steps that run on the calling thread alone; a parallel loop gives each of its
    // threads a scratch of its own.
    Scratch scratch;

    void init(Solution& sol, DataSet& d, const std::vector<char>& start);

    // Every pattern's kept bids and part of the score made anew from the alive agents.
    void rebuild();

    Score current() const { return scores.current(); }
    long aliveCount() const;
    // Whether agent a may go: alive, and not the last of its action.
    bool removable(size_t a) const { return bids.alive[a] && aliveOfAction[scores.action[a]] > 1; }

    void setAlive(int a, char on) {
        bids.alive[a] = on;
        aliveOfAction[scores.action[a]] += on ? 1 : -1;
    }

    // The parts of `pats` made anew, the kept bids first where they no longer suffice.
    void recontribute(const std::vector<long>& pats);

    void remove(int r);

    // Adds agent c: the patterns where its bid reaches the kept bids get them anew.
    void add(int c);
};

}  // namespace pruning
