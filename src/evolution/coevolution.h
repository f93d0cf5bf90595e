// The coevolution of one action: auctions, point and agent generation, the outcome and
// distinction tables, Pareto selection of points and agents, and the final reduction.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/eval.h"
#include "evolution/point.h"
#include "evolution/pop.h"
#include "evolution/runstate.h"
#include "files/args.h"
#include "files/dataset.h"

typedef std::set<Point*, PointById> PointSet;
// Agent id -> outcome of that agent on each point, in point-set order.
typedef std::map<long, std::vector<double>> OutcomeMap;
// Point id -> distinction of each ordered agent pair (row-major, population order), held as
// bits: row i of a point's vector is one padded run of words, bit j set when the point shows
// agent i above agent j. The storage is kept from one collection to the next.
class DistinctMap {
  public:
    bool empty() const { return _ids.empty(); }
    size_t size() const { return _ids.size(); }
    void clear() { _ids.clear(); }
    // Starts the table for vectors over n agents.
    void reset(long n);
    // Adds an all-zero vector for point `id` (ids come in ascending order); returns its index.
    // Without `zero` the vector holds whatever the storage held, for a caller that writes every
    // word of it.
    size_t add(long id, bool zero = true);
    uint64_t* row(size_t index, long i) { return &_bits[(index * _n + i) * _rowWords]; }
    const uint64_t* vec(size_t index) const { return &_bits[index * _n * _rowWords]; }
    // The index of point `id`'s vector; `id` must be in the table.
    size_t indexOf(long id) const;
    long n() const { return _n; }
    size_t words() const { return static_cast<size_t>(_n) * _rowWords; }
    // Entry (i, j) of the vector at `index`: 1 when agent i's outcome is above agent j's.
    int value(size_t index, long i, long j) const {
        return static_cast<int>(vec(index)[i * _rowWords + j / 64] >> (j % 64) & 1);
    }
    // The vector of point `id` as n * n values 0 or 1.
    std::vector<int> values(long id) const;
    // The number of set entries over all vectors.
    long sum() const;

  private:
    long _n = 0;
    size_t _rowWords = 0;
    std::vector<long> _ids;
    std::vector<uint64_t> _bits;
};
// Category -> number of points of that category in the point population.
typedef std::map<int, int> PointCount;

Agent* auction(Pop& pop, DataSet& data, Point& point);
// The auction of a point of category c with the agents' bids already known: bids[i * stride]
// is the bid of the agent at position i.
Agent* auction(Pop& pop, Point& point, int c, const double* bids, long stride);
// Stores every agent's outcome in `point` (`outcome` is its category) from the agents'
// `_dummy` bids; `winner` changes nothing of what is stored. Kept as the interface's form: the
// trainer's auctions call the next one, with the bids they already hold.
void setOutcome(Point& point, Pop& pop, int outcome, Agent* winner);
// Every agent's outcome from given bids: bids[i * stride] is the bid of the agent at position i.
void setOutcome(Point& point, Pop& pop, int outcome, const double* bids, long stride);
// Clears and auctions every point of the set in its order, as one auction each would, with
// every agent's bids evaluated together and taken from its cache where known.
void auctionAll(Pop& pop, DataSet& data, PointSet& PP);
// The same, with the bid table kept by the caller from one epoch to the next: its storage is
// made once rather than allocated and cleared every epoch.
void auctionAll(Pop& pop, DataSet& data, PointSet& PP, BidTable& table);

// The operations that draw or make agents take the run's state: its sequences and next id.
void initPoints(RunState& run, long numPoints, long maxId, PointSet& P, PointCount& pCount,
                DataSet& data);
void genPoints(RunState& run, long maxId, PointSet& PP, DataSet& data);

void initPop(RunState& run, long numAgents, Args& args, Pop& pop, const std::vector<int>& actions,
             int action, PointSet& PP, DataSet& data);
void genPop(RunState& run, Pop& pop, Args& args, long epoch, const std::vector<int>& actions,
            int action);

void collectOutcomes(Pop& pop, PointSet& P, OutcomeMap& outcomes, std::vector<int>& labels);
void collectDistincts(PointSet& PP, Pop& pop, DistinctMap& distincts);
void normalizeOutcomes(OutcomeMap& outcomes, const std::vector<int>& labels, int action);

void selectPoints(RunState& run, PointSet& PP, DistinctMap& distincts, PointCount& pCount,
                  long& pDom);
void selectPop(RunState& run, Pop& pop, OutcomeMap& outcomes, long& lDom);
void reduce(Pop& pop, OutcomeMap& outcomes);

// Deletes every point of the set and empties it.
void deletePoints(PointSet& PP);
