/*
 * Evolves agents against labelled data points, each population selected by how it fares with the
 * other. initPoints and initPop build the first generation; genPoints and genPop then append as
 * many children as there are parents, told apart by the old flag. Auctions write outcomes into the
 * points, collectOutcomes and collectDistincts turn these into one vector per agent or point, and
 * selectPoints and selectPop let children displace parents by comparing those vectors. The tables
 * have to be collected after the children join and before selection, which deletes the losers.
 */
#include "coevolution.h"

#include <cmath>
#include <cstdlib>

#include "misc.h"

namespace {

// Fisher-Yates with the C library's rand(), which the program never seeds.
template <class T>
void shuffle(std::vector<T>& v) {
    for (size_t k = 1; k < v.size(); k++) {
        // The + 1 lets an element stay in place; with k alone only cyclic orders could come out.
        size_t j = static_cast<size_t>(rand()) % (k + 1);
        std::swap(v[k], v[j]);
    }
}

// maxId is itself a valid index: drand48() stays below 1, so with maxId 9 a draw of 0.99 gives 9
// and never 10.
long drawIndex(long maxId) { return static_cast<long>(drand48() * static_cast<double>(maxId + 1)); }

long nextIndex(long n, long maxId) { return (n + 1) % (maxId + 1); }

// Rejected initial candidates in a row before giving up on distinct agents.
constexpr long kMaxInitRejects = 100000;

}  // namespace

// Each agent's bid is left in its _dummy, where setOutcome reads it afterwards.
Agent* auction(Pop& pop, DataSet& data, Point& point) {
    if (pop.size() <= 1) DIE("not enough agents to auction");
    const double* instance = data.feature(point.id());
    int c = data.category(point.id());
    double REG[8];
    Agent* winner = pop[0];
    // The loop starts at 1, so agent 0 needs its bid stored before anyone is compared with it.
    winner->_dummy = winner->bid(instance, REG);
    for (int i = 1; i < pop.size(); i++) {
        Agent* a = pop._agents[i];
        a->_dummy = a->bid(instance, REG);
        if (a->outbids(*winner)) winner = a;
    }
    setOutcome(point, pop, c, winner);
    double due = winner->_dummy;
    double reward = c == winner->_action ? 1.0 : 0.0;
    // The winner pays its bid and earns 1 for the right action: a bid of 0.8 changes _W by +0.2
    // when right and by -0.8 when wrong.
    winner->_W += reward - due;
    winner->recordWin(due, reward);
    return winner;
}

// Needs the _dummy bids of this very point. A high outcome is good either way: a bid of 0.9 scores
// 0.9 if the agent's action matches the category and 0.1 if not.
void setOutcome(Point& point, Pop& pop, int outcome, Agent* /*winner*/) {
    for (int i = 0; i < pop.size(); i++) {
        Agent* a = pop[i];
        point.setOutcome(a->id(), a->_action == outcome ? a->_dummy : 1 - a->_dummy);
    }
}

// On entry pCount must hold a key for each wanted category, and each key must occur among patterns
// 0 to maxId, because the search below ends only on a hit.
void initPoints(long numPoints, long maxId, PointSet& P, PointCount& pCount, DataSet& data) {
    if (numPoints < 0) DIE("cannot generate that many points initially");
    if (numPoints > maxId + 1 || static_cast<long>(pCount.size()) > maxId + 1)
        DIE("cannot generate that many points initially");
    if (numPoints < static_cast<long>(pCount.size()))
        DIE("need more points initially to get one of each class");
    std::set<long> ids;
    for (const auto& entry : pCount) {
        // One point per category comes first; selectPoints later relies on a category never
        // starting at zero.
        long n = drawIndex(maxId);
        while (data.category(n) != entry.first || ids.count(n)) n = nextIndex(n, maxId);
        ids.insert(n);
    }
    // Taken indices are stepped over: with maxId 9 and 7 and 8 taken, a draw of 7 ends at 9. The
    // size check above guarantees a free index.
    while (static_cast<long>(ids.size()) < numPoints) {
        long n = drawIndex(maxId);
        while (ids.count(n)) n = nextIndex(n, maxId);
        ids.insert(n);
    }
    for (long n : ids) {
        Point* p = new Point(n, data.category(n));
        p->old(true);
        P.insert(p);
        pCount[p->category()]++;
    }
}

void genPoints(long maxId, PointSet& PP, DataSet& data) {
    long s = static_cast<long>(PP.size());
    // The present points and as many new ones must all have different ids: with maxId 9, five
    // points can double but six cannot.
    if (2 * s > maxId + 1) DIE("cannot generate that many points");
    std::set<long> oldIds;
    for (const Point* p : PP) oldIds.insert(p->id());
    std::set<long> ids;
    while (static_cast<long>(ids.size()) < s) {
        long n = drawIndex(maxId);
        while (oldIds.count(n)) n = nextIndex(n, maxId);
        // Adding the new id here too keeps later draws from hitting it again.
        oldIds.insert(n);
        ids.insert(n);
    }
    for (long n : ids) {
        Point* p = new Point(n, data.category(n));
        // pCount is left alone: a child counts towards its category only once selectPoints admits
        // it.
        p->old(false);
        PP.insert(p);
    }
}

namespace {

// Bids follow the order of PP, so two agents' vectors compare position by position as long as PP
// does not change.
std::vector<double> bidVector(Agent& a, PointSet& PP, DataSet& data, double* REG) {
    std::vector<double> v;
    v.reserve(PP.size());
    for (const Point* p : PP) v.push_back(a.bid(data.feature(p->id()), REG));
    return v;
}

}  // namespace

// Admits only agents whose bids on PP differ from those of every agent already in. The first goes
// in untested, so pop gains at least one agent.
void initPop(long numAgents, Args& args, Pop& pop, const std::vector<int>& actions, int action,
             PointSet& PP, DataSet& data) {
    double REG[8];
    // The admitted agents' bid vectors, in admission order, which is ascending id.
    std::vector<std::vector<double>> bidMap;
    Agent* first = new Agent(args, 0, actions[action]);
    first->old(true);
    pop.pushBack(first);
    bidMap.push_back(bidVector(*first, PP, data, REG));
    long rejects = 0;
    while (pop.size() < numAgents) {
        Agent* cand = new Agent(args, 0, actions[action]);
        std::vector<double> v = bidVector(*cand, PP, data, REG);
        bool equal = false;
        for (const std::vector<double>& w : bidMap) {
            if (isEqual(v, w, kVectorTolerance)) {
                equal = true;
                break;
            }
        }
        if (!equal) {
            cand->old(true);
            pop.pushBack(cand);
            bidMap.push_back(std::move(v));
            rejects = 0;
        } else {
            delete cand;
            if (++rejects >= kMaxInitRejects) DIE("cannot find enough distinct initial agents");
        }
    }
}

void genPop(Pop& pop, Args& args, long epoch, const std::vector<int>& actions, int action) {
    // Read once, since pop grows in the loop: a live size would never be reached and children
    // would become parents.
    int s = pop.size();
    for (int i = 0; i < s; i++) {
        double r = drand48();
        Agent* a;
        if (r < 0.9)
            a = new Agent(args, epoch, *pop[i], actions, -1.0);
        else
            a = new Agent(args, epoch, actions[action]);
        a->old(false);
        pop.pushBack(a);
    }
}

// Entry j of labels and of each agent's vector belongs to the same point, which normalizeOutcomes
// depends on.
void collectOutcomes(Pop& pop, PointSet& P, OutcomeMap& outcomes, std::vector<int>& labels) {
    if (!outcomes.empty()) DIE("outcomes not cleared");
    if (!labels.empty()) DIE("labels not cleared");
    for (int i = 0; i < pop.size(); i++) outcomes[pop[i]->id()];
    // Pointers into a std::map stay valid, and no entry is added after this.
    std::vector<std::pair<long, std::vector<double>*>> cols;
    cols.reserve(outcomes.size());
    for (auto& entry : outcomes) {
        entry.second.reserve(P.size());
        cols.emplace_back(entry.first, &entry.second);
    }
    for (const Point* p : P) {
        labels.push_back(p->category());
        // Both are in ascending agent id: walk them side by side.
        const std::map<long, double>& held = p->outcomeMap();
        // The iterator only moves forward. With agents 3 and 7 and held ids 1, 3 and 9, agent 3 is
        // found in the map and agent 7 falls back to getOutcome.
        auto it = held.begin();
        for (auto& col : cols) {
            while (it != held.end() && it->first < col.first) ++it;
            col.second->push_back(it != held.end() && it->first == col.first
                                      ? it->second
                                      : p->getOutcome(col.first));
        }
    }
}

// Cell i * n + j is 1 when agent i's outcome on the point clearly exceeds agent j's, else 0. With
// three agents, pair (1, 2) is cell 5.
void collectDistincts(PointSet& PP, Pop& pop, DistinctMap& distincts) {
    if (!distincts.empty()) DIE("distinctions not cleared");
    int n = pop.size();
    std::vector<long> ids(n);
    for (int i = 0; i < n; i++) ids[i] = pop[i]->id();
    std::vector<double> out(n);
    for (const Point* p : PP) {
        std::vector<int>& v = distincts[p->id()];
        for (int i = 0; i < n; i++) out[i] = p->getOutcome(ids[i]);
        v.resize(static_cast<size_t>(n) * n);
        for (int i = 0; i < n; i++) {
            double out1 = out[i];
            for (int j = 0; j < n; j++) {
                double out2 = out[j];
                int d = 0;
                // Outcomes closer than the tolerance give 0 in both directions; 0.7 against 0.4
                // gives 1 one way and 0 the other.
                if (!(std::fabs(out1 - out2) < kVectorTolerance)) d = out1 > out2 ? 1 : 0;
                v[static_cast<size_t>(i) * n + j] = d;
            }
        }
    }
}

// Scales in place, so a second call on the same table would scale again.
void normalizeOutcomes(OutcomeMap& outcomes, const std::vector<int>& labels, int action) {
    long sumCntIn = 0, sumCntOut = 0;
    for (int l : labels) (l == action ? sumCntIn : sumCntOut)++;
    for (auto& entry : outcomes) {
        std::vector<double>& v = entry.second;
        if (v.size() != labels.size()) DIE("outcome vector does not match label vector");
        double sumOutIn = 0.0, sumOutOut = 0.0;
        for (size_t j = 0; j < v.size(); j++) (labels[j] == action ? sumOutIn : sumOutOut) += v[j];
        // The added ones keep an empty group from dividing by zero; its mean becomes 1.
        double muIn = (sumOutIn + 1) / (sumCntIn + 1);
        double muOut = (sumOutOut + 1) / (sumCntOut + 1);
        // Each group is scaled by the other's mean. Outcomes 0.5 and 0.5 inside and 0.2 outside
        // give muIn 2/3 and muOut 0.6, hence 0.3, 0.3 and about 0.13.
        for (size_t j = 0; j < v.size(); j++) v[j] = labels[j] == action ? muOut * v[j] : muIn * v[j];
    }
}

namespace {

// Entries of one category share the same count, so a swap made through one is seen by the others.
struct PointEntry {
    Point* point;
    const std::vector<int>* dist;
    int* count;  // pCount of its category
};

}  // namespace

// Each admitted child replaces exactly one parent, so the number of old points stays the same.
// Takes over the points of PP and deletes those that lose.
void selectPoints(PointSet& PP, DistinctMap& distincts, PointCount& pCount, long& pDom) {
    std::vector<PointEntry> parent, child;
    for (Point* p : PP) {
        PointEntry e{p, &distincts[p->id()], &pCount[p->category()]};
        (p->old() ? parent : child).push_back(e);
    }
    PP.clear();
    shuffle(child);
    size_t pSize = parent.size(), cSize = child.size();
    for (size_t i = 0; i < cSize; i++) {
        // Active marks the first of several equal children in shuffled order; only active ones
        // compete below.
        child[i].point->active(true);
        for (size_t j = 0; j < i; j++) {
            if (child[j].point->active() && isEqual(*child[i].dist, *child[j].dist)) {
                child[i].point->active(false);
                break;
            }
        }
    }
    for (size_t c = 0; c < cSize; c++) {
        PointEntry& cand = child[c];
        if (!cand.point->active()) continue;
        bool seen = false;
        // Parents already replaced are compared as well, so a child repeating one of them stays
        // out.
        for (const PointEntry& par : parent) {
            if (isEqual(*cand.dist, *par.dist)) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        // A fresh order for each candidate keeps the same parents from always being tried first.
        shuffle(parent);
        for (size_t p = 0; p < pSize; p++) {
            PointEntry& par = parent[p];
            // A category's last point yields only to a child of its own category, whose count then
            // goes from 1 to 0 and back to 1.
            bool eligible = par.point->old() &&
                            (*par.count > 1 || par.point->category() == cand.point->category());
            if (eligible && dominated(*par.dist, *cand.dist)) {
                par.point->old(false);
                cand.point->old(true);
                (*par.count)--;
                (*cand.count)++;
                pDom++;
                break;
            }
        }
    }
    // By now old means "survives": parents not replaced and children let in.
    for (PointEntry& e : parent) {
        if (e.point->old())
            PP.insert(e.point);
        else
            delete e.point;
    }
    for (PointEntry& e : child) {
        if (e.point->old())
            PP.insert(e.point);
        else
            delete e.point;
    }
}

namespace {

struct AgentEntry {
    Agent* agent;
    const std::vector<double>* out;
};

}  // namespace

// Works like selectPoints without the category rule, comparing outcome vectors within a tolerance.
// Survivors return in shuffled order, so distinction rows collected earlier no longer match
// positions in pop.
void selectPop(Pop& pop, OutcomeMap& outcomes, long& lDom) {
    std::vector<AgentEntry> parent, child;
    for (int i = 0; i < pop.size(); i++) {
        Agent* a = pop[i];
        AgentEntry e{a, &outcomes[a->id()]};
        (a->old() ? parent : child).push_back(e);
    }
    pop.clear();
    shuffle(child);
    size_t pSize = parent.size(), cSize = child.size();
    for (size_t i = 0; i < cSize; i++) {
        child[i].agent->active(true);
        for (size_t j = 0; j < i; j++) {
            if (child[j].agent->active() &&
                isEqual(*child[i].out, *child[j].out, kVectorTolerance)) {
                child[i].agent->active(false);
                break;
            }
        }
    }
    for (size_t c = 0; c < cSize; c++) {
        AgentEntry& cand = child[c];
        if (!cand.agent->active()) continue;
        bool seen = false;
        for (const AgentEntry& par : parent) {
            if (isEqual(*par.out, *cand.out, kVectorTolerance)) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        shuffle(parent);
        for (size_t p = 0; p < pSize; p++) {
            AgentEntry& par = parent[p];
            // The old test lets a parent give way to one child at most.
            if (par.agent->old() && dominated(*par.out, *cand.out, kVectorTolerance)) {
                par.agent->old(false);
                cand.agent->old(true);
                lDom++;
                break;
            }
        }
    }
    for (AgentEntry& e : parent) {
        if (e.agent->old())
            pop.pushBack(e.agent);
        else
            delete e.agent;
    }
    for (AgentEntry& e : child) {
        if (e.agent->old())
            pop.pushBack(e.agent);
        else
            delete e.agent;
    }
}

// Only sets the active flags; no agent is removed or deleted. Every agent needs its entry in
// outcomes.
void reduce(Pop& pop, OutcomeMap& outcomes) {
    int n = pop.size();
    std::vector<const std::vector<double>*> out(n);
    for (int i = 0; i < n; i++) out[i] = &outcomes[pop[i]->id()];
    for (int i = 0; i < n; i++) {
        Agent* a = pop[i];
        a->active(true);
        // Equal vectors rule an agent out whatever its action, whereas domination below counts
        // only between agents of the same action.
        for (int j = 0; j < i; j++) {
            if (isEqual(*out[i], *out[j], kVectorTolerance)) {
                a->active(false);
                break;
            }
        }
        if (!a->active()) continue;
        for (int j = 0; j < n; j++) {
            Agent* b = pop[j];
            if (b->action() == a->action() && b->active() && j != i &&
                dominated(*out[i], *out[j], kVectorTolerance)) {
                a->active(false);
                break;
            }
        }
    }
}

void deletePoints(PointSet& PP) {
    for (Point* p : PP) delete p;
    // clear() compares no elements, so the dangling pointers are dropped without being followed.
    PP.clear();
}
