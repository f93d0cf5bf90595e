#include "classifier/prune.h"

#include <algorithm>
#include <utility>

#include "base/misc.h"
#include "classifier/pruneforward.h"
#include "classifier/pruneselection.h"

namespace {

using pruning::Contribution;
using pruning::Entry;
using pruning::ForwardSearch;
using pruning::Kept;
using pruning::KeptBids;
using pruning::Selection;

bool preferred(const Score& s, unsigned long id, const Score& best, unsigned long bestId,
               Objective objective) {
    return better(s, best, objective) || (!better(best, s, objective) && id > bestId);
}

double fraction(const Score& s, long n) {
    return static_cast<double>(s.hits) / n;
}

void change(std::ostream& log, const char* what, const Agent* a, const Score& from, const Score& to,
            long n) {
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
