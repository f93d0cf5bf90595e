/*
 * Scores the active agents of a population on a whole data set and prints the figures as three
 * lines. update() appends one slot to the per-epoch vectors but rebuilds the maps, matrices and
 * win list from nothing, so those describe the latest call alone. print() combines them with the
 * last slot and therefore needs an earlier update(). The K by K matrices are stored flat, with the
 * pattern's category as row and the agent's action as column.
 */
#include "stats.h"

#include <algorithm>
#include <iostream>

#include "misc.h"

void Stats::update(Pop& pop, long epoch) {
    const int K = _data->numCategories();
    const size_t KK = static_cast<size_t>(K) * K;
    // Taken before the push_backs below, so it is the index of the slot they add.
    size_t curr = _epochs.size();
    _confMatrix.assign(KK, 0);
    _hitMap.clear();
    _missMap.clear();
    _actionCount.assign(K, 0);
    _sumBidMatrix.assign(KK, 0.0);
    _sumMaxBidMatrix.assign(KK, 0.0);
    std::vector<double> maxBidMatrix(KK, 0.0);
    _wins.clear();
    _epochs.push_back(epoch);
    _meanAge.push_back(0);
    _meanSize.push_back(0);
    _numActive.push_back(0);
    _numWinners.push_back(0);
    _hits.push_back(0);

    std::vector<Agent*> activeAgents;
    std::vector<int> actionIndex;  // per active agent, the index of its action
    for (Agent* a : pop) {
        if (!a->active())
            continue;
        // Zero entries keep agents without a win in the maps, so the PARTS line lists them and
        // _missMap.at() finds each id of _hitMap.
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
    // Must come before the means, which divide by the number of active agents.
    if (activeAgents.empty())
        DIE("no active agents");
    _meanAge[curr] /= _numActive[curr];
    _meanSize[curr] /= _numActive[curr];

    // Wins per active agent, counted by position and booked into the maps at the end.
    size_t numAgents = activeAgents.size();
    std::vector<long> hits(numAgents, 0), misses(numAgents, 0);
    // The patterns go in blocks: every agent bids on a whole block at once, then the block's
    // patterns are decided one by one in order, exactly as one bid at a time would.
    const int dim = _data->dim();
    std::vector<double> block(static_cast<size_t>(dim) * kBatch), regs(8 * kBatch);
    // Agent a's bids start at a * kBatch. In a shorter last block just the first n entries of each
    // stretch are current.
    std::vector<double> bids(numAgents * kBatch);
    std::vector<long> pats(kBatch);
    for (long start = 0; start < _data->size(); start += kBatch) {
        long n = std::min<long>(kBatch, _data->size() - start);
        for (long i = 0; i < n; i++)
            pats[i] = start + i;
        gatherFeatures(*_data, pats.data(), n, block.data());
        for (size_t a = 0; a < numAgents; a++)
            activeAgents[a]->bidMany(block.data(), n, n, &bids[a * kBatch], regs.data());
        for (long i = 0; i < n; i++) {
            int category = _data->category(start + i);
            // Start of the category's row: with K = 3 and category index 1 it is 3, so an agent
            // with action index 2 falls in cell 5.
            size_t row = static_cast<size_t>(_data->getCategoryIndex(category)) * K;
            for (size_t c = 0; c < KK; c++)
                maxBidMatrix[c] = 0;
            for (size_t a = 0; a < numAgents; a++) {
                Agent* agt = activeAgents[a];
                // highestBidder() below receives the agents without bids, so each agent must carry
                // its bid for this pattern before that call.
                agt->_dummy = bids[a * kBatch + i];
                size_t cell = row + actionIndex[a];
                _sumBidMatrix[cell] += agt->_dummy;
                if (agt->_dummy > maxBidMatrix[cell])
                    maxBidMatrix[cell] = agt->_dummy;
            }
            size_t winner = highestBidder(activeAgents.data(), numAgents);
            const Agent* w = activeAgents[winner];
            _wins.push_back(Win{w->id(), w->action(), w->_dummy});
            if (category == w->action())
                hits[winner]++;
            else
                misses[winner]++;
            _confMatrix[row + actionIndex[winner]] += 1;
            // Cells outside this pattern's row are still 0 and add nothing.
            for (size_t c = 0; c < KK; c++)
                _sumMaxBidMatrix[c] += maxBidMatrix[c];
        }
    }
    for (size_t i = 0; i < activeAgents.size(); i++) {
        long id = activeAgents[i]->id();
        _hitMap[id] += hits[i];
        _missMap[id] += misses[i];
        // Agents that won no pattern are not counted as winners.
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
            // The sum runs over patterns and agents, so it is divided by both counts: 2 patterns,
            // 3 agents and a sum of 3.0 give 0.5. The test also avoids dividing by zero.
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
