#include "evolution/stats.h"

#include <algorithm>
#include <iostream>

#include "engine/eval.h"
#include "base/misc.h"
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

// What decides a pattern: the class index, the agent credited with it (kNone when the readout
// chose a class without agents) and the value the per-pattern lines show (the winning bid, or
// the readout's score of the class).
struct Decision {
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t agent;
    int classIndex;
    double value;
};

// The fast pass over the whole data set, chunk by chunk: the bid table of a chunk (pattern
// major), then each pattern's winner, then the bid sums, all on the pool; the sums of one cell
// run over the same bids in the same order as one pattern and one agent at a time, since a
// cell only collects the agents of one action. `decide` finds each pattern's winner from its
// bids, `book` gets them in order.
template <class Decide, class Book>
void fastPass(const DataSet& data, const std::vector<Agent*>& agents,
              const std::vector<int>& actionIndex, std::vector<double>& sumBid,
              std::vector<double>& sumMax, const Decide& decide, Book&& book) {
    const int K = data.numCategories();
    const long P = data.size();
    const long A = static_cast<long>(agents.size());
    // Category index of every pattern, found without a map.
    std::vector<int> truth(P);
    for (long p = 0; p < P; p++)
        truth[p] = static_cast<int>(std::lower_bound(data._categories.begin(),
                                                     data._categories.end(), data.category(p)) -
                                    data._categories.begin());
    const TieKeys keys(agents.data(), A);
    std::vector<std::vector<long>> members(K);
    for (long a = 0; a < A; a++)
        members[actionIndex[a]].push_back(a);
    const int threads = evalThreads(Loop::kStatistics, static_cast<double>(A) * std::min(P, 4096L));
    // With threads, at least two blocks per thread whatever the bound, or the loops below
    // leave most of them idle (a classifier of 271 agents gets 3 blocks under the bound; the
    // table then grows by 0.5 MiB per thread per 256 agents).
    long chunkBlocks = std::max<long>(std::min<long>(std::max(4L * threads, 8L),
                                                     kMaxTableBids / (A * kBatch)),
                                      threads > 1 ? 2L * threads : 1L);
    long chunk = std::min(P, chunkBlocks * kBatch);
    std::vector<double> features(static_cast<size_t>(data.dim()) * chunk);
    std::vector<long> pats(chunk);
    std::vector<Decision> winner(chunk);
    BidTable table;
    for (long start = 0; start < P; start += chunk) {
        long c = std::min(chunk, P - start);
        for (long i = 0; i < c; i++)
            pats[i] = start + i;
        gatherFeatures(data, pats.data(), c, features.data());
        bidTable(agents.data(), A, PatternSet{features.data(), c, c, nullptr}, Layout::kByPattern,
                 table);
        long blocks = (c + kBatch - 1) / kBatch;
        const int loopThreads = evalThreads(Loop::kStatistics, static_cast<double>(A) * c);
        parallelFor<NoScratch>(blocks, loopThreads, [&](long b, NoScratch&) {
            for (long i = b * kBatch; i < std::min(c, (b + 1) * kBatch); i++)
                winner[i] = decide(table.column(i), keys);
        });
        parallelFor<NoScratch>(K, loopThreads, [&](long g, NoScratch&) {
            addBidSums(table, c, &truth[start], members[g], g, K, sumBid, sumMax);
        });
        for (long i = 0; i < c; i++)
            book(data.category(start + i), static_cast<size_t>(truth[start + i]) * K, winner[i]);
        // Each agent's latest bid is its bid on the last pattern.
        if (start + c == P)
            for (long a = 0; a < A; a++)
                agents[a]->_dummy = table.column(c - 1)[a];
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

void Stats::update(Pop& pop, long epoch, const Readout* readout) {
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
        ReadoutChoice choice = readoutClass(*readout, bids, 1);
        size_t w = Decision::kNone;
        for (size_t a : members[choice.classIndex])
            if (w == Decision::kNone || keys.outbids(bids[a], a, bids[w], w))
                w = a;
        return Decision{w, choice.classIndex, choice.score};
    };

    if (referenceMode())
        plainPass(*_data, activeAgents, actionIndex, _sumBidMatrix, _sumMaxBidMatrix, decide,
                  book);
    else
        fastPass(*_data, activeAgents, actionIndex, _sumBidMatrix, _sumMaxBidMatrix, decide,
                 book);
    for (size_t i = 0; i < activeAgents.size(); i++) {
        long id = activeAgents[i]->id();
        _hitMap[id] += hits[i];
        _missMap[id] += misses[i];
        if (_hitMap[id] + _missMap[id] > 0) {
            _hits[curr] += _hitMap[id];
            _numWinners[curr] += 1;
        }
    }
    // A readout's class may have no agent to credit.
    _hits[curr] = decidedHits;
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
