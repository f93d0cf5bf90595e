/*
 * Keeps the score of a changing set of agents current without running every program after each
 * change. KeptBids holds the highest bids of each pattern; Scores turns them into one contribution
 * per pattern and sums these into class hits, wins and removal deltas. Adding or removing an agent
 * takes the affected patterns' old contributions out of the sums, flips the alive flag, remakes
 * kept bids where needed and contributes again. Programs run in parallel, but contributions write
 * shared sums and are made on the calling thread alone.
 */
#include "classifier/pruneselection.h"

#include <algorithm>

#include "engine/parallel.h"

namespace pruning {

// Expects a fresh object, since everyPattern is appended to. The agents are borrowed pointers that
// the solution must keep alive, and their positions here serve as agent numbers everywhere else.
void KeptBids::init(Solution& sol, DataSet& d, const std::vector<char>& start) {
    data = &d;
    agents = sol._agents._agents;
    P = d.size();
    keys = TieKeys(agents.data(), static_cast<long>(agents.size()));
    for (long p = 0; p < P; p++)
        everyPattern.push_back(p);
    alive = start;
}

// Overwrites the shared bidder lists, so it has to run before a parallel loop starts reading them.
double KeptBids::listBidders(char which) {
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

void KeptBids::bidOn(Agent* const* who, long n, const long* pats, long count, Layout layout,
                     Scratch& s) const {
    s.block.resize(static_cast<size_t>(data->dim()) * count);
    gatherFeatures(*data, pats, count, s.block.data());
    bidTable(who, n, PatternSet{s.block.data(), count, count, nullptr}, layout, s.table);
}

// The patterns must be distinct, because threads write their kept lists without locking.
void KeptBids::refill(const std::vector<long>& pats) {
    if (pats.empty())
        return;
    const double steps = listBidders(1);
    const long N = static_cast<long>(pats.size()), B = static_cast<long>(bidders.size());
    // Rounds up: 130 patterns make 3 chunks, the last one starting at 128 with 2 patterns.
    long chunks = (N + kChunk - 1) / kChunk;
    // Each chunk fills the kept lists of its own patterns.
    parallelFor<Scratch>(chunks, evalThreads(Loop::kPruning, N * (steps + 4.0 * B)),
                         [&](long c, Scratch& s) {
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

void KeptBids::make(std::vector<Entry>& all, Kept& k) const {
    size_t n = all.size(), m = std::min(n, kKeep);
    size_t cut = 0;
    if (m < n) {
        // Puts the entry that ranks just after the first m at index m, so the loop below can also
        // test for a gap right behind them.
        std::nth_element(all.begin(), all.begin() + m, all.end(), higher);
        std::sort(all.begin(), all.begin() + m, higher);
        int clusters = 0;
        for (size_t j = 1; j <= m; j++)
            if (!bidsTie(all[j - 1].bid, all[j].bid)) {
                // Ends at the last gap seen, so that no cluster is cut in half. With 40 bids and
                // gaps after 5, 9 and 11 entries, 11 are kept; with a single gap the full sort
                // below takes over.
                cut = j;
                clusters++;
            }
        if (clusters < kKeepClusters)
            cut = 0;
    }
    // Here the list runs to the first gap that has at least m entries and kKeepClusters clusters
    // above it, or to the end if there is none.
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

// Erased entries do not come back, so an agent made alive again needs its patterns' lists
// refilled.
void KeptBids::settle(Kept& k) const {
    auto dead = [&](const Entry& e) { return !alive[e.agent]; };
    if (k.flat) {
        // Dead entries are only stepped over while the flat cluster has an alive one left; those
        // further down stay in the list, so readers must check the alive flag.
        while (k.head < k.top && dead(k.list[k.head]))
            k.head++;
        if (k.head < k.top)
            return;
        // The whole cluster is used up. What lies below it is still highest first, so the next
        // cluster can become the top one.
        k.list.erase(k.list.begin(), k.list.begin() + k.top);
        k.flat = false;
    }
    k.list.erase(std::remove_if(k.list.begin(), k.list.end(), dead), k.list.end());
    if (k.list.empty())
        return;
    // Recomputed each time because a removal can split a cluster that was not flat, or leave it
    // flat.
    size_t c1 = clusterEnd(k.list, 0, k.list.size());
    if (!bidsTie(k.list[0].bid, k.list[c1 - 1].bid))
        return;
    std::sort(k.list.begin(), k.list.begin() + c1,
              [&](const Entry& x, const Entry& y) { return winsTie(x.agent, y.agent); });
    k.flat = true;
    k.top = static_cast<unsigned>(c1);
    k.head = 0;
}

void KeptBids::tail(const Kept& k, std::vector<Entry>& out) const {
    out.clear();
    for (size_t j = k.top; j < k.list.size(); j++)
        if (alive[k.list[j].agent])
            out.push_back(k.list[j]);
}

// Settles the list first, so its answer holds for the flags as they are now.
bool KeptBids::sufficient(Kept& k) const {
    settle(k);
    if (k.complete)
        return true;
    if (k.list.empty())
        return false;
    if (!k.flat)
        return true;  // a top cluster of two or more
    // One alive entry after the head is enough to name a runner-up. If the head stands alone in an
    // incomplete list, the next winner is among bids that were not kept.
    for (size_t j = k.head + 1; j < k.list.size(); j++)
        if (alive[k.list[j].agent])
            return true;
    return false;
}

// At least one entry other than skip must lie in the range. The chain receives positions in live,
// not agent numbers, and is appended to, so the caller clears it.
int KeptBids::scanWinner(const std::vector<Entry>& live, size_t from, size_t end, size_t skip,
                         std::vector<int>& members, std::vector<int>* chain) const {
    members.clear();
    for (size_t j = from; j < end; j++)
        if (j != skip)
            members.push_back(static_cast<int>(j));
    // Comparisons between near bids need not be transitive, so the result depends on the order;
    // positions are sorted back from bid order into agent order.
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

int KeptBids::tieBest(const std::vector<Entry>& live, size_t from, size_t end) const {
    int best = live[from].agent;
    for (size_t j = from + 1; j < end; j++)
        if (winsTie(live[j].agent, best))
            best = live[j].agent;
    return best;
}

int KeptBids::clusterWinner(const std::vector<Entry>& live, size_t from, size_t end,
                            std::vector<int>& members) const {
    if (bidsTie(live[from].bid, live[end - 1].bid))
        return tieBest(live, from, end);
    return scanWinner(live, from, end, live.size(), members, nullptr);
}

void KeptBids::byBid(long p, std::vector<Entry>& out) const {
    out.clear();
    for (const Entry& e : kept[p].list)
        if (alive[e.agent])
            out.push_back(e);
    // A flat top cluster is stored in tie order, so the list has to be sorted by bid again.
    std::sort(out.begin(), out.end(), higher);
}

std::vector<long> KeptBids::reachedBy(int c, Scratch& s) const {
    // One agent: by pattern, so that its blocks of patterns spread over the threads.
    bidOn(&agents[c], 1, everyPattern.data(), P, Layout::kByPattern, s);
    std::vector<long> reach;
    for (long p = 0; p < P; p++) {
        double lowest = 2.0;
        for (const Entry& e : kept[p].list)
            if (alive[e.agent])
                lowest = std::min(lowest, e.bid);
        double b = s.table.column(p)[0];
        // A complete list must take in c however low it bids, or it would no longer hold every
        // alive agent. Otherwise a bid clearly below the kept ones can be left out: the list stays
        // whole clusters and a later refill finds c.
        if (kept[p].complete || b > lowest || bidsTie(b, lowest))
            reach.push_back(p);
    }
    return reach;
}

void Scores::init(const std::vector<Agent*>& agents, const DataSet& d) {
    data = &d;
    T = d.numCategories();
    for (const Agent* a : agents)
        action.push_back(d.getCategoryIndex(a->action()));
    for (long p = 0; p < d.size(); p++)
        truth.push_back(d.getCategoryIndex(d.category(p)));
}

void Scores::clear() {
    const size_t A = action.size(), P = truth.size();
    contrib.assign(P, {});
    watchers.assign(A, {});
    watchLive = watchStored = 0;
    classHits.assign(T, 0);
    wins.assign(A, 0);
    delta.assign(A * T, 0);
    stamp.assign(P, 0);
}

// With 8 of 10 hits in one class and 1 of 2 in another, hits is 9 and balanced is (0.8 + 0.5) / 2
// = 0.65. Classes without patterns are skipped, which also avoids dividing by zero.
Score Scores::scoreOf(std::vector<long> hits) const {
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

Score Scores::shifted(const long* row) const {
    std::vector<long> h = classHits;
    for (int t = 0; t < T; t++)
        h[t] += row[t];
    return scoreOf(std::move(h));
}

// The caller must already have taken the old part out with apply(p, -1), or have cleared
// everything, because the old deltas are discarded here. Old entries in watchers stay behind as
// stale ones.
void Scores::contribute(long p, const KeptBids& bids, Kept& kp, Scratch& s) {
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

void Scores::fromFlatTop(long p, const KeptBids& bids, const Kept& kp, Scratch& s) {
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
        // The winner is the last of its cluster, so the cluster below supplies the runner-up. If
        // that one is flat, only its best agent matters; otherwise removing any member could
        // change its scan, so all are watched.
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
    // If no runner-up exists, no delta is recorded. A winner that hits with a runner-up that
    // misses gives -1.
    if (w2 >= 0 && (action[w2] == t) != k.hit)
        k.deltas.push_back({best, (action[w2] == t) - k.hit});
}

void Scores::fromScan(long p, const KeptBids& bids, const Kept& kp, Scratch& s) {
    const std::vector<Entry>& L = kp.list;
    Contribution& k = contrib[p];
    int t = truth[p];
    size_t c1 = KeptBids::clusterEnd(L, 0, L.size());
    std::vector<int>& chain = s.chain;
    chain.clear();
    k.winner = bids.scanWinner(L, 0, c1, L.size(), s.members, &chain);
    k.hit = action[k.winner] == t;
    for (size_t j = 0; j < c1; j++) {
        // Every member is watched, even one whose own removal changes nothing, since the deltas of
        // the others were computed with it present.
        k.watch.push_back(L[j].agent);
        bool inChain = std::find(chain.begin(), chain.end(), static_cast<int>(j)) != chain.end();
        // With tolerance d and bids x, x - 0.8d and x - 1.6d, removing the middle one leaves a gap
        // of 1.6d and the lowest drops out of the cluster.
        bool splits = j > 0 && j + 1 < c1 && !bidsTie(L[j - 1].bid, L[j + 1].bid);
        if (!inChain && !splits)
            continue;  // the same scan without an agent that never led it
        // Entered before the rescan, so key can also hold an agent whose removal would leave the
        // same winner.
        k.key.push_back(L[j].agent);
        int w2 = bids.scanWinner(L, 0, KeptBids::clusterEnd(L, 0, j), j, s.members, nullptr);
        if ((action[w2] == t) != k.hit)
            k.deltas.push_back({L[j].agent, (action[w2] == t) - k.hit});
    }
}

// Taking a part away works only while contrib[p] is still the one that was added.
void Scores::apply(long p, int sign) {
    const Contribution& k = contrib[p];
    int t = truth[p];
    wins[k.winner] += sign;
    classHits[t] += sign * k.hit;
    for (const auto& d : k.deltas)
        delta[static_cast<size_t>(d.first) * T + t] += sign * d.second;
}

std::vector<long> Scores::watching(int a) {
    // Raised before use, so the zero stamps left by clear never count as seen.
    stampNow++;
    std::vector<long> out;
    for (long p : watchers[a]) {
        const std::vector<int>& w = contrib[p].watch;
        // The list may name patterns that no longer watch a, and may name one twice if it was
        // contributed again; the search drops the first kind and the stamp the second.
        if (stamp[p] != stampNow && std::find(w.begin(), w.end(), a) != w.end()) {
            stamp[p] = stampNow;
            out.push_back(p);
        }
    }
    return out;
}

void Scores::tidyWatchers() {
    const long P = static_cast<long>(contrib.size());
    // Rebuilding waits until stale entries exceed the live ones by more than P: with 1000 patterns
    // and 3000 live entries, until over 7000 are stored.
    if (watchStored <= 2 * watchLive + P)
        return;
    for (auto& w : watchers)
        w.clear();
    for (long p = 0; p < P; p++)
        for (int a : contrib[p].watch)
            watchers[a].push_back(static_cast<int>(p));
    watchStored = watchLive;
}

void Scores::forget(int r) {
    // By now each pattern that watched r has been contributed again without it, so all these
    // entries are stale.
    watchStored -= static_cast<long>(watchers[r].size());
    std::vector<int>().swap(watchers[r]);
}

void Selection::init(Solution& sol, DataSet& d, const std::vector<char>& start) {
    bids.init(sol, d, start);
    scores.init(bids.agents, d);
    aliveOfAction.assign(scores.T, 0);
    for (size_t a = 0; a < bids.agents.size(); a++)
        if (bids.alive[a])
            aliveOfAction[scores.action[a]]++;
    rebuild();
}

// Needed after flags are flipped directly through setAlive, which leaves kept bids and sums
// untouched.
void Selection::rebuild() {
    bids.kept.assign(bids.P, {});
    scores.clear();
    bids.refill(bids.everyPattern);
    for (long p = 0; p < bids.P; p++)
        scores.contribute(p, bids, bids.kept[p], scratch);
}

void Selection::recontribute(const std::vector<long>& pats) {
    std::vector<long> again;
    for (long p : pats) {
        if (bids.sufficient(bids.kept[p]))
            scores.contribute(p, bids, bids.kept[p], scratch);
        else
            again.push_back(p);
    }
    // Refilled as one batch, so that the evaluation spreads over the threads.
    bids.refill(again);
    for (long p : again)
        scores.contribute(p, bids, bids.kept[p], scratch);
}

// The order matters: the old parts are subtracted while they still exist, and r is marked dead
// before the lists are settled, so no new part can name it.
void Selection::remove(int r) {
    scores.tidyWatchers();
    std::vector<long> pats = scores.watching(r);
    for (long p : pats)
        scores.apply(p, -1);
    setAlive(r, 0);
    recontribute(pats);
    scores.forget(r);
}

void Selection::add(int c) {
    // Measured against the kept bids before c counts as alive; the flag is then set before the
    // refill, which bids only with alive agents.
    std::vector<long> reach = bids.reachedBy(c, scratch);
    for (long p : reach)
        scores.apply(p, -1);
    setAlive(c, 1);
    bids.refill(reach);
    for (long p : reach)
        scores.contribute(p, bids, bids.kept[p], scratch);
}

long Selection::aliveCount() const {
    // Counts flags equal to 1, so the starting flags must be exactly 0 or 1.
    return std::count(bids.alive.begin(), bids.alive.end(), 1);
}
}  // namespace pruning
