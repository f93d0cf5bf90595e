#include "classifier/prune.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/eval.h"
#include "base/misc.h"
#include "engine/parallel.h"

namespace {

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

bool higher(const Entry& x, const Entry& y) {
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

    void init(Solution& sol, DataSet& d, const std::vector<char>& start) {
        data = &d;
        agents = sol._agents._agents;
        P = d.size();
        keys = TieKeys(agents.data(), static_cast<long>(agents.size()));
        for (long p = 0; p < P; p++)
            everyPattern.push_back(p);
        alive = start;
    }

    bool winsTie(int a, int b) const { return keys.winsTie(a, b); }

    // Lists in `bidders` the agents whose alive flag is `which`; returns the bid steps their
    // programs take on one pattern.
    double listBidders(char which) {
        bidders.clear();
        bidderAt.clear();
        double steps = 0;
        for (size_t a = 0; a < agents.size(); a++)
            if (alive[a] == which) {
                bidders.push_back(agents[a]);
                bidderAt.push_back(static_cast<int>(a));
                steps += bidSteps(agents[a]->_eval);
            }
        return steps;
    }

    // The bids of the n agents `who` on the `count` patterns listed at `pats`, into s.table.
    void bidOn(Agent* const* who, long n, const long* pats, long count, Layout layout,
               Scratch& s) const {
        s.block.resize(static_cast<size_t>(data->dim()) * count);
        gatherFeatures(*data, pats, count, s.block.data());
        bidTable(who, n, PatternSet{s.block.data(), count, count, nullptr}, layout, s.table);
    }

    // Makes the kept bids of `pats` anew from the programs of the alive agents.
    void refill(const std::vector<long>& pats) {
        if (pats.empty())
            return;
        const double steps = listBidders(1);
        const long N = static_cast<long>(pats.size()), B = static_cast<long>(bidders.size());
        long chunks = (N + kChunk - 1) / kChunk;
        // Each chunk fills the kept lists of its own patterns.
        parallelFor<Scratch>(chunks, evalThreads(Loop::kPruning, N * (steps + 4.0 * B)), [&](long c, Scratch& s) {
            long from = c * kChunk, n = std::min(kChunk, N - from);
            bidOn(bidders.data(), B, &pats[from], n, Layout::kByPattern, s);
            const long stride = s.table.agentStride();
            for (long i = 0; i < n; i++) {
                const double* col = s.table.column(i);
                s.all.clear();
                for (long k = 0; k < B; k++)
                    s.all.push_back(Entry{col[k * stride], bidderAt[k]});
                make(s.all, kept[pats[from + i]]);
            }
        });
    }

    // The highest entries of `all` as whole clusters.
    void make(std::vector<Entry>& all, Kept& k) const {
        size_t n = all.size(), m = std::min(n, kKeep);
        size_t cut = 0;
        if (m < n) {
            std::nth_element(all.begin(), all.begin() + m, all.end(), higher);
            std::sort(all.begin(), all.begin() + m, higher);
            int clusters = 0;
            for (size_t j = 1; j <= m; j++)
                if (!bidsTie(all[j - 1].bid, all[j].bid)) {
                    cut = j;
                    clusters++;
                }
            if (clusters < kKeepClusters)
                cut = 0;
        }
        if (cut == 0) {  // few agents, or wide ties: sort them all
            std::sort(all.begin(), all.end(), higher);
            int clusters = 0;
            cut = n;
            for (size_t j = 1; j < n; j++)
                if (!bidsTie(all[j - 1].bid, all[j].bid) && ++clusters >= kKeepClusters && j >= m) {
                    cut = j;
                    break;
                }
        }
        k.list.assign(all.begin(), all.begin() + cut);
        k.complete = cut == n;
        k.flat = false;
        settle(k);
    }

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
    void settle(Kept& k) const {
        auto dead = [&](const Entry& e) { return !alive[e.agent]; };
        if (k.flat) {
            while (k.head < k.top && dead(k.list[k.head]))
                k.head++;
            if (k.head < k.top)
                return;
            k.list.erase(k.list.begin(), k.list.begin() + k.top);
            k.flat = false;
        }
        k.list.erase(std::remove_if(k.list.begin(), k.list.end(), dead), k.list.end());
        if (k.list.empty())
            return;
        size_t c1 = clusterEnd(k.list, 0, k.list.size());
        if (!bidsTie(k.list[0].bid, k.list[c1 - 1].bid))
            return;
        std::sort(k.list.begin(), k.list.begin() + c1,
                  [&](const Entry& x, const Entry& y) { return winsTie(x.agent, y.agent); });
        k.flat = true;
        k.top = static_cast<unsigned>(c1);
        k.head = 0;
    }

    // The alive entries below a flat top cluster, highest first.
    void tail(const Kept& k, std::vector<Entry>& out) const {
        out.clear();
        for (size_t j = k.top; j < k.list.size(); j++)
            if (alive[k.list[j].agent])
                out.push_back(k.list[j]);
    }

    // Enough kept to score any single removal: every alive agent, or a top cluster of two or
    // more, or a whole cluster below the top one.
    bool sufficient(Kept& k) const {
        settle(k);
        if (k.complete)
            return true;
        if (k.list.empty())
            return false;
        if (!k.flat)
            return true;  // a top cluster of two or more
        for (size_t j = k.head + 1; j < k.list.size(); j++)
            if (alive[k.list[j].agent])
                return true;
        return false;
    }

    // Winner of the scan, in agent order, over live[from, end) without index `skip`; marks the
    // entries that were the winner at some point in `chain` when given.
    int scanWinner(const std::vector<Entry>& live, size_t from, size_t end, size_t skip,
                   std::vector<int>& members, std::vector<int>* chain) const {
        members.clear();
        for (size_t j = from; j < end; j++)
            if (j != skip)
                members.push_back(static_cast<int>(j));
        std::sort(members.begin(), members.end(),
                  [&](int x, int y) { return live[x].agent < live[y].agent; });
        size_t w = scanLeaders(
            members.size(),
            [&](size_t i, size_t j) {
                const Entry &x = live[members[i]], &y = live[members[j]];
                return keys.outbids(x.bid, x.agent, y.bid, y.agent);
            },
            [&](size_t i) {
                if (chain)
                    chain->push_back(members[i]);
            });
        return live[members[w]].agent;
    }

    // The tie-best agent of live[from, end).
    int tieBest(const std::vector<Entry>& live, size_t from, size_t end) const {
        int best = live[from].agent;
        for (size_t j = from + 1; j < end; j++)
            if (winsTie(live[j].agent, best))
                best = live[j].agent;
        return best;
    }

    // Winner of the whole cluster live[from, end) (highest first).
    int clusterWinner(const std::vector<Entry>& live, size_t from, size_t end,
                      std::vector<int>& members) const {
        if (bidsTie(live[from].bid, live[end - 1].bid))
            return tieBest(live, from, end);
        return scanWinner(live, from, end, live.size(), members, nullptr);
    }

    // The alive kept entries of p, highest first.
    void byBid(long p, std::vector<Entry>& out) const {
        out.clear();
        for (const Entry& e : kept[p].list)
            if (alive[e.agent])
                out.push_back(e);
        std::sort(out.begin(), out.end(), higher);
    }

    // The patterns whose kept bids agent c (not alive) would enter, from its bids in s.table.
    std::vector<long> reachedBy(int c, Scratch& s) const {
        // One agent: by pattern, so that its blocks of patterns spread over the threads.
        bidOn(&agents[c], 1, everyPattern.data(), P, Layout::kByPattern, s);
        std::vector<long> reach;
        for (long p = 0; p < P; p++) {
            double lowest = 2.0;
            for (const Entry& e : kept[p].list)
                if (alive[e.agent])
                    lowest = std::min(lowest, e.bid);
            double b = s.table.column(p)[0];
            if (kept[p].complete || b > lowest || bidsTie(b, lowest))
                reach.push_back(p);
        }
        return reach;
    }
};

// The score of the alive agents made of the patterns' parts: each part is kept with the agents
// whose removal would change it, so that a removal recomputes only the patterns that watch the
// removed agent.
struct Scores {
    const DataSet* data = nullptr;
    std::vector<int> action;  // category index of each agent
    std::vector<int> truth;   // category index of each pattern
    int T = 0;
    std::vector<Contribution> contrib;        // per pattern
    std::vector<std::vector<int>> watchers;  // per agent, patterns that watched it
    std::vector<long> classHits;
    std::vector<long> wins;   // patterns won, per agent
    std::vector<long> delta;  // delta[a * T + t]: change of class t's hits if a were removed
    std::vector<long> stamp;
    long stampNow = 0;
    long watchLive = 0;    // entries of the patterns' watch lists
    long watchStored = 0;  // entries of `watchers`, stale ones included

    void init(const std::vector<Agent*>& agents, const DataSet& d) {
        data = &d;
        T = d.numCategories();
        for (const Agent* a : agents)
            action.push_back(d.getCategoryIndex(a->action()));
        for (long p = 0; p < d.size(); p++)
            truth.push_back(d.getCategoryIndex(d.category(p)));
    }

    // No pattern's part yet.
    void clear() {
        const size_t A = action.size(), P = truth.size();
        contrib.assign(P, {});
        watchers.assign(A, {});
        watchLive = watchStored = 0;
        classHits.assign(T, 0);
        wins.assign(A, 0);
        delta.assign(A * T, 0);
        stamp.assign(P, 0);
    }

    // The balanced mean runs over the categories that have patterns: data lacking a class of
    // the classifier is measured on the classes it has.
    Score scoreOf(std::vector<long> hits) const {
        Score s;
        s.classHits = std::move(hits);
        int present = 0;
        for (int t = 0; t < T; t++) {
            s.hits += s.classHits[t];
            if (data->_categoryCount[t] == 0)
                continue;
            s.balanced += static_cast<double>(s.classHits[t]) / data->_categoryCount[t];
            present++;
        }
        if (present > 0)
            s.balanced /= present;
        return s;
    }
    Score current() const { return scoreOf(classHits); }
    // The score with the class hits changed by row[t] for each category t.
    Score shifted(const long* row) const {
        std::vector<long> h = classHits;
        for (int t = 0; t < T; t++)
            h[t] += row[t];
        return scoreOf(std::move(h));
    }
    Score withoutAgent(int r) const { return shifted(&delta[static_cast<size_t>(r) * T]); }

    // Pattern p's part made anew from its kept bids (which must be sufficient), and added.
    // It writes the shared watch lists, counts and sums, so the parts are made one at a time;
    // `s` is the caller's scratch.
    void contribute(long p, const KeptBids& bids, Kept& kp, Scratch& s) {
        bids.settle(kp);
        Contribution& k = contrib[p];
        watchLive -= static_cast<long>(k.watch.size());
        k.deltas.clear();
        k.watch.clear();
        k.key.clear();
        if (kp.flat)
            fromFlatTop(p, bids, kp, s);
        else
            fromScan(p, bids, kp, s);
        for (int a : k.watch)
            watchers[a].push_back(static_cast<int>(p));
        watchLive += static_cast<long>(k.watch.size());
        watchStored += static_cast<long>(k.watch.size());
        apply(p, 1);
    }

    // A flat top cluster: its first alive entry wins; without it the next alive one of the
    // cluster, else the winner of the cluster below.
    void fromFlatTop(long p, const KeptBids& bids, const Kept& kp, Scratch& s) {
        const std::vector<Entry>& L = kp.list;
        Contribution& k = contrib[p];
        int t = truth[p];
        int best = L[kp.head].agent, w2 = -1;
        k.watch.push_back(best);
        for (size_t j = kp.head + 1; j < kp.top && w2 < 0; j++)
            if (bids.alive[L[j].agent])
                w2 = L[j].agent;
        if (w2 >= 0) {
            k.watch.push_back(w2);
        } else {
            std::vector<Entry>& rest = s.live;
            bids.tail(kp, rest);
            if (!rest.empty()) {
                size_t c2 = KeptBids::clusterEnd(rest, 0, rest.size());
                w2 = bids.clusterWinner(rest, 0, c2, s.members);
                if (bidsTie(rest[0].bid, rest[c2 - 1].bid))
                    k.watch.push_back(w2);
                else
                    for (size_t j = 0; j < c2; j++)
                        k.watch.push_back(rest[j].agent);
            }
        }
        k.winner = best;
        k.key.push_back(best);
        k.hit = action[best] == t;
        if (w2 >= 0 && (action[w2] == t) != k.hit)
            k.deltas.push_back({best, (action[w2] == t) - k.hit});
    }

    // A top cluster that is not flat: the scan over it decides, and only an agent that led the
    // scan at some point, or whose removal splits the cluster, changes the winner when removed.
    void fromScan(long p, const KeptBids& bids, const Kept& kp, Scratch& s) {
        const std::vector<Entry>& L = kp.list;
        Contribution& k = contrib[p];
        int t = truth[p];
        size_t c1 = KeptBids::clusterEnd(L, 0, L.size());
        std::vector<int>& chain = s.chain;
        chain.clear();
        k.winner = bids.scanWinner(L, 0, c1, L.size(), s.members, &chain);
        k.hit = action[k.winner] == t;
        for (size_t j = 0; j < c1; j++) {
            k.watch.push_back(L[j].agent);
            bool inChain =
                std::find(chain.begin(), chain.end(), static_cast<int>(j)) != chain.end();
            bool splits = j > 0 && j + 1 < c1 && !bidsTie(L[j - 1].bid, L[j + 1].bid);
            if (!inChain && !splits)
                continue;  // the same scan without an agent that never led it
            k.key.push_back(L[j].agent);
            int w2 = bids.scanWinner(L, 0, KeptBids::clusterEnd(L, 0, j), j, s.members, nullptr);
            if ((action[w2] == t) != k.hit)
                k.deltas.push_back({L[j].agent, (action[w2] == t) - k.hit});
        }
    }

    void apply(long p, int sign) {
        const Contribution& k = contrib[p];
        int t = truth[p];
        wins[k.winner] += sign;
        classHits[t] += sign * k.hit;
        for (const auto& d : k.deltas)
            delta[static_cast<size_t>(d.first) * T + t] += sign * d.second;
    }

    // Patterns whose part would change without agent a, each once.
    std::vector<long> watching(int a) {
        stampNow++;
        std::vector<long> out;
        for (long p : watchers[a]) {
            const std::vector<int>& w = contrib[p].watch;
            if (stamp[p] != stampNow && std::find(w.begin(), w.end(), a) != w.end()) {
                stamp[p] = stampNow;
                out.push_back(p);
            }
        }
        return out;
    }

    // Drops the stale entries of `watchers` once they outnumber the live ones.
    void tidyWatchers() {
        const long P = static_cast<long>(contrib.size());
        if (watchStored <= 2 * watchLive + P)
            return;
        for (auto& w : watchers)
            w.clear();
        for (long p = 0; p < P; p++)
            for (int a : contrib[p].watch)
                watchers[a].push_back(static_cast<int>(p));
        watchStored = watchLive;
    }

    // Forgets what patterns watched agent r, which is gone.
    void forget(int r) {
        watchStored -= static_cast<long>(watchers[r].size());
        std::vector<int>().swap(watchers[r]);
    }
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

    void init(Solution& sol, DataSet& d, const std::vector<char>& start) {
        bids.init(sol, d, start);
        scores.init(bids.agents, d);
        aliveOfAction.assign(scores.T, 0);
        for (size_t a = 0; a < bids.agents.size(); a++)
            if (bids.alive[a])
                aliveOfAction[scores.action[a]]++;
        rebuild();
    }

    // Every pattern's kept bids and part of the score made anew from the alive agents.
    void rebuild() {
        bids.kept.assign(bids.P, {});
        scores.clear();
        bids.refill(bids.everyPattern);
        for (long p = 0; p < bids.P; p++)
            scores.contribute(p, bids, bids.kept[p], scratch);
    }

    Score current() const { return scores.current(); }
    long aliveCount() const { return std::count(bids.alive.begin(), bids.alive.end(), 1); }
    // Whether agent a may go: alive, and not the last of its action.
    bool removable(size_t a) const { return bids.alive[a] && aliveOfAction[scores.action[a]] > 1; }

    void setAlive(int a, char on) {
        bids.alive[a] = on;
        aliveOfAction[scores.action[a]] += on ? 1 : -1;
    }

    // The parts of `pats` made anew, the kept bids first where they no longer suffice.
    void recontribute(const std::vector<long>& pats) {
        std::vector<long> again;
        for (long p : pats) {
            if (bids.sufficient(bids.kept[p]))
                scores.contribute(p, bids, bids.kept[p], scratch);
            else
                again.push_back(p);
        }
        bids.refill(again);
        for (long p : again)
            scores.contribute(p, bids, bids.kept[p], scratch);
    }

    void remove(int r) {
        scores.tidyWatchers();
        std::vector<long> pats = scores.watching(r);
        for (long p : pats)
            scores.apply(p, -1);
        setAlive(r, 0);
        recontribute(pats);
        scores.forget(r);
    }

    // Adds agent c: the patterns where its bid reaches the kept bids get them anew.
    void add(int c) {
        std::vector<long> reach = bids.reachedBy(c, scratch);
        for (long p : reach)
            scores.apply(p, -1);
        setAlive(c, 1);
        bids.refill(reach);
        for (long p : reach)
            scores.contribute(p, bids, bids.kept[p], scratch);
    }
};

// What the forward search reads of the agents not alive: their bids near each pattern's top
// cluster, and the class hits each one's addition would change.
struct ForwardSearch {
    // The top cluster of a pattern as an addition sees it.
    struct Top {
        double hi = 0, lo = 0, next = 0;
        bool hasNext = false, flat = false;
        int winner = -1, hit = 0;
    };

    static Top topOf(const Selection& s, long p, std::vector<Entry>& live) {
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

    // The bids of the agents not alive that come near some pattern's top cluster, kept per
    // agent (CSR), so that each step of the forward search reads them instead of running the
    // programs again. A bid is kept when it is at least the pattern's `floor`, the top
    // cluster's lowest bid when the cache was made minus kNear; additions only raise a top
    // cluster, save for ties that extend it downwards by less than the tolerance each, and the
    // cache is made again if a cluster ever comes within the tolerance of its floor.
    static constexpr double kNear = 1e-3;
    std::vector<double> floor;   // per pattern
    std::vector<size_t> start;   // per agent, into pats and bids
    std::vector<int> pats;
    std::vector<double> bids;

    struct Hit {
        int agent, pat;
        double bid;
    };

    void makeNear(Selection& s) {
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
                double lowest = topOf(s, p, sc.live).lo - kNear;
                floor[p] = lowest;
                const double* col = sc.table.column(i);
                for (long k = 0; k < C; k++)
                    if (col[k * stride] >= lowest)
                        found[ch].push_back(
                            Hit{kb.bidderAt[k], static_cast<int>(p), col[k * stride]});
            }
        });
        byAgent(found, kb.agents.size());
    }

    // The hits of every chunk, gathered per agent.
    void byAgent(const std::vector<std::vector<Hit>>& found, size_t A) {
        start.assign(A + 1, 0);
        for (const auto& f : found)
            for (const Hit& h : f)
                start[h.agent + 1]++;
        for (size_t a = 0; a < A; a++)
            start[a + 1] += start[a];
        pats.resize(start.back());
        bids.resize(start.back());
        std::vector<size_t> at(start.begin(), start.end() - 1);
        for (const auto& f : found)  // chunk order, so each agent's patterns ascend
            for (const Hit& h : f) {
                pats[at[h.agent]] = h.pat;
                bids[at[h.agent]++] = h.bid;
            }
    }

    // Every pattern's top cluster, with the near bids made again first when they are stale.
    std::vector<Top> tops(Selection& s) {
        std::vector<Top> out(s.bids.P);
        bool stale = floor.empty();
        for (int pass = 0; pass < 2; pass++) {
            if (stale)
                makeNear(s);
            // Each a sort of a pattern's kept entries.
            parallelFor<Scratch>(s.bids.P, evalThreads(Loop::kPruning, 4.0 * kKeep * s.bids.P),
                                 [&](long p, Scratch& sc) { out[p] = topOf(s, p, sc.live); });
            stale = false;
            for (long p = 0; p < s.bids.P && !stale; p++)
                stale = out[p].lo - 2 * kBidTolerance < floor[p];
            if (!stale)
                break;
        }
        return out;
    }

    // The winner of pattern p once agent c, bidding b, is added.
    static int winnerWith(const Selection& s, long p, const Top& tp, int c, double b,
                          Scratch& sc) {
        if (b > tp.hi && !bidsTie(b, tp.hi))
            return c;  // alone above the top cluster
        if (tp.flat && bidsTie(std::max(b, tp.hi), std::min(b, tp.lo)) &&
            (b >= tp.lo || !tp.hasNext || !bidsTie(b, tp.next)))
            return s.bids.winsTie(c, tp.winner) ? c : tp.winner;
        s.bids.byBid(p, sc.merged);
        Entry e{b, c};
        sc.merged.insert(std::upper_bound(sc.merged.begin(), sc.merged.end(), e, higher), e);
        return s.bids.clusterWinner(sc.merged, 0,
                                    KeptBids::clusterEnd(sc.merged, 0, sc.merged.size()),
                                    sc.members);
    }

    // Per candidate (agents not alive), the class hits its addition would change.
    std::vector<long> additionDeltas(Selection& s, const std::vector<int>& cands) {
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
                total[k * T + t] += (s.scores.action[w2] == t) - tp.hit;
            }
        });
        return total;
    }
};

bool preferred(const Score& s, unsigned long id, const Score& best, unsigned long bestId,
               Objective objective) {
    return better(s, best, objective) || (!better(best, s, objective) && id > bestId);
}

double fraction(const Score& s, long n) {
    return static_cast<double>(s.hits) / n;
}

void change(std::ostream& log, const char* what, const Agent* a, const Score& from,
            const Score& to, long n) {
    log << what << " agent " << a->id() << " action " << a->action() << ": hit fraction "
        << fraction(from, n) << " -> " << fraction(to, n) << ", balanced " << from.balanced
        << " -> " << to.balanced << "\n";
}

void backward(Selection& s, Objective objective, std::ostream& log) {
    const std::vector<unsigned long>& ids = s.bids.keys.ids;
    for (;;) {
        Score now = s.current();
        int best = -1;
        Score bestScore;
        for (size_t r = 0; r < s.bids.agents.size(); r++) {
            if (!s.removable(r))
                continue;
            Score sc = s.scores.withoutAgent(static_cast<int>(r));
            if (!better(sc, now, objective))
                continue;
            if (best < 0 || preferred(sc, ids[r], bestScore, ids[best], objective)) {
                best = static_cast<int>(r);
                bestScore = sc;
            }
        }
        if (best < 0)
            return;
        change(log, "removed", s.bids.agents[best], now, bestScore, s.bids.P);
        s.remove(best);
    }
}

// The agents that may go in one round of drops, larger ids first: every alive agent that wins
// no training pattern, whose removal alone changes no winner and that no top cluster needs to
// stay unbroken.
std::vector<int> silentAgents(const Selection& s) {
    const size_t A = s.bids.agents.size();
    std::vector<char> key(A, 0);
    for (const Contribution& k : s.scores.contrib)
        for (int a : k.key)
            key[a] = 1;
    std::vector<char> cand(A, 0);
    for (size_t a = 0; a < A; a++)
        cand[a] = s.bids.alive[a] && s.scores.wins[a] == 0 && !key[a];
    // Removed together they must not open a gap in a top cluster: keep the ones that bridge.
    for (const Kept& k : s.bids.kept) {
        if (k.flat)
            continue;
        const std::vector<Entry>& L = k.list;  // settled: alive only, highest first
        size_t c1 = KeptBids::clusterEnd(L, 0, L.size());
        double lastKept = 0.0;
        bool any = false;
        for (size_t j = 0; j < c1; j++) {
            int a = L[j].agent;
            if (cand[a] && (!any || j + 1 == c1 || bidsTie(lastKept, L[j + 1].bid)))
                continue;
            cand[a] = 0;
            lastKept = L[j].bid;
            any = true;
        }
    }
    std::vector<int> order;
    for (size_t a = 0; a < A; a++)
        if (cand[a])
            order.push_back(static_cast<int>(a));
    const std::vector<unsigned long>& ids = s.bids.keys.ids;
    std::sort(order.begin(), order.end(), [&](int x, int y) { return ids[x] > ids[y]; });
    return order;
}

// One round of drops: at once, the silent agents save the last of an action (in the order
// given); kept only when together they change no pattern's winner, else all are put back.
// Returns how many went.
long dropSilentTogether(Selection& s) {
    std::vector<int> batch;
    for (int a : silentAgents(s))
        if (s.removable(a)) {
            s.setAlive(a, 0);
            batch.push_back(a);
        }
    if (batch.empty())
        return 0;
    const long P = s.bids.P;
    std::vector<int> before(P);
    for (long p = 0; p < P; p++)
        before[p] = s.scores.contrib[p].winner;
    s.rebuild();
    bool same = true;
    for (long p = 0; p < P && same; p++)
        same = s.scores.contrib[p].winner == before[p];
    if (same)
        return static_cast<long>(batch.size());
    // Removals that only together change a winner: none of them at once.
    for (int a : batch)
        s.setAlive(a, 1);
    s.rebuild();
    return 0;
}

// Removes agents that win no training pattern, in rounds of the ones that can go together
// without changing any pattern's winner: a simpler classifier with the same training result.
long dropSilent(Selection& s, std::ostream& log) {
    long dropped = 0;
    for (long n; (n = dropSilentTogether(s)) > 0;)
        dropped += n;
    if (dropped > 0)
        log << "removed " << dropped << " agents that win no training pattern\n";
    return dropped;
}

// Backward elimination, again after every round of dropped agents (which changes what a
// removal leaves), until neither changes anything.
void backwardAndDrop(Selection& s, Objective objective, std::ostream& log) {
    dropSilent(s, log);
    do
        backward(s, objective, log);
    while (dropSilent(s, log) > 0);
}

void forward(Selection& s, Objective objective, std::ostream& log) {
    ForwardSearch search;
    const std::vector<unsigned long>& ids = s.bids.keys.ids;
    for (;;) {
        Score now = s.current();
        std::vector<int> cands;
        for (size_t a = 0; a < s.bids.agents.size(); a++)
            if (!s.bids.alive[a])
                cands.push_back(static_cast<int>(a));
        if (cands.empty())
            return;
        std::vector<long> d = search.additionDeltas(s, cands);
        int best = -1;
        Score bestScore;
        for (size_t k = 0; k < cands.size(); k++) {
            Score sc = s.scores.shifted(&d[k * s.scores.T]);
            int c = cands[k];
            if (!better(sc, now, objective))
                continue;
            if (best < 0 || preferred(sc, ids[c], bestScore, ids[best], objective)) {
                best = c;
                bestScore = sc;
            }
        }
        if (best < 0)
            return;
        change(log, "added", s.bids.agents[best], now, bestScore, s.bids.P);
        s.add(best);
    }
}

// Keeps the agents marked in `keep`, destroys the others.
void keepOnly(Solution& sol, const std::vector<char>& keep) {
    Pop kept;
    for (size_t a = 0; a < sol._agents._agents.size(); a++) {
        if (keep[a])
            kept.pushBack(sol._agents._agents[a]);
        else
            delete sol._agents._agents[a];
    }
    sol._agents = kept;
}

void checkNotEmpty(const Solution& sol) {
    if (sol._agents.size() == 0)
        DIE("no active agents");
}

}  // namespace

bool better(const Score& a, const Score& b, Objective objective) {
    return objective == Objective::kAccuracy ? a.hits > b.hits : a.balanced > b.balanced;
}

Score score(Solution& sol, DataSet& data) {
    checkNotEmpty(sol);
    Selection s;
    s.init(sol, data, std::vector<char>(sol._agents.size(), 1));
    return s.current();
}

void prune(Solution& sol, DataSet& data, Objective objective, std::ostream& log) {
    checkNotEmpty(sol);
    Selection s;
    s.init(sol, data, std::vector<char>(sol._agents.size(), 1));
    backwardAndDrop(s, objective, log);
    keepOnly(sol, s.bids.alive);
}

void pruneFrom(Solution& sol, const Solution& start, DataSet& data, Objective objective,
               std::ostream& log) {
    checkNotEmpty(sol);
    checkNotEmpty(start);
    const std::vector<Agent*>& all = sol._agents._agents;
    std::vector<char> from(all.size(), 0);
    for (const Agent* a : start._agents) {
        size_t k = 0;
        while (k < all.size() &&
               (from[k] || all[k]->action() != a->action() || all[k]->_bid != a->_bid))
            k++;
        if (k == all.size())
            DIE("start agent not in the classifier");
        from[k] = 1;
    }
    log << "backward search from " << all.size() << " agents\n";
    Selection b;
    b.init(sol, data, std::vector<char>(all.size(), 1));
    backwardAndDrop(b, objective, log);
    Score sb = b.current();
    std::vector<char> keepB = b.bids.alive;
    long nb = b.aliveCount();
    b = Selection();

    log << "forward search from " << start._agents.size() << " agents\n";
    Selection f;
    f.init(sol, data, from);
    forward(f, objective, log);
    backwardAndDrop(f, objective, log);
    Score sf = f.current();
    long nf = f.aliveCount();
    bool takeForward = better(sf, sb, objective) || (!better(sb, sf, objective) && nf < nb);
    log << "backward: hit fraction " << fraction(sb, data.size()) << " balanced " << sb.balanced
        << " agents " << nb << "; forward: hit fraction " << fraction(sf, data.size())
        << " balanced " << sf.balanced << " agents " << nf << "; kept "
        << (takeForward ? "forward" : "backward") << "\n";
    keepOnly(sol, takeForward ? f.bids.alive : keepB);
}
