#include "evolution/stats.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <utility>

#include "base/misc.h"
#include "engine/eval.h"
#include "engine/parallel.h"

namespace {

// Most bids held at once by the statistics pass on one thread (2 MiB).
constexpr long kMaxTableBids = 1L << 18;

// Adds to action g's column of both sum tables the bids of its agents `mine` on the c patterns
// of `table` (pattern major), whose category indices are truth[0, c).
void addBidSums(const BidTable& table, long c, const int* truth, const std::vector<long>& mine,
                long g, int K, std::vector<double>& sumBid, std::vector<double>& sumMax) {
    if (mine.empty())
        return;
    // This action's column of both tables, held locally while the chunk runs.
    std::vector<double> s(K), m(K);
    for (int t = 0; t < K; t++) {
        s[t] = sumBid[t * K + g];
        m[t] = sumMax[t * K + g];
    }
    for (long i = 0; i < c; i++) {
        const double* col = table.column(i);
        int t = truth[i];
        double sum = s[t], max = 0.0;
        for (long a : mine) {
            double bid = col[a];
            sum += bid;
            if (bid > max)
                max = bid;
        }
        s[t] = sum;
        m[t] += max;
    }
    for (int t = 0; t < K; t++) {
        sumBid[t * K + g] = s[t];
        sumMax[t * K + g] = m[t];
    }
}

// Category index of every pattern, found without a map.
std::vector<int> truthOf(const DataSet& data) {
    std::vector<int> truth(data.size());
    for (long p = 0; p < data.size(); p++)
        truth[p] = static_cast<int>(
            std::lower_bound(data._categories.begin(), data._categories.end(), data.category(p)) -
            data._categories.begin());
    return truth;
}

// The bids of the n agents `who` on patterns [start, start + c) into `table` (pattern major),
// their features gathered into `features` through `pats` (both of c entries at least).
void bidOnRange(const DataSet& data, Agent* const* who, long n, long start, long c,
                std::vector<long>& pats, std::vector<double>& features, BidTable& table) {
    for (long i = 0; i < c; i++)
        pats[i] = start + i;
    gatherFeatures(data, pats.data(), c, features.data());
    bidTable(who, n, PatternSet{features.data(), c, c, nullptr}, Layout::kByPattern, table);
}

// What decides a pattern: the class index, the agent credited with it (kNone when the readout
// chose a class without agents) and the value the per-pattern lines show (the winning bid, or
// the readout's score of the class).
struct Decision {
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t agent;
    int classIndex;
    double value;
};

// A pass over the whole data set, chunk by chunk: the bid table of a chunk for `bidders`
// (pattern major; none may bid), then each pattern's winner by decide(pattern, its bids,
// scratch), then the bid sums of the classes whose agents bid (`members`: positions among the
// bidders), all on the pool; `book` gets the winners in order. The sums of one cell run over the
// same bids in the same order as one pattern and one agent at a time, since a cell only collects
// the agents of one action. `deciders` counts the agents each winner is chosen among.
template <class Scratch, class Decide, class Book>
void chunkedPass(const DataSet& data, const std::vector<Agent*>& bidders,
                 const std::vector<std::vector<long>>& members, long deciders,
                 const std::vector<int>& truth, std::vector<double>& sumBid,
                 std::vector<double>& sumMax, const Decide& decide, Book&& book) {
    const int K = data.numCategories();
    const long P = data.size();
    const long B = static_cast<long>(bidders.size());
    const int threads =
        evalThreads(Loop::kStatistics, static_cast<double>(deciders) * std::min(P, 4096L));
    // With threads, at least two blocks per thread whatever the bound, or the loops below
    // leave most of them idle (a classifier of 271 agents gets 3 blocks under the bound; the
    // table then grows by 0.5 MiB per thread per 256 agents).
    long chunkBlocks = std::max<long>(
        std::min<long>(std::max(4L * threads, 8L), kMaxTableBids / (std::max(B, 1L) * kBatch)),
        threads > 1 ? 2L * threads : 1L);
    long chunk = std::min(P, chunkBlocks * kBatch);
    std::vector<double> features(static_cast<size_t>(data.dim()) * chunk);
    std::vector<long> pats(chunk);
    std::vector<Decision> winner(chunk);
    BidTable table;
    for (long start = 0; start < P; start += chunk) {
        long c = std::min(chunk, P - start);
        if (B > 0)
            bidOnRange(data, bidders.data(), B, start, c, pats, features, table);
        long blocks = (c + kBatch - 1) / kBatch;
        const int loopThreads = evalThreads(Loop::kStatistics, static_cast<double>(deciders) * c);
        parallelFor<Scratch>(blocks, loopThreads, [&](long b, Scratch& s) {
            for (long i = b * kBatch; i < std::min(c, (b + 1) * kBatch); i++)
                winner[i] = decide(start + i, B > 0 ? table.column(i) : nullptr, s);
        });
        parallelFor<NoScratch>(K, loopThreads, [&](long g, NoScratch&) {
            addBidSums(table, c, &truth[start], members[g], g, K, sumBid, sumMax);
        });
        for (long i = 0; i < c; i++)
            book(data.category(start + i), static_cast<size_t>(truth[start + i]) * K, winner[i]);
        // Each agent's latest bid is its bid on the last pattern.
        if (start + c == P)
            for (long a = 0; a < B; a++)
                bidders[a]->_dummy = table.column(c - 1)[a];
    }
}

// The fast pass: every agent bids; `decide` finds each pattern's winner from its bids.
template <class Decide, class Book>
void fastPass(const DataSet& data, const std::vector<Agent*>& agents,
              const std::vector<int>& actionIndex, std::vector<double>& sumBid,
              std::vector<double>& sumMax, const Decide& decide, Book&& book) {
    const long A = static_cast<long>(agents.size());
    const TieKeys keys(agents.data(), A);
    std::vector<std::vector<long>> members(data.numCategories());
    for (long a = 0; a < A; a++)
        members[actionIndex[a]].push_back(a);
    chunkedPass<NoScratch>(
        data, agents, members, A, truthOf(data), sumBid, sumMax,
        [&](long, const double* bids, NoScratch&) { return decide(bids, keys); }, book);
}

// A thread's scratch for settling patterns from the parts.
struct SettleScratch {
    std::vector<double> values;
    std::vector<std::pair<long, double>> high;
    std::vector<double> full;
    double REG[8];
};

// What settling a pattern from the parts reads: every agent, the agents without parts
// (bidding into a column of the chunk's table, their positions among all in `restAt`) and the
// parts used, class g's agents being agents[first[g], first[g] + its size).
struct PartsView {
    const DataSet& data;
    const std::vector<Agent*>& agents;
    const std::vector<int>& actionIndex;
    const std::vector<const ClassPart*>& used;
    const std::vector<long>& first;
    const std::vector<long>& restAt;
    const TieKeys& keys;
    double width;  // the narrowest part's
};

// Into s.values, highest first, every bid of pattern p at or above `cut` that is known.
void knownBids(const PartsView& v, long p, const double* col, double cut, SettleScratch& s) {
    const long R = static_cast<long>(v.restAt.size());
    s.values.clear();
    for (long r = 0; r < R; r++)
        if (col[r] >= cut)
            s.values.push_back(col[r]);
    for (const ClassPart* q : v.used) {
        // No bid of the class is above its best.
        if (q->top[p] < cut)
            continue;
        s.values.push_back(q->top[p]);
        for (uint32_t e = q->nearStart[p]; e < q->nearStart[p + 1]; e++)
            if (q->nearBid[e] >= cut)
                s.values.push_back(q->nearBid[e]);
    }
    std::sort(s.values.begin(), s.values.end(), std::greater<double>());
}

// The level among the known bids (highest first, all at or above `cut`): one with no known
// bid within the tolerance below it; the lowest one also when every unknown bid (below the
// cut) is beyond the tolerance. False when there is none.
bool levelOf(const std::vector<double>& values, double cut, double& level) {
    for (size_t j = 0; j + 1 < values.size(); j++)
        if (values[j] > values[j + 1] && !bidsTie(values[j], values[j + 1])) {
            level = values[j];
            return true;
        }
    if (values.back() - cut >= 2 * kBidTolerance) {
        level = values.back();
        return true;
    }
    return false;
}

// Pattern p's winner with every agent bidding, the parts' agents run again.
Decision rebid(const PartsView& v, long p, const double* col, SettleScratch& s) {
    const long A = static_cast<long>(v.agents.size()), R = static_cast<long>(v.restAt.size());
    s.full.resize(A);
    for (long r = 0; r < R; r++)
        s.full[v.restAt[r]] = col[r];
    for (const ClassPart* q : v.used)
        for (size_t j = 0; j < q->agents.size(); j++)
            s.full[v.first[q->classIndex] + j] = q->agents[j]->bid(v.data.feature(p), s.REG);
    size_t w = highestBidder(s.full.data(), 1, v.keys, A);
    return Decision{w, v.actionIndex[w], s.full[w]};
}

// Pattern p's winner from the scan, in agent order, of the bids at or above `level`.
Decision scanAbove(const PartsView& v, long p, const double* col, double level, SettleScratch& s) {
    const long R = static_cast<long>(v.restAt.size());
    s.high.clear();
    for (long r = 0; r < R; r++)
        if (col[r] >= level)
            s.high.emplace_back(v.restAt[r], col[r]);
    for (const ClassPart* q : v.used) {
        if (q->top[p] < level)
            continue;
        const long at = v.first[q->classIndex];
        for (uint32_t e = q->tiedStart[p]; e < q->tiedStart[p + 1]; e++)
            s.high.emplace_back(at + q->tied[e], q->top[p]);
        for (uint32_t e = q->nearStart[p]; e < q->nearStart[p + 1]; e++)
            if (q->nearBid[e] >= level)
                s.high.emplace_back(at + q->near[e], q->nearBid[e]);
    }
    std::sort(s.high.begin(), s.high.end());
    const auto& h = s.high;
    size_t k = scanLeaders(
        h.size(),
        [&](size_t i, size_t j) {
            return v.keys.outbids(h[i].second, h[i].first, h[j].second, h[j].first);
        },
        [](size_t) {});
    return Decision{static_cast<size_t>(h[k].first), v.actionIndex[h[k].first], h[k].second};
}

// Pattern p's winner from the bids of the agents without parts (col) and the parts.
Decision settle(const PartsView& v, long p, const double* col, SettleScratch& s) {
    const long R = static_cast<long>(v.restAt.size());
    double best = R > 0 ? col[0] : v.used[0]->top[p];
    for (long r = 0; r < R; r++)
        best = std::max(best, col[r]);
    for (const ClassPart* q : v.used)
        best = std::max(best, q->top[p]);
    const double cut = best - v.width;
    knownBids(v, p, col, cut, s);
    double level = 0;
    if (!levelOf(s.values, cut, level))
        return rebid(v, p, col, s);
    return scanAbove(v, p, col, level, s);
}

// The fast pass with the parts of some classes (`part[g]`, or null; the agents of class g are
// then agents[first[g], first[g] + its size)): only the other agents bid, chunk by chunk. A
// pattern's winner is the scan of every agent in order; it is settled from the bids at or above
// a level T below which no bid lies within the tie tolerance: an agent bidding below that gap
// never takes the lead from one above it and always loses it to one, so the scan of the agents
// above T alone ends with the same winner. Every bid within the width of the best is known (each
// class's within the width of its own best, which is no higher), so T is found among them, or
// the pattern is bid on again by every agent.
template <class Book>
void partsPass(const DataSet& data, const std::vector<Agent*>& agents,
               const std::vector<int>& actionIndex, const std::vector<const ClassPart*>& part,
               const std::vector<long>& first, std::vector<double>& sumBid,
               std::vector<double>& sumMax, Book&& book) {
    const int K = data.numCategories();
    const long A = static_cast<long>(agents.size());
    const std::vector<int> truth = truthOf(data);
    const TieKeys keys(agents.data(), A);
    double width = 1.0;
    std::vector<const ClassPart*> used;
    for (const ClassPart* q : part)
        if (q) {
            width = std::min(width, q->width);
            used.push_back(q);
        }
    // The other agents, in order, with their positions among all.
    std::vector<Agent*> rest;
    std::vector<long> restAt;
    std::vector<std::vector<long>> members(K);
    for (long a = 0; a < A; a++)
        if (!part[actionIndex[a]]) {
            members[actionIndex[a]].push_back(static_cast<long>(rest.size()));
            restAt.push_back(a);
            rest.push_back(agents[a]);
        }
    const PartsView view{data, agents, actionIndex, used, first, restAt, keys, width};
    chunkedPass<SettleScratch>(
        data, rest, members, A, truth, sumBid, sumMax,
        [&](long p, const double* col, SettleScratch& s) { return settle(view, p, col, s); }, book);
    for (const ClassPart* q : used) {
        for (int t = 0; t < K; t++) {
            sumBid[t * K + q->classIndex] = q->sumBid[t];
            sumMax[t * K + q->classIndex] = q->sumMax[t];
        }
        for (size_t j = 0; j < q->agents.size(); j++)
            q->agents[j]->_dummy = q->lastBids[j];
    }
}

// The same pass one pattern at a time, every agent bidding in turn, as defined.
template <class Decide, class Book>
void plainPass(const DataSet& data, const std::vector<Agent*>& agents,
               const std::vector<int>& actionIndex, std::vector<double>& sumBid,
               std::vector<double>& sumMax, const Decide& decide, Book&& book) {
    const int K = data.numCategories();
    const size_t KK = static_cast<size_t>(K) * K, numAgents = agents.size();
    std::vector<double> maxBidMatrix(KK, 0.0);
    std::vector<double> bids(numAgents);
    const TieKeys keys(agents.data(), static_cast<long>(numAgents));
    double REG[8];
    for (long pat = 0; pat < data.size(); pat++) {
        int category = data.category(pat);
        size_t row = static_cast<size_t>(data.getCategoryIndex(category)) * K;
        std::fill(maxBidMatrix.begin(), maxBidMatrix.end(), 0.0);
        for (size_t a = 0; a < numAgents; a++) {
            Agent* agt = agents[a];
            bids[a] = agt->_dummy = agt->bid(data.feature(pat), REG);
            size_t cell = row + actionIndex[a];
            sumBid[cell] += bids[a];
            if (bids[a] > maxBidMatrix[cell])
                maxBidMatrix[cell] = bids[a];
        }
        book(category, row, decide(bids.data(), keys));
        for (size_t c = 0; c < KK; c++)
            sumMax[c] += maxBidMatrix[c];
    }
}

// With a readout, its class decides, credited to that class's highest bidder (kNone when the
// class has no agents); members[g] are the positions of class g's agents.
Decision readoutDecision(const Readout& readout, const std::vector<std::vector<size_t>>& members,
                         const double* bids, const TieKeys& keys) {
    ReadoutChoice choice = readoutClass(readout, bids, 1);
    size_t w = Decision::kNone;
    for (size_t a : members[choice.classIndex])
        if (w == Decision::kNone || keys.outbids(bids[a], a, bids[w], w))
            w = a;
    return Decision{w, choice.classIndex, choice.score};
}

// Marks in byClass[g] the part that stands for class g, and in first[g] the position of its
// first agent: a part stands for its class when its agents are exactly that class's, one after
// another, and it covers all P patterns. True when some part does.
bool partsByClass(const std::vector<const ClassPart*>& parts,
                  const std::vector<std::vector<size_t>>& members,
                  const std::vector<Agent*>& activeAgents, long P,
                  std::vector<const ClassPart*>& byClass, std::vector<long>& first) {
    const int K = static_cast<int>(byClass.size());
    bool anyPart = false;
    for (const ClassPart* q : parts) {
        int g = q->classIndex;
        if (g < 0 || g >= K || byClass[g] || q->agents.empty() ||
            q->agents.size() != members[g].size() || static_cast<long>(q->top.size()) != P)
            continue;
        bool same = true;
        for (size_t j = 0; j < q->agents.size() && same; j++)
            same =
                members[g][j] == members[g][0] + j && activeAgents[members[g][j]] == q->agents[j];
        if (same) {
            byClass[g] = q;
            first[g] = static_cast<long>(members[g][0]);
            anyPart = true;
        }
    }
    return anyPart;
}

}  // namespace

std::vector<Agent*> Stats::startRecord(Pop& pop, long epoch, std::vector<int>& actionIndex) {
    const int K = _data->numCategories();
    const size_t KK = static_cast<size_t>(K) * K;
    size_t curr = _epochs.size();
    _confMatrix.assign(KK, 0);
    _hitMap.clear();
    _missMap.clear();
    _actionCount.assign(K, 0);
    _sumBidMatrix.assign(KK, 0.0);
    _sumMaxBidMatrix.assign(KK, 0.0);
    _wins.clear();
    _epochs.push_back(epoch);
    _meanAge.push_back(0);
    _meanSize.push_back(0);
    _numActive.push_back(0);
    _numWinners.push_back(0);
    _hits.push_back(0);

    std::vector<Agent*> activeAgents;
    for (Agent* a : pop) {
        if (!a->active())
            continue;
        _hitMap[a->id()] = 0;
        _missMap[a->id()] = 0;
        activeAgents.push_back(a);
        _meanAge[curr] += epoch - a->_birthEpoch;
        _meanSize[curr] += a->size();
        _numActive[curr] += 1;
        int idx = _data->getCategoryIndex(a->action());
        actionIndex.push_back(idx);
        _actionCount[idx] += 1;
    }
    return activeAgents;
}

void Stats::update(Pop& pop, long epoch, const Readout* readout,
                   const std::vector<const ClassPart*>& parts) {
    const int K = _data->numCategories();
    size_t curr = _epochs.size();
    std::vector<int> actionIndex;  // per active agent, the index of its action
    std::vector<Agent*> activeAgents = startRecord(pop, epoch, actionIndex);
    if (activeAgents.empty())
        DIE("no active agents");
    _meanAge[curr] /= _numActive[curr];
    _meanSize[curr] /= _numActive[curr];

    // Wins per active agent, counted by position and booked into the maps at the end.
    size_t numAgents = activeAgents.size();
    std::vector<long> hits(numAgents, 0), misses(numAgents, 0);
    long decidedHits = 0;
    auto book = [&](int category, size_t row, const Decision& d) {
        int action = _data->getCategory(d.classIndex);
        bool hit = category == action;
        decidedHits += hit;
        if (d.agent == Decision::kNone) {
            _wins.push_back(Win{-1, action, d.value});
        } else {
            _wins.push_back(Win{static_cast<long>(activeAgents[d.agent]->id()), action, d.value});
            (hit ? hits : misses)[d.agent]++;
        }
        _confMatrix[row + d.classIndex] += 1;
    };
    // The highest bid wins; with a readout, its class, credited to that class's highest
    // bidder.
    if (readout && readout->numAgents() != static_cast<long>(numAgents))
        DIE("readout does not fit");
    std::vector<std::vector<size_t>> members(K);
    for (size_t a = 0; a < numAgents; a++)
        members[actionIndex[a]].push_back(a);
    auto decide = [&](const double* bids, const TieKeys& keys) {
        if (!readout) {
            size_t w = highestBidder(bids, 1, keys, numAgents);
            return Decision{w, actionIndex[w], bids[w]};
        }
        return readoutDecision(*readout, members, bids, keys);
    };
    std::vector<const ClassPart*> byClass(K, nullptr);
    std::vector<long> first(K, 0);
    const bool anyPart = !readout && !referenceMode() &&
                         partsByClass(parts, members, activeAgents, _data->size(), byClass, first);
    if (referenceMode())
        plainPass(*_data, activeAgents, actionIndex, _sumBidMatrix, _sumMaxBidMatrix, decide, book);
    else if (anyPart)
        partsPass(*_data, activeAgents, actionIndex, byClass, first, _sumBidMatrix,
                  _sumMaxBidMatrix, book);
    else
        fastPass(*_data, activeAgents, actionIndex, _sumBidMatrix, _sumMaxBidMatrix, decide, book);
    bookWins(activeAgents, hits, misses, curr);
    // A readout's class may have no agent to credit.
    _hits[curr] = decidedHits;
}

void Stats::bookWins(const std::vector<Agent*>& activeAgents, const std::vector<long>& hits,
                     const std::vector<long>& misses, size_t curr) {
    for (size_t i = 0; i < activeAgents.size(); i++) {
        long id = activeAgents[i]->id();
        _hitMap[id] += hits[i];
        _missMap[id] += misses[i];
        if (_hitMap[id] + _missMap[id] > 0) {
            _hits[curr] += _hitMap[id];
            _numWinners[curr] += 1;
        }
    }
}

void Stats::print(std::ostream& os, const char* prefix, bool /*verbose*/) const {
    if (numRecords() == 0)
        DIE("no records to print");
    size_t r = _epochs.size() - 1;
    const int K = _data->numCategories();
    auto head = [&](const char* word) {
        os << word << " " << prefix << " " << _data->_dataFile << " E" << _epochs[r] << " "
           << _epochs[r];
    };
    head("STATS");
    os << " H " << _hits[r] << " " << static_cast<double>(_hits[r]) / _data->size() << " AGE "
       << _meanAge[r] << " SIZE " << _meanSize[r] << " ACT " << _numActive[r] << " "
       << _numWinners[r] << " CATS";
    for (int i = 0; i < K; i++)
        os << " " << _data->getCategory(i);
    os << " CONF";
    for (long c : _confMatrix)
        os << " " << c;
    os << std::endl;

    head("PARTS");
    for (const auto& e : _hitMap)
        os << " L " << e.first << " " << e.second << " " << _missMap.at(e.first);
    os << std::endl;

    head("BIDSM");
    for (int i = 0; i < K; i++)
        os << " C " << _data->_categories[i] << " " << _actionCount[i];
    os << " MEAN";
    for (int t = 0; t < K; t++) {
        long count = _data->_categoryCount[t];
        for (int a = 0; a < K; a++) {
            if (count == 0 || _actionCount[a] == 0)
                os << " 0";
            else
                os << " " << _sumBidMatrix[t * K + a] / count / _actionCount[a];
        }
    }
    os << " MAX";
    for (int t = 0; t < K; t++) {
        long count = _data->_categoryCount[t];
        for (int a = 0; a < K; a++) {
            if (count == 0)
                os << " 0";
            else
                os << " " << _sumMaxBidMatrix[t * K + a] / count;
        }
    }
    os << std::endl;
}

namespace {

// Adds to `part` patterns [start, start + c) from their bids in `table` (pattern major, n
// agents): each one's best bid, the agents that bid it and the others within the part's width.
// Returns the bytes the lists grew by.
size_t addPartChunk(const BidTable& table, long c, long n, long start, ClassPart& part) {
    size_t tied = part.tied.size(), near = part.near.size();
    for (long i = 0; i < c; i++) {
        const double* col = table.column(i);
        double best = col[0];
        for (long a = 1; a < n; a++)
            best = std::max(best, col[a]);
        const double cut = best - part.width;
        for (long a = 0; a < n; a++)
            if (col[a] == best) {
                part.tied.push_back(static_cast<uint16_t>(a));
            } else if (col[a] >= cut) {
                part.near.push_back(static_cast<uint16_t>(a));
                part.nearBid.push_back(col[a]);
            }
        part.tiedStart.push_back(static_cast<uint32_t>(part.tied.size()));
        part.nearStart.push_back(static_cast<uint32_t>(part.near.size()));
        part.top[start + i] = best;
    }
    return (part.tied.size() - tied) * sizeof(uint16_t) +
           (part.near.size() - near) * (sizeof(uint16_t) + sizeof(double));
}

}  // namespace

bool classPart(const DataSet& data, const std::vector<Agent*>& agents, int classIndex, double width,
               ClassPart& part, const std::atomic<bool>* cancel, std::atomic<long>* budget) {
    const int K = data.numCategories();
    const long P = data.size();
    const long n = static_cast<long>(agents.size());
    part = ClassPart();
    if (n == 0 || n > 65535 || P == 0 || classIndex < 0 || classIndex >= K)
        return false;
    part.agents = agents;
    part.classIndex = classIndex;
    part.width = width;
    // The bytes taken from the budget so far, given back on failure.
    long taken = 0;
    auto take = [&](long bytes) {
        taken += bytes;
        return budget->fetch_sub(bytes) - bytes >= 0;
    };
    auto fail = [&] {
        budget->fetch_add(taken);
        part = ClassPart();
        return false;
    };
    if (!take(P * static_cast<long>(sizeof(double) + 2 * sizeof(uint32_t))))
        return fail();
    part.top.resize(P);
    part.tiedStart.reserve(P + 1);
    part.nearStart.reserve(P + 1);
    part.tiedStart.push_back(0);
    part.nearStart.push_back(0);
    const std::vector<int> truth = truthOf(data);
    std::vector<long> mine(n);
    for (long a = 0; a < n; a++)
        mine[a] = a;
    std::vector<double> sumBid(static_cast<size_t>(K) * K, 0.0), sumMax(sumBid);
    long chunk = std::min(P, std::max(1L, kMaxTableBids / (n * kBatch)) * kBatch);
    std::vector<double> features(static_cast<size_t>(data.dim()) * chunk);
    std::vector<long> pats(chunk);
    BidTable table;
    for (long start = 0; start < P; start += chunk) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return fail();
        long c = std::min(chunk, P - start);
        bidOnRange(data, agents.data(), n, start, c, pats, features, table);
        const size_t bytes = addPartChunk(table, c, n, start, part);
        if (part.near.size() > UINT32_MAX / 2 || part.tied.size() > UINT32_MAX / 2 ||
            !take(static_cast<long>(bytes)))
            return fail();
        addBidSums(table, c, &truth[start], mine, classIndex, K, sumBid, sumMax);
        if (start + c == P)
            part.lastBids.assign(table.column(c - 1), table.column(c - 1) + n);
    }
    part.sumBid.resize(K);
    part.sumMax.resize(K);
    for (int t = 0; t < K; t++) {
        part.sumBid[t] = sumBid[t * K + classIndex];
        part.sumMax[t] = sumMax[t * K + classIndex];
    }
    return true;
}

PartsAhead::PartsAhead(std::vector<const DataSet*> sets, int threads) : _sets(std::move(sets)) {
    for (int k = 0; k < threads; k++)
        _threads.emplace_back([this] { work(); });
}

PartsAhead::~PartsAhead() {
    close(true);
}

void PartsAhead::close(bool drop) {
    if (drop)
        _cancel = true;
    {
        std::lock_guard<std::mutex> lock(_m);
        _closed = true;
        if (drop)
            _queue.clear();
    }
    _ready.notify_all();
    for (std::thread& t : _threads)
        if (t.joinable())
            t.join();
}

void PartsAhead::add(const std::vector<Agent*>& agents, int classIndex) {
    if (agents.empty() || _threads.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(_m);
        if (_closed)
            return;
        for (size_t s = 0; s < _sets.size(); s++)
            _queue.push_back(Job{agents, classIndex, s});
    }
    _ready.notify_all();
}

void PartsAhead::work() {
    // Alone on its thread: the loops of the classes still training have the rest.
    setNumThreads(1);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(_m);
            _ready.wait(lock, [&] { return _closed || !_queue.empty(); });
            if (_queue.empty())
                return;
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        std::unique_ptr<ClassPart> part(new ClassPart);
        try {
            if (!classPart(*_sets[job.set], job.agents, job.classIndex, kPartWidth, *part, &_cancel,
                           &_budget))
                part.reset();
        } catch (...) {
            std::lock_guard<std::mutex> lock(_m);
            if (!_error)
                _error = std::current_exception();
            continue;
        }
        if (part) {
            std::lock_guard<std::mutex> lock(_m);
            _done.emplace_back(job.set, std::move(part));
        }
    }
}

void PartsAhead::finish(bool all) {
    // Without `all`, what is not done yet is left to the pass, which has every thread for it.
    close(!all);
    if (_error)
        std::rethrow_exception(_error);
}

std::vector<const ClassPart*> PartsAhead::parts(const DataSet* data) const {
    std::vector<const ClassPart*> out;
    for (const auto& done : _done)
        if (_sets[done.first] == data)
            out.push_back(done.second.get());
    return out;
}
