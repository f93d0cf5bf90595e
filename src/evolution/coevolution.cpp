#include "evolution/coevolution.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/misc.h"
#include "engine/eval.h"
#include "engine/parallel.h"
#include "engine/rng.h"

namespace {

// Fisher-Yates with the run's shuffle sequence (the C library's rand(), never seeded).
template <class T>
void shuffle(Rng& rng, std::vector<T>& v) {
    for (size_t k = 1; k < v.size(); k++) {
        size_t j = static_cast<size_t>(rng.next()) % (k + 1);
        std::swap(v[k], v[j]);
    }
}

long drawIndex(Rng& rng, long maxId) {
    return static_cast<long>(rng.uniform() * static_cast<double>(maxId + 1));
}

long nextIndex(long n, long maxId) {
    return (n + 1) % (maxId + 1);
}

// Rejected initial candidates in a row before giving up on distinct agents.
constexpr long kMaxInitRejects = 100000;

// The pattern indices of the point set in its order, and their features transposed.
struct PointPatterns {
    std::vector<long> ids;
    std::vector<double> features;
    PatternSet set;
    PointPatterns(const PointSet& PP, const DataSet& data) {
        ids.reserve(PP.size());
        for (const Point* p : PP)
            ids.push_back(p->id());
        long m = static_cast<long>(ids.size());
        features.resize(static_cast<size_t>(data.dim()) * m);
        gatherFeatures(data, ids.data(), m, features.data());
        set = PatternSet{features.data(), m, m, ids.data()};
    }
};

// The agents' ids in population order.
std::vector<long> idsOf(const Pop& pop) {
    std::vector<long> ids(pop.size());
    for (int i = 0; i < pop.size(); i++)
        ids[i] = pop._agents[i]->id();
    return ids;
}

// Books the auction's win: the winner pays its bid and earns 1 for the right class.
void payWinner(Agent& winner, int c, double due) {
    double reward = c == winner._action ? 1.0 : 0.0;
    winner._W += reward - due;
    winner.recordWin(due, reward);
}

}  // namespace

Agent* auction(Pop& pop, DataSet& data, Point& point) {
    if (pop.size() <= 1)
        DIE("not enough agents to auction");
    const double* instance = data.feature(point.id());
    int c = data.category(point.id());
    double REG[8];
    std::vector<double> bids(pop.size());
    for (int i = 0; i < pop.size(); i++)
        bids[i] = pop._agents[i]->bid(instance, REG);
    return auction(pop, point, c, bids.data(), 1);
}

void auctionAll(Pop& pop, DataSet& data, PointSet& PP) {
    BidTable table;
    auctionAll(pop, data, PP, table);
}

void auctionAll(Pop& pop, DataSet& data, PointSet& PP, BidTable& table) {
    if (pop.size() <= 1)
        die(__FILE__, "auction", __LINE__, "not enough agents to auction");
    if (referenceMode()) {
        for (Point* p : PP) {
            p->clearOutcome();
            auction(pop, data, *p);
        }
        return;
    }
    PointPatterns pats(PP, data);
    long n = pop.size(), m = pats.set.count;
    Agent* const* agents = pop._agents.data();
    // Made before the bids, so that the winners' loop follows the bids' at once, while the
    // pool's workers still poll.
    std::vector<Point*> points(PP.begin(), PP.end());
    std::vector<size_t> winner(m);
    const TieKeys keys(agents, n);
    bidTable(agents, n, pats.set, Layout::kByAgent, table);
    // Every point's winner and outcomes depend on its own bids only; the wins are booked
    // afterwards in the set's order.
    long stride = table.agentStride();
    parallelFor<NoScratch>(m, evalThreads(Loop::kWinners, 4.0 * n * m), [&](long j, NoScratch&) {
        Point& p = *points[j];
        p.clearOutcome();
        winner[j] = highestBidder(table.column(j), stride, keys, n);
        setOutcome(p, pop, p.category(), table.column(j), stride);
    });
    for (long j = 0; j < m; j++)
        payWinner(*agents[winner[j]], points[j]->category(), table.column(j)[winner[j] * stride]);
    // Each agent's latest bid is its bid on the last point.
    if (m > 0)
        for (long i = 0; i < n; i++)
            agents[i]->_dummy = table.column(m - 1)[i * stride];
}

Agent* auction(Pop& pop, Point& point, int c, const double* bids, long stride) {
    if (pop.size() <= 1)
        DIE("not enough agents to auction");
    for (int i = 0; i < pop.size(); i++)
        pop._agents[i]->_dummy = bids[i * stride];
    size_t w = highestBidder(pop._agents.data(), bids, stride, pop._agents.size());
    setOutcome(point, pop, c, bids, stride);
    Agent* winner = pop._agents[w];
    payWinner(*winner, c, bids[w * stride]);
    return winner;
}

void setOutcome(Point& point, Pop& pop, int outcome, Agent* /*winner*/) {
    std::vector<double> bids(pop.size());
    for (int i = 0; i < pop.size(); i++)
        bids[i] = pop[i]->_dummy;
    setOutcome(point, pop, outcome, bids.data(), 1);
}

void setOutcome(Point& point, Pop& pop, int outcome, const double* bids, long stride) {
    // After clearOutcome the point has no entry, and ids within a population are distinct.
    bool fresh = point.numOutcomes() == 0;
    if (fresh)
        point.reserveOutcomes(pop.size());
    for (int i = 0; i < pop.size(); i++) {
        const Agent* a = pop._agents[i];
        double bid = bids[i * stride];
        double value = a->_action == outcome ? bid : 1 - bid;
        if (fresh)
            point.appendOutcome(a->id(), value);
        else
            point.setOutcome(a->id(), value);
    }
}

void initPoints(RunState& run, long numPoints, long maxId, PointSet& P, PointCount& pCount,
                DataSet& data) {
    if (numPoints < 0)
        DIE("cannot generate that many points initially");
    if (numPoints > maxId + 1 || static_cast<long>(pCount.size()) > maxId + 1)
        DIE("cannot generate that many points initially");
    if (numPoints < static_cast<long>(pCount.size()))
        DIE("need more points initially to get one of each class");
    std::set<long> ids;
    for (const auto& entry : pCount) {
        long n = drawIndex(run.rng, maxId);
        while (data.category(n) != entry.first || ids.count(n))
            n = nextIndex(n, maxId);
        ids.insert(n);
    }
    while (static_cast<long>(ids.size()) < numPoints) {
        long n = drawIndex(run.rng, maxId);
        while (ids.count(n))
            n = nextIndex(n, maxId);
        ids.insert(n);
    }
    for (long n : ids) {
        Point* p = new Point(n, data.category(n));
        p->old(true);
        P.insert(p);
        pCount[p->category()]++;
    }
}

void genPoints(RunState& run, long maxId, PointSet& PP, DataSet& data) {
    long s = static_cast<long>(PP.size());
    if (2 * s > maxId + 1)
        DIE("cannot generate that many points");
    // Sorted lists of a few hundred ids: cheaper than tree nodes, the same answers.
    std::vector<long> taken;
    taken.reserve(static_cast<size_t>(2 * s));
    for (const Point* p : PP)
        taken.push_back(p->id());
    auto isTaken = [&taken](long n) { return std::binary_search(taken.begin(), taken.end(), n); };
    std::vector<long> ids;
    ids.reserve(static_cast<size_t>(s));
    while (static_cast<long>(ids.size()) < s) {
        long n = drawIndex(run.rng, maxId);
        while (isTaken(n))
            n = nextIndex(n, maxId);
        taken.insert(std::upper_bound(taken.begin(), taken.end(), n), n);
        ids.push_back(n);
    }
    std::sort(ids.begin(), ids.end());
    for (long n : ids) {
        Point* p = new Point(n, data.category(n));
        p->old(false);
        PP.insert(p);
    }
}

void initPop(RunState& run, long numAgents, Args& args, Pop& pop, const std::vector<int>& actions,
             int action, PointSet& PP, DataSet& data) {
    // Populations are counted in int and doubled every epoch.
    if (numAgents > INT_MAX / 2)
        DIE("cannot generate that many agents");
    PointPatterns pats(PP, data);
    BidTable table;
    // A candidate's bid on every point, in the set's order (in reference mode, each from the
    // plain interpreter).
    auto bidVector = [&](Agent* a, std::vector<double>& v) {
        bidTable(&a, 1, pats.set, Layout::kByAgent, table);
        v.assign(table.bids.begin(), table.bids.end());
    };
    // The admitted agents' bid vectors, in admission order, which is ascending id.
    std::vector<std::vector<double>> bidMap;
    std::vector<double> v;
    Agent* first = new Agent(run, args, 0, actions[action]);
    first->old(true);
    pop.pushBack(first);
    bidVector(first, v);
    bidMap.push_back(v);
    long rejects = 0;
    while (pop.size() < numAgents) {
        Agent* cand = new Agent(run, args, 0, actions[action]);
        bidVector(cand, v);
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
            bidMap.push_back(v);
            rejects = 0;
        } else {
            delete cand;
            if (++rejects >= kMaxInitRejects)
                DIE("cannot find enough distinct initial agents");
        }
    }
}

void genPop(RunState& run, Pop& pop, Args& args, long epoch, const std::vector<int>& actions,
            int action) {
    int s = pop.size();
    for (int i = 0; i < s; i++) {
        double r = run.rng.uniform();
        Agent* a;
        if (r < 0.9)
            a = new Agent(run, args, epoch, *pop[i], actions, -1.0, false);
        else
            a = new Agent(run, args, epoch, actions[action], false);
        a->old(false);
        pop.pushBack(a);
    }
    // The draws are done; decoding draws nothing, so the new agents are decoded apart. Each
    // takes some allocations and, when its program is its parent's, a copy of the bid cache.
    double work = 0;
    for (int i = s; i < pop.size(); i++)
        work += 40.0 * static_cast<double>(pop[i]->_bid.size()) + 2000.0;
    parallelFor<NoScratch>(
        pop.size() - s, evalThreads(Loop::kDecoding, work),
        [&](long k, NoScratch&) { pop[s + static_cast<int>(k)]->finishAgent(); });
}

void collectOutcomes(Pop& pop, PointSet& P, OutcomeMap& outcomes, std::vector<int>& labels) {
    if (!outcomes.empty())
        DIE("outcomes not cleared");
    if (!labels.empty())
        DIE("labels not cleared");
    for (int i = 0; i < pop.size(); i++)
        outcomes[pop[i]->id()];
    // Columns in ascending agent id, each with the agent's population position: a point holds
    // its outcomes in the population order of its auction.
    std::vector<int> position(pop.size());
    for (int i = 0; i < pop.size(); i++)
        position[i] = i;
    std::sort(position.begin(), position.end(),
              [&pop](int a, int b) { return pop._agents[a]->id() < pop._agents[b]->id(); });
    std::vector<std::vector<double>*> cols;
    cols.reserve(outcomes.size());
    for (auto& entry : outcomes)
        cols.push_back(&entry.second);
    for (const Point* p : P)
        labels.push_back(p->category());
    std::vector<const Point*> points(P.begin(), P.end());
    long m = static_cast<long>(points.size());
    const std::vector<long> ids = idsOf(pop);
    std::vector<double*> to(cols.size());
    for (size_t c = 0; c < cols.size(); c++) {
        cols[c]->resize(static_cast<size_t>(m));
        to[c] = cols[c]->data();
    }
    const bool plain = referenceMode();
    // A task is a run of points: it reads each point's own list once, and writes its own
    // stretch of every agent's vector, long enough that threads seldom share a cache line.
    constexpr long kRun = 16;
    double work = 8.0 * static_cast<double>(cols.size()) * static_cast<double>(m);
    parallelFor<NoScratch>(
        (m + kRun - 1) / kRun, evalThreads(Loop::kOutcomes, work), [&](long r, NoScratch&) {
            for (long j = r * kRun; j < std::min(m, (r + 1) * kRun); j++) {
                // Reading by position is the fast path; the plain one looks every agent up by id.
                const double* inOrder =
                    plain ? nullptr : points[j]->outcomesInOrder(ids.data(), pop.size());
                for (size_t c = 0; c < to.size(); c++)
                    to[c][j] =
                        inOrder ? inOrder[position[c]] : points[j]->getOutcome(ids[position[c]]);
            }
        });
}

void DistinctMap::reset(long n) {
    _n = n;
    _rowWords = static_cast<size_t>((n + 63) / 64);
    _ids.clear();
}

size_t DistinctMap::add(long id, bool zero) {
    size_t index = _ids.size();
    _ids.push_back(id);
    size_t need = (index + 1) * words();
    if (_bits.size() < need)
        _bits.resize(need);
    if (zero)
        std::fill(_bits.begin() + index * words(), _bits.begin() + need, 0);
    return index;
}

size_t DistinctMap::indexOf(long id) const {
    return static_cast<size_t>(std::lower_bound(_ids.begin(), _ids.end(), id) - _ids.begin());
}

std::vector<int> DistinctMap::values(long id) const {
    size_t index = indexOf(id);
    std::vector<int> out(static_cast<size_t>(_n) * _n);
    for (long i = 0; i < _n; i++)
        for (long j = 0; j < _n; j++)
            out[i * _n + j] = value(index, i, j);
    return out;
}

long DistinctMap::sum() const {
    long total = 0;
    for (size_t k = 0; k < _ids.size() * words(); k++)
        total += __builtin_popcountll(_bits[k]);
    return total;
}

namespace {

// Scratch of one thread of collectDistincts.
struct DistinctScratch {
    std::vector<double> out;
    std::vector<uint64_t> key, keyTmp;
    std::vector<int> order, orderTmp;
    std::vector<uint64_t> mask;
    // The few-agents path: a hash table of the distinct outcomes (their index + 1, 0 empty),
    // each value's agents and row, and each agent's value.
    std::vector<uint8_t> slot;
    std::vector<double> value;
    std::vector<uint64_t> members, valueRow;
    std::vector<int> valueOrder;
    std::vector<uint8_t> valueOf;
};

// Whether an outcome is separated above another: it exceeds it by the tolerance or more.
inline bool separatedAbove(double out1, double out2) {
    return !(std::fabs(out1 - out2) < kVectorTolerance) && out1 > out2;
}

// The vector of one point, entry by entry as defined: row i, bit j set when agent i's outcome
// is separated above agent j's.
void plainDistincts(const Point& p, const Pop& pop, uint64_t* vec, size_t rowWords) {
    int n = pop.size();
    for (int i = 0; i < n; i++) {
        double out1 = p.getOutcome(pop._agents[i]->id());
        for (int j = 0; j < n; j++) {
            double out2 = p.getOutcome(pop._agents[j]->id());
            if (separatedAbove(out1, out2))
                vec[i * rowWords + j / 64] |= uint64_t(1) << (j % 64);
        }
    }
}

// The keys and their agents in the order of the keys' upper 32 bits: a radix sort, least
// significant byte first, skipping the bytes in which all keys agree.
void radixUpperHalves(DistinctScratch& s, int n) {
    uint32_t count[4][256] = {};
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 4; b++)
            count[b][s.key[i] >> (32 + 8 * b) & 255]++;
    for (int b = 0; b < 4; b++) {
        int shift = 32 + 8 * b;
        if (count[b][s.key[0] >> shift & 255] == static_cast<uint32_t>(n))
            continue;
        uint32_t pos[256];
        uint32_t sum = 0;
        for (int d = 0; d < 256; d++) {
            pos[d] = sum;
            sum += count[b][d];
        }
        for (int i = 0; i < n; i++) {
            uint32_t p = pos[s.key[i] >> shift & 255]++;
            s.keyTmp[p] = s.key[i];
            s.orderTmp[p] = s.order[i];
        }
        s.key.swap(s.keyTmp);
        s.order.swap(s.orderTmp);
    }
}

// Below this many agents insertion alone sorts faster than the radix passes, whose counting
// tables cost more than the few moves of a population's worth of keys.
constexpr int kRadixFrom = 72;

// Sorts the agents by outcome. An outcome is never negative, so its bits order like its value:
// from kRadixFrom agents, a radix sort on the upper 32 bits, then insertion on the whole keys,
// which only moves agents whose outcomes share their upper halves. Ties come out in any
// order: the rows depend on the values only.
void sortByOutcome(DistinctScratch& s, int n) {
    s.key.resize(n);
    s.keyTmp.resize(n);
    s.order.resize(n);
    s.orderTmp.resize(n);
    for (int i = 0; i < n; i++) {
        std::memcpy(&s.key[i], &s.out[i], sizeof(double));
        s.order[i] = i;
    }
    if (n >= kRadixFrom)
        radixUpperHalves(s, n);
    for (int i = 1; i < n; i++) {
        uint64_t k = s.key[i];
        int o = s.order[i];
        int j = i;
        for (; j > 0 && s.key[j - 1] > k; j--) {
            s.key[j] = s.key[j - 1];
            s.order[j] = s.order[j - 1];
        }
        s.key[j] = k;
        s.order[j] = o;
    }
}

// Up to this many agents a row is one word.
constexpr int kFewAgents = 64;
constexpr unsigned kSlotBits = 7;  // a table twice the largest count of values
// Up to this many distinct outcomes the values alone are sorted (soybean's points: about 12 of
// 40 agents'); with more, each row is worked out directly (vowel's: nearly all distinct).
constexpr int kFewValues = 20;

// The rows of at most kFewAgents agents entry by entry, two agents at a time where the machine
// has SSE2: an outcome is separated above another exactly when their difference is at least
// the tolerance (outcomes are never NaN), a form that compares two at once.
void directDistincts(const double* out, int n, uint64_t* vec) {
    for (int i = 0; i < n; i++) {
        uint64_t row = 0;
        const double x = out[i];
        int j = 0;
#if defined(__SSE2__)
        const __m128d tol = _mm_set1_pd(kVectorTolerance), xv = _mm_set1_pd(x);
        for (; j + 2 <= n; j += 2) {
            __m128d d = _mm_sub_pd(xv, _mm_loadu_pd(out + j));
            row |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpge_pd(d, tol))) << j;
        }
#endif
        for (; j < n; j++)
            row |= static_cast<uint64_t>(x - out[j] >= kVectorTolerance) << j;
        vec[i] = row;
    }
}

// The rows of at most kFewAgents agents from their distinct outcomes: each value is found once
// through a small hash table on its bits; where they are few, the values alone are sorted, and
// the sweep of the sorted values gives each value its row, which is every agent's of that
// value. The rows depend on the values only, so equal values sharing one row is what the
// definition says.
void fewDistincts(const double* out, int n, uint64_t* vec, DistinctScratch& s) {
    const unsigned slots = 1u << kSlotBits;
    s.slot.assign(slots, 0);
    s.value.resize(n);
    s.members.resize(n);
    s.valueRow.resize(n);
    s.valueOrder.resize(n);
    s.valueOf.resize(n);
    int m = 0;
    for (int i = 0; i < n; i++) {
        uint64_t bits;
        std::memcpy(&bits, &out[i], sizeof(double));
        unsigned h = static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
        int v;
        for (;; h = (h + 1) & (slots - 1)) {
            v = s.slot[h] - 1;
            if (v < 0) {
                // A value not seen before; past kFewValues, each row directly.
                if (m == kFewValues) {
                    directDistincts(out, n, vec);
                    return;
                }
                v = m++;
                s.slot[h] = static_cast<uint8_t>(m);
                s.value[v] = out[i];
                s.members[v] = 0;
                break;
            }
            if (std::memcmp(&s.value[v], &out[i], sizeof(double)) == 0)
                break;
        }
        s.valueOf[i] = static_cast<uint8_t>(v);
        s.members[v] |= uint64_t(1) << i;
    }
    // The values ascending (ties, such as 0 and -0, in any order: the rows compare values).
    for (int r = 0; r < m; r++) {
        int v = r, j = r;
        for (; j > 0 && s.value[s.valueOrder[j - 1]] > s.value[v]; j--)
            s.valueOrder[j] = s.valueOrder[j - 1];
        s.valueOrder[j] = v;
    }
    uint64_t below = 0;
    int k = 0;
    for (int r = 0; r < m; r++) {
        double out1 = s.value[s.valueOrder[r]];
        while (k < m && separatedAbove(out1, s.value[s.valueOrder[k]])) {
            below |= s.members[s.valueOrder[k]];
            k++;
        }
        s.valueRow[s.valueOrder[r]] = below;
    }
    for (int i = 0; i < n; i++)
        vec[i] = s.valueRow[s.valueOf[i]];
}

void fastDistincts(const Point& p, const std::vector<long>& ids, uint64_t* vec, size_t rowWords,
                   DistinctScratch& s) {
    int n = static_cast<int>(ids.size());
    s.out.resize(n);
    const double* inOrder = p.outcomesInOrder(ids.data(), n);
    for (int i = 0; i < n; i++)
        s.out[i] = inOrder ? inOrder[i] : p.getOutcome(ids[i]);
    if (n <= kFewAgents) {
        fewDistincts(s.out.data(), n, vec, s);
        return;
    }
    // Agent i is separated above agent j when out[i] - out[j] >= 0.1. The difference falls as
    // out[j] grows, so row i is the set of the k(i) lowest outcomes, and k(i) grows with
    // out[i]: after one sort, a sweep in ascending order adds agents to one mask and writes
    // each row as it passes.
    sortByOutcome(s, n);
    // The sorted outcomes, back from their keys.
    double* sorted = s.out.data();
    for (int r = 0; r < n; r++)
        std::memcpy(&sorted[r], &s.key[r], sizeof(double));
    s.mask.assign(rowWords, 0);
    uint64_t* mask = s.mask.data();
    int k = 0;
    for (int r = 0; r < n; r++) {
        double out1 = sorted[r];
        while (k < n && separatedAbove(out1, sorted[k])) {
            mask[s.order[k] / 64] |= uint64_t(1) << (s.order[k] % 64);
            k++;
        }
        uint64_t* row = vec + s.order[r] * rowWords;
        for (size_t w = 0; w < rowWords; w++)
            row[w] = mask[w];
    }
}

}  // namespace

void collectDistincts(PointSet& PP, Pop& pop, DistinctMap& distincts) {
    if (!distincts.empty())
        DIE("distinctions not cleared");
    int n = pop.size();
    distincts.reset(n);
    size_t rowWords = (n + 63) / 64;
    bool plain = referenceMode();
    std::vector<const Point*> points;
    for (const Point* p : PP) {
        // The fast path writes every row whole; the plain one sets single bits.
        distincts.add(p->id(), plain);
        points.push_back(p);
    }
    const std::vector<long> ids = idsOf(pop);
    // Every point's vector is its own: the points are done apart.
    double work = points.size() * (n * (10.0 + std::log2(n + 1.0)) + n * rowWords);
    parallelFor<DistinctScratch>(static_cast<long>(points.size()),
                                 evalThreads(Loop::kDistinctions, work),
                                 [&](long index, DistinctScratch& s) {
                                     uint64_t* vec = distincts.row(index, 0);
                                     if (plain)
                                         plainDistincts(*points[index], pop, vec, rowWords);
                                     else
                                         fastDistincts(*points[index], ids, vec, rowWords, s);
                                 });
}

void normalizeOutcomes(OutcomeMap& outcomes, const std::vector<int>& labels, int action) {
    long sumCntIn = 0, sumCntOut = 0;
    for (int l : labels)
        (l == action ? sumCntIn : sumCntOut)++;
    std::vector<std::vector<double>*> vecs;
    for (auto& entry : outcomes) {
        if (entry.second.size() != labels.size())
            DIE("outcome vector does not match label vector");
        vecs.push_back(&entry.second);
    }
    // Each agent's sums run over its own vector, in order; the agents are done apart.
    // Two passes with a branch on the label each: some steps per entry and pass.
    double work = 10.0 * vecs.size() * labels.size();
    parallelFor<NoScratch>(static_cast<long>(vecs.size()), evalThreads(Loop::kNormalization, work),
                           [&](long a, NoScratch&) {
                               std::vector<double>& v = *vecs[a];
                               double sumOutIn = 0.0, sumOutOut = 0.0;
                               for (size_t j = 0; j < v.size(); j++)
                                   (labels[j] == action ? sumOutIn : sumOutOut) += v[j];
                               double muIn = (sumOutIn + 1) / (sumCntIn + 1);
                               double muOut = (sumOutOut + 1) / (sumCntOut + 1);
                               for (size_t j = 0; j < v.size(); j++)
                                   v[j] = labels[j] == action ? muOut * v[j] : muIn * v[j];
                           });
}

namespace {

// The two selections follow one scheme over entries {member, vector}: parents are the old
// members, children the candidates.

template <class Entry, class Equal>
bool equalsAny(const Entry& cand, const std::vector<Entry>& parent, Equal equal) {
    for (const Entry& par : parent)
        if (equal(cand, par))
            return true;
    return false;
}

// Runs every pure comparison of the scheme ahead of its ordered part, in one loop over the
// children (one loop of the pool, large enough to share out; three smaller ones did not pay):
// child i against each earlier child (`eq`), whether it equals a parent (`same`) and which
// parents dominate it (`dom[i * parents + p]`, the parent at position p before any shuffle).
// Then, in order, each child is marked active unless an earlier active child is equal to it.
// `same` and `dom` of a child left inactive are never read, so working them out for every
// child changes nothing.
template <class Entry, class Equal, class Dominates>
void compareAll(std::vector<Entry>& child, const std::vector<Entry>& parent, Equal equal,
                Dominates dominates, double vectorWork, std::vector<char>& same,
                std::vector<char>& dom) {
    size_t c = child.size(), P = parent.size();
    std::vector<char> eq(c * c, 0);
    same.assign(c, 0);
    dom.assign(c * P, 0);
    double work = vectorWork * static_cast<double>(c) * (static_cast<double>(c) / 2 + 2.0 * P);
    parallelFor<NoScratch>(static_cast<long>(c), evalThreads(Loop::kPairTests, work),
                           [&](long i, NoScratch&) {
                               for (long j = 0; j < i; j++)
                                   eq[i * c + j] = equal(child[i], child[j]);
                               same[i] = equalsAny(child[i], parent, equal);
                               if (!same[i])
                                   for (size_t p = 0; p < P; p++)
                                       dom[i * P + p] = dominates(parent[p], child[i]);
                           });
    for (size_t i = 0; i < c; i++) {
        child[i].member->active(true);
        for (size_t j = 0; j < i; j++) {
            if (child[j].member->active() && eq[i * c + j]) {
                child[i].member->active(false);
                break;
            }
        }
    }
}

// The ordered part: in turn, each child still in the running takes the place of the first
// parent, in a fresh shuffle of the parents, that is still old, `eligible` to give way to it
// and dominates it; `replaced(parent, child)` books each replacement.
template <class Entry, class Eligible, class Replaced>
void replaceDominated(Rng& rng, std::vector<Entry>& child, std::vector<Entry>& parent,
                      const std::vector<char>& same, const std::vector<char>& dom,
                      Eligible eligible, Replaced replaced) {
    for (size_t c = 0; c < child.size(); c++) {
        Entry& cand = child[c];
        if (!cand.member->active() || same[c])
            continue;
        shuffle(rng, parent);
        for (Entry& par : parent) {
            if (par.member->old() && eligible(par, cand) && dom[c * parent.size() + par.index]) {
                par.member->old(false);
                cand.member->old(true);
                replaced(par, cand);
                break;
            }
        }
    }
}

// Hands every entry still old to `keep` and destroys the others.
template <class Entry, class Keep>
void rebuild(std::vector<Entry>& entries, Keep keep) {
    for (Entry& e : entries) {
        if (e.member->old())
            keep(e.member);
        else
            delete e.member;
    }
}

struct PointEntry {
    Point* member;
    const uint64_t* dist;
    int* count;    // pCount of its category
    size_t index;  // position in its group before any shuffle
};

struct AgentEntry {
    Agent* member;
    const std::vector<double>* out;
    size_t index;
};

}  // namespace

void selectPoints(RunState& run, PointSet& PP, DistinctMap& distincts, PointCount& pCount,
                  long& pDom) {
    std::vector<PointEntry> parent, child;
    for (Point* p : PP) {
        std::vector<PointEntry>& group = p->old() ? parent : child;
        group.push_back(PointEntry{p, distincts.vec(distincts.indexOf(p->id())),
                                   &pCount[p->category()], group.size()});
    }
    PP.clear();
    shuffle(run.rng, child);
    size_t words = distincts.words();
    auto equal = [words](const PointEntry& a, const PointEntry& b) {
        return isEqual(a.dist, b.dist, words);
    };
    std::vector<char> same, dom;
    compareAll(
        child, parent, equal,
        [words](const PointEntry& par, const PointEntry& cand) {
            return dominated(par.dist, cand.dist, words);
        },
        static_cast<double>(words), same, dom);
    replaceDominated(
        run.rng, child, parent, same, dom,
        // The last point of a category gives way only to a point of the same category.
        [](const PointEntry& par, const PointEntry& cand) {
            return *par.count > 1 || par.member->category() == cand.member->category();
        },
        [&pDom](PointEntry& par, PointEntry& cand) {
            (*par.count)--;
            (*cand.count)++;
            pDom++;
        });
    auto keep = [&PP](Point* p) { PP.insert(p); };
    rebuild(parent, keep);
    rebuild(child, keep);
}

void selectPop(RunState& run, Pop& pop, OutcomeMap& outcomes, long& lDom) {
    std::vector<AgentEntry> parent, child;
    for (int i = 0; i < pop.size(); i++) {
        Agent* a = pop[i];
        std::vector<AgentEntry>& group = a->old() ? parent : child;
        group.push_back(AgentEntry{a, &outcomes[a->id()], group.size()});
    }
    pop.clear();
    shuffle(run.rng, child);
    auto equal = [](const AgentEntry& a, const AgentEntry& b) {
        return isEqual(*a.out, *b.out, kVectorTolerance);
    };
    double length = child.empty() ? 0.0 : static_cast<double>(child[0].out->size());
    std::vector<char> same, dom;
    compareAll(
        child, parent, equal,
        [](const AgentEntry& par, const AgentEntry& cand) {
            return dominated(*par.out, *cand.out, kVectorTolerance);
        },
        length, same, dom);
    replaceDominated(
        run.rng, child, parent, same, dom,
        [](const AgentEntry&, const AgentEntry&) { return true; },
        [&lDom](AgentEntry&, AgentEntry&) { lDom++; });
    auto keep = [&pop](Agent* a) { pop.pushBack(a); };
    rebuild(parent, keep);
    rebuild(child, keep);
}

void reduce(Pop& pop, OutcomeMap& outcomes) {
    int n = pop.size();
    std::vector<const std::vector<double>*> out(n);
    for (int i = 0; i < n; i++)
        out[i] = &outcomes[pop[i]->id()];
    for (int i = 0; i < n; i++) {
        Agent* a = pop[i];
        a->active(true);
        for (int j = 0; j < i; j++) {
            if (isEqual(*out[i], *out[j], kVectorTolerance)) {
                a->active(false);
                break;
            }
        }
        if (!a->active())
            continue;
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
    for (Point* p : PP)
        delete p;
    PP.clear();
}
