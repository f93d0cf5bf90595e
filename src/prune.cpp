#include "prune.h"

#include <algorithm>

#include "misc.h"
#include "predict.h"

namespace {

// The agents' bids on every pattern, computed once; the winner of a pattern among any subset
// of agents follows from them. A scan's chain (the agents that were the winner at some point)
// tells which removals can change a pattern: removing an agent outside the chain leaves the
// scan's result as it is.
struct Elimination {
    std::vector<Agent*> agents;
    std::vector<int> actionIndex;  // of each agent, in the data set's categories
    std::vector<int> truth;        // category index of each pattern
    std::vector<long> classCount;
    std::vector<double> bids;  // pattern-major: bids[p * A + a]
    long P = 0;
    long A = 0;
    std::vector<bool> alive;
    std::vector<int> order;  // the alive agents' indices, ascending
    std::vector<size_t> sizes;
    std::vector<unsigned long> ids;
    std::vector<int> winner;  // per pattern, an agent index
    // Per agent, the patterns whose chain holds it, each with the winner just before it
    // (-1 when it was the first): a scan without it resumes right after it from that winner.
    struct Link {
        long pattern;
        int before;
    };
    std::vector<std::vector<Link>> inChain;

    // The scan over the alive agents from index `from` on, except `skip`, starting with the
    // winner `w` (-1 for none); records the chain when asked. Works on the bid matrix and the
    // agents' sizes and ids directly, with the same rule as Agent::outbids.
    int scan(long p, size_t from, int w, int skip, bool record) {
        const double* col = &bids[p * A];
        for (size_t k = std::lower_bound(order.begin(), order.end(), from) - order.begin();
             k < order.size(); k++) {
            int a = order[k];
            if (a == skip)
                continue;
            if (w < 0 || Agent::outbids(col[a], sizes[a], ids[a], col[w], sizes[w], ids[w])) {
                if (record)
                    inChain[a].push_back(Link{p, w});
                w = a;
            }
        }
        return w;
    }

    void rescanAll() {
        order.clear();
        for (size_t a = 0; a < agents.size(); a++)
            if (alive[a])
                order.push_back(static_cast<int>(a));
        for (auto& v : inChain)
            v.clear();
        for (long p = 0; p < P; p++)
            winner[p] = scan(p, 0, -1, -1, true);
    }

    Score scoreFromHits(std::vector<long> classHits) const {
        Score s;
        s.classHits = std::move(classHits);
        int classes = 0;
        for (size_t t = 0; t < s.classHits.size(); t++) {
            s.hits += s.classHits[t];
            if (classCount[t] > 0) {
                s.balanced += static_cast<double>(s.classHits[t]) / classCount[t];
                classes++;
            }
        }
        if (classes > 0)
            s.balanced /= classes;
        return s;
    }

    std::vector<long> currentHits() const {
        std::vector<long> h(classCount.size(), 0);
        for (long p = 0; p < P; p++)
            if (actionIndex[winner[p]] == truth[p])
                h[truth[p]]++;
        return h;
    }
};

bool better(const Score& a, const Score& b, Objective objective) {
    return objective == Objective::kAccuracy ? a.hits > b.hits : a.balanced > b.balanced;
}

void setUp(Elimination& e, Solution& sol, DataSet& data) {
    if (sol._agents.size() == 0)
        DIE("no active agents");
    e.agents = sol._agents._agents;
    for (Agent* a : e.agents)
        e.actionIndex.push_back(data.getCategoryIndex(a->action()));
    e.P = data.size();
    e.classCount.assign(data.numCategories(), 0);
    std::vector<long> pats(e.P);
    for (long p = 0; p < e.P; p++) {
        pats[p] = p;
        e.truth.push_back(data.getCategoryIndex(data.category(p)));
        e.classCount[e.truth.back()]++;
    }
    std::vector<double> features(static_cast<size_t>(data.dim()) * e.P);
    gatherFeatures(data, pats.data(), e.P, features.data());
    std::vector<double> byAgent;
    bidMatrix(sol._agents, features.data(), e.P, byAgent);
    e.A = static_cast<long>(e.agents.size());
    e.bids.resize(byAgent.size());
    for (long a = 0; a < e.A; a++)
        for (long p = 0; p < e.P; p++)
            e.bids[p * e.A + a] = byAgent[a * e.P + p];
    for (const Agent* a : e.agents) {
        e.sizes.push_back(a->_bid.size());
        e.ids.push_back(a->_id);
    }
    e.alive.assign(e.agents.size(), true);
    e.winner.assign(e.P, -1);
    e.inChain.assign(e.agents.size(), {});
    e.rescanAll();
}

}  // namespace

Score score(Solution& sol, DataSet& data) {
    Elimination e;
    setUp(e, sol, data);
    return e.scoreFromHits(e.currentHits());
}

void prune(Solution& sol, DataSet& data, Objective objective, std::ostream& log) {
    Elimination e;
    setUp(e, sol, data);
    std::vector<long> hits = e.currentHits();
    Score current = e.scoreFromHits(hits);
    for (;;) {
        int best = -1;
        Score bestScore;
        for (size_t r = 0; r < e.agents.size(); r++) {
            if (!e.alive[r])
                continue;
            bool lastOfAction = true;
            for (size_t o = 0; o < e.agents.size(); o++)
                if (o != r && e.alive[o] && e.actionIndex[o] == e.actionIndex[r])
                    lastOfAction = false;
            if (lastOfAction)
                continue;
            std::vector<long> h = hits;
            for (const Elimination::Link& link : e.inChain[r]) {
                long p = link.pattern;
                int w = e.scan(p, r + 1, link.before, -1, false);
                if (e.actionIndex[e.winner[p]] == e.truth[p])
                    h[e.truth[p]]--;
                if (e.actionIndex[w] == e.truth[p])
                    h[e.truth[p]]++;
            }
            Score s = e.scoreFromHits(h);
            if (!better(s, current, objective))
                continue;
            if (best < 0 || better(s, bestScore, objective) ||
                (!better(bestScore, s, objective) && e.agents[r]->id() > e.agents[best]->id())) {
                best = static_cast<int>(r);
                bestScore = s;
            }
        }
        if (best < 0)
            break;
        log << "removed agent " << e.agents[best]->id() << " action " << e.agents[best]->action()
            << ": hit fraction " << static_cast<double>(current.hits) / e.P << " -> "
            << static_cast<double>(bestScore.hits) / e.P << ", balanced " << current.balanced
            << " -> " << bestScore.balanced << "\n";
        e.alive[best] = false;
        e.rescanAll();
        hits = e.currentHits();
        current = e.scoreFromHits(hits);
    }
    Pop kept;
    for (size_t a = 0; a < e.agents.size(); a++) {
        if (e.alive[a])
            kept.pushBack(e.agents[a]);
        else
            delete e.agents[a];
    }
    sol._agents = kept;
}
