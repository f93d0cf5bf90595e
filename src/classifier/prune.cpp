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

bool tied(double a, double b) {
    return std::fabs(a - b) < kBidTolerance;
}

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

struct Selection {
    DataSet* data = nullptr;
    std::vector<Agent*> agents;  // scan order
    std::vector<int> action;     // category index of each agent
    std::vector<size_t> sizes;
    std::vector<unsigned long> ids;
    std::vector<int> truth;  // category index of each pattern
    std::vector<long> everyPattern;  // 0, 1, ..., P - 1
    long P = 0;
    int T = 0;

    std::vector<char> alive;
    std::vector<int> aliveOfAction;
    std::vector<Kept> kept;                   // per pattern
    std::vector<Contribution> contrib;        // per pattern
    std::vector<std::vector<int>> watchers;  // per agent, patterns that watched it
    std::vector<long> classHits;
    std::vector<long> wins;   // patterns won, per agent
    std::vector<long> delta;  // delta[a * T + t]: change of class t's hits if a were removed
    std::vector<long> stamp;
    long stampNow = 0;
    std::vector<Agent*> bidders;  // the agents a loop over patterns bids with
    std::vector<int> bidderAt;    // their positions in `agents`
    long watchLive = 0;    // entries of the patterns' watch lists
    long watchStored = 0;  // entries of `watchers`, stale ones included
    Scratch scratch;

    void init(Solution& sol, DataSet& d, const std::vector<char>& start) {
        data = &d;
        agents = sol._agents._agents;
        long A = static_cast<long>(agents.size());
        T = d.numCategories();
        P = d.size();
        for (const Agent* a : agents) {
            action.push_back(d.getCategoryIndex(a->action()));
            sizes.push_back(a->_bid.size());
            ids.push_back(a->_id);
        }
        for (long p = 0; p < P; p++) {
            truth.push_back(d.getCategoryIndex(d.category(p)));
            everyPattern.push_back(p);
        }
        alive = start;
        aliveOfAction.assign(T, 0);
        for (long a = 0; a < A; a++)
            if (alive[a])
                aliveOfAction[action[a]]++;
        rebuild();
    }

    // Every pattern's kept bids and part of the score made anew from the alive agents.
    void rebuild() {
        const size_t A = agents.size();
        kept.assign(P, {});
        contrib.assign(P, {});
        watchers.assign(A, {});
        watchLive = watchStored = 0;
        classHits.assign(T, 0);
        wins.assign(A, 0);
        delta.assign(A * T, 0);
        stamp.assign(P, 0);
        refill(everyPattern);
        for (long p = 0; p < P; p++)
            contribute(p);
    }

    // Every category of the data set has a pattern, so every one counts in the balanced mean.
    Score scoreOf(std::vector<long> hits) const {
        Score s;
        s.classHits = std::move(hits);
        for (int t = 0; t < T; t++) {
            s.hits += s.classHits[t];
            s.balanced += static_cast<double>(s.classHits[t]) / data->_categoryCount[t];
        }
        if (T > 0)
            s.balanced /= T;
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
    long aliveCount() const { return std::count(alive.begin(), alive.end(), 1); }

    bool winsTie(int a, int b) const { return Agent::winsTie(sizes[a], ids[a], sizes[b], ids[b]); }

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
                steps += static_cast<double>(agents[a]->_eval._code.size()) + 2;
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
        parallelFor<Scratch>(chunks, evalThreads(N * (steps + 4.0 * B)), [&](long c, Scratch& s) {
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
                if (!tied(all[j - 1].bid, all[j].bid)) {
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
                if (!tied(all[j - 1].bid, all[j].bid) && ++clusters >= kKeepClusters && j >= m) {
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
            if (!tied(live[last].bid, live[j].bid))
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
        if (!tied(k.list[0].bid, k.list[c1 - 1].bid))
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
        int w = -1;
        for (int j : members) {
            int a = live[j].agent;
            if (w < 0 || Agent::outbids(live[j].bid, sizes[a], ids[a], live[w].bid,
                                        sizes[live[w].agent], ids[live[w].agent])) {
                w = j;
                if (chain)
                    chain->push_back(j);
            }
        }
        return live[w].agent;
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
        if (tied(live[from].bid, live[end - 1].bid))
            return tieBest(live, from, end);
        return scanWinner(live, from, end, live.size(), members, nullptr);
    }

    // Pattern p's part of the score made anew from its kept bids (which must be sufficient),
    // and added.
    void contribute(long p) {
        Kept& kp = kept[p];
        settle(kp);
        const std::vector<Entry>& L = kp.list;
        Contribution& k = contrib[p];
        watchLive -= static_cast<long>(k.watch.size());
        k.deltas.clear();
        k.watch.clear();
        k.key.clear();
        int t = truth[p];
        if (kp.flat) {
            int best = L[kp.head].agent, w2 = -1;
            k.watch.push_back(best);
            for (size_t j = kp.head + 1; j < kp.top && w2 < 0; j++)
                if (alive[L[j].agent])
                    w2 = L[j].agent;
            if (w2 >= 0) {
                k.watch.push_back(w2);
            } else {
                std::vector<Entry>& rest = scratch.live;
                tail(kp, rest);
                if (!rest.empty()) {
                    size_t c2 = clusterEnd(rest, 0, rest.size());
                    w2 = clusterWinner(rest, 0, c2, scratch.members);
                    if (tied(rest[0].bid, rest[c2 - 1].bid))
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
        } else {
            size_t c1 = clusterEnd(L, 0, L.size());
            std::vector<int>& chain = scratch.chain;
            chain.clear();
            k.winner = scanWinner(L, 0, c1, L.size(), scratch.members, &chain);
            k.hit = action[k.winner] == t;
            for (size_t j = 0; j < c1; j++) {
                k.watch.push_back(L[j].agent);
                bool inChain = std::find(chain.begin(), chain.end(), static_cast<int>(j)) !=
                               chain.end();
                bool splits = j > 0 && j + 1 < c1 && !tied(L[j - 1].bid, L[j + 1].bid);
                if (!inChain && !splits)
                    continue;  // the same scan without an agent that never led it
                k.key.push_back(L[j].agent);
                int w2 = scanWinner(L, 0, clusterEnd(L, 0, j), j, scratch.members, nullptr);
                if ((action[w2] == t) != k.hit)
                    k.deltas.push_back({L[j].agent, (action[w2] == t) - k.hit});
            }
        }
        for (int a : k.watch)
            watchers[a].push_back(static_cast<int>(p));
        watchLive += static_cast<long>(k.watch.size());
        watchStored += static_cast<long>(k.watch.size());
        apply(p, 1);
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
        if (watchStored <= 2 * watchLive + P)
            return;
        for (auto& w : watchers)
            w.clear();
        for (long p = 0; p < P; p++)
            for (int a : contrib[p].watch)
                watchers[a].push_back(static_cast<int>(p));
        watchStored = watchLive;
    }

    void remove(int r) {
        tidyWatchers();
        std::vector<long> pats = watching(r);
        for (long p : pats)
            apply(p, -1);
        alive[r] = 0;
        aliveOfAction[action[r]]--;
        std::vector<long> again;
        for (long p : pats) {
            if (sufficient(kept[p]))
                contribute(p);
            else
                again.push_back(p);
        }
        refill(again);
        for (long p : again)
            contribute(p);
        watchStored -= static_cast<long>(watchers[r].size());
        std::vector<int>().swap(watchers[r]);
    }

    // Adds agent c: the patterns where its bid reaches the kept bids get them anew.
    void add(int c) {
        // One agent: by pattern, so that its blocks of patterns spread over the threads.
        bidOn(&agents[c], 1, everyPattern.data(), P, Layout::kByPattern, scratch);
        const BidTable& table = scratch.table;
        std::vector<long> reach;
        for (long p = 0; p < P; p++) {
            double lowest = 2.0;
            for (const Entry& e : kept[p].list)
                if (alive[e.agent])
                    lowest = std::min(lowest, e.bid);
            double b = table.column(p)[0];
            if (kept[p].complete || b > lowest || tied(b, lowest))
                reach.push_back(p);
        }
        for (long p : reach)
            apply(p, -1);
        alive[c] = 1;
        aliveOfAction[action[c]]++;
        refill(reach);
        for (long p : reach)
            contribute(p);
    }

    // The alive kept entries of p, highest first.
    void byBid(long p, std::vector<Entry>& out) const {
        out.clear();
        for (const Entry& e : kept[p].list)
            if (alive[e.agent])
                out.push_back(e);
        std::sort(out.begin(), out.end(), higher);
    }

    // The top cluster of a pattern as an addition sees it.
    struct Top {
        double hi = 0, lo = 0, next = 0;
        bool hasNext = false, flat = false;
        int winner = -1, hit = 0;
    };

    Top topOf(long p, std::vector<Entry>& live) const {
        byBid(p, live);
        size_t c1 = clusterEnd(live, 0, live.size());
        Top t;
        t.hi = live[0].bid;
        t.lo = live[c1 - 1].bid;
        t.flat = tied(t.hi, t.lo);
        t.hasNext = c1 < live.size();
        t.next = t.hasNext ? live[c1].bid : 0.0;
        t.winner = contrib[p].winner;
        t.hit = contrib[p].hit;
        return t;
    }

    // The bids of the agents not alive that come near some pattern's top cluster, kept per
    // agent (CSR), so that each step of the forward search reads them instead of running the
    // programs again. A bid is kept when it is at least the pattern's `floor`, the top
    // cluster's lowest bid when the cache was made minus kNear; additions only raise a top
    // cluster, save for ties that extend it downwards by less than the tolerance each, and the
    // cache is made again if a cluster ever comes within the tolerance of its floor.
    static constexpr double kNear = 1e-3;
    struct Near {
        std::vector<double> floor;   // per pattern
        std::vector<size_t> start;   // per agent, into pats and bids
        std::vector<int> pats;
        std::vector<double> bids;
    };

    void makeNear(Near& near) {
        const double steps = listBidders(0);
        near.floor.assign(P, 0.0);
        long chunks = (P + kChunk - 1) / kChunk;
        const long C = static_cast<long>(bidders.size());
        struct Hit {
            int agent, pat;
            double bid;
        };
        std::vector<std::vector<Hit>> found(chunks);
        // Each chunk fills its own list and the floors of its own patterns.
        double work = P * (steps + C + 4.0 * kKeep);
        parallelFor<Scratch>(chunks, evalThreads(work), [&](long ch, Scratch& s) {
            long from = ch * kChunk, n = std::min(kChunk, P - from);
            bidOn(bidders.data(), C, &everyPattern[from], n, Layout::kByPattern, s);
            const long stride = s.table.agentStride();
            for (long i = 0; i < n; i++) {
                long p = from + i;
                double floor = topOf(p, s.live).lo - kNear;
                near.floor[p] = floor;
                const double* col = s.table.column(i);
                for (long k = 0; k < C; k++)
                    if (col[k * stride] >= floor)
                        found[ch].push_back(Hit{bidderAt[k], static_cast<int>(p), col[k * stride]});
            }
        });
        near.start.assign(agents.size() + 1, 0);
        for (const auto& f : found)
            for (const Hit& h : f)
                near.start[h.agent + 1]++;
        for (size_t a = 0; a < agents.size(); a++)
            near.start[a + 1] += near.start[a];
        near.pats.resize(near.start.back());
        near.bids.resize(near.start.back());
        std::vector<size_t> at(near.start.begin(), near.start.end() - 1);
        for (const auto& f : found)  // chunk order, so each agent's patterns ascend
            for (const Hit& h : f) {
                near.pats[at[h.agent]] = h.pat;
                near.bids[at[h.agent]++] = h.bid;
            }
    }

    // Per candidate (agents not alive), the class hits its addition would change.
    std::vector<long> additionDeltas(const std::vector<int>& cands, Near& near) {
        std::vector<Top> tops(P);
        bool stale = near.floor.empty();
        for (int pass = 0; pass < 2; pass++) {
            if (stale)
                makeNear(near);
            // Each a sort of a pattern's kept entries.
            parallelFor<Scratch>(P, evalThreads(4.0 * kKeep * P),
                                 [&](long p, Scratch& s) { tops[p] = topOf(p, s.live); });
            stale = false;
            for (long p = 0; p < P && !stale; p++)
                stale = tops[p].lo - 2 * kBidTolerance < near.floor[p];
            if (!stale)
                break;
        }
        const long C = static_cast<long>(cands.size());
        std::vector<long> total(static_cast<size_t>(C) * T, 0);
        // Each candidate fills its own row of `total`; a near bid costs some comparisons, or
        // a merge into the pattern's kept entries.
        double work = static_cast<double>(kKeep) * near.pats.size();
        parallelFor<Scratch>(C, evalThreads(work), [&](long k, Scratch& s) {
            int c = cands[k];
            for (size_t j = near.start[c]; j < near.start[c + 1]; j++) {
                long p = near.pats[j];
                double b = near.bids[j];
                const Top& tp = tops[p];
                if (b < tp.lo && !tied(b, tp.lo))
                    continue;  // below the top cluster: the winner stays
                int t = truth[p], w2;
                if (b > tp.hi && !tied(b, tp.hi)) {
                    w2 = c;  // alone above the top cluster
                } else if (tp.flat && tied(std::max(b, tp.hi), std::min(b, tp.lo)) &&
                           (b >= tp.lo || !tp.hasNext || !tied(b, tp.next))) {
                    w2 = winsTie(c, tp.winner) ? c : tp.winner;
                } else {
                    byBid(p, s.merged);
                    Entry e{b, c};
                    s.merged.insert(
                        std::upper_bound(s.merged.begin(), s.merged.end(), e, higher), e);
                    w2 = clusterWinner(s.merged, 0, clusterEnd(s.merged, 0, s.merged.size()),
                                       s.members);
                }
                total[k * T + t] += (action[w2] == t) - tp.hit;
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
    for (;;) {
        Score now = s.current();
        int best = -1;
        Score bestScore;
        for (size_t r = 0; r < s.agents.size(); r++) {
            if (!s.alive[r] || s.aliveOfAction[s.action[r]] <= 1)
                continue;
            Score sc = s.withoutAgent(static_cast<int>(r));
            if (!better(sc, now, objective))
                continue;
            if (best < 0 || preferred(sc, s.ids[r], bestScore, s.ids[best], objective)) {
                best = static_cast<int>(r);
                bestScore = sc;
            }
        }
        if (best < 0)
            return;
        change(log, "removed", s.agents[best], now, bestScore, s.P);
        s.remove(best);
    }
}

// One round of drops: at once, every alive agent that wins no training pattern, whose removal
// alone changes no winner and that no top cluster needs to stay unbroken, save the last of an
// action (larger ids go first); kept only when together they change no pattern's winner, else
// all are put back. Returns how many went.
long dropSilentTogether(Selection& s) {
    const size_t A = s.agents.size();
    std::vector<char> key(A, 0);
    for (const Contribution& k : s.contrib)
        for (int a : k.key)
            key[a] = 1;
    std::vector<char> cand(A, 0);
    for (size_t a = 0; a < A; a++)
        cand[a] = s.alive[a] && s.wins[a] == 0 && !key[a];
    // Removed together they must not open a gap in a top cluster: keep the ones that bridge.
    for (long p = 0; p < s.P; p++) {
        const Kept& k = s.kept[p];
        if (k.flat)
            continue;
        const std::vector<Entry>& L = k.list;  // settled: alive only, highest first
        size_t c1 = Selection::clusterEnd(L, 0, L.size());
        double lastKept = 0.0;
        bool any = false;
        for (size_t j = 0; j < c1; j++) {
            int a = L[j].agent;
            if (cand[a] && (!any || j + 1 == c1 || tied(lastKept, L[j + 1].bid)))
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
    std::sort(order.begin(), order.end(), [&](int x, int y) { return s.ids[x] > s.ids[y]; });
    std::vector<int> batch;
    for (int a : order)
        if (s.aliveOfAction[s.action[a]] > 1) {
            s.alive[a] = 0;
            s.aliveOfAction[s.action[a]]--;
            batch.push_back(a);
        }
    if (!batch.empty()) {
        std::vector<int> before(s.P);
        for (long p = 0; p < s.P; p++)
            before[p] = s.contrib[p].winner;
        s.rebuild();
        bool same = true;
        for (long p = 0; p < s.P && same; p++)
            same = s.contrib[p].winner == before[p];
        if (same)
            return static_cast<long>(batch.size());
        // Removals that only together change a winner: none of them at once.
        for (int a : batch) {
            s.alive[a] = 1;
            s.aliveOfAction[s.action[a]]++;
        }
        s.rebuild();
    }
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
    Selection::Near near;
    for (;;) {
        Score now = s.current();
        std::vector<int> cands;
        for (size_t a = 0; a < s.agents.size(); a++)
            if (!s.alive[a])
                cands.push_back(static_cast<int>(a));
        if (cands.empty())
            return;
        std::vector<long> d = s.additionDeltas(cands, near);
        int best = -1;
        Score bestScore;
        for (size_t k = 0; k < cands.size(); k++) {
            Score sc = s.shifted(&d[k * s.T]);
            int c = cands[k];
            if (!better(sc, now, objective))
                continue;
            if (best < 0 || preferred(sc, s.ids[c], bestScore, s.ids[best], objective)) {
                best = c;
                bestScore = sc;
            }
        }
        if (best < 0)
            return;
        change(log, "added", s.agents[best], now, bestScore, s.P);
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
    keepOnly(sol, s.alive);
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
    std::vector<char> keepB = b.alive;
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
    keepOnly(sol, takeForward ? f.alive : keepB);
}
