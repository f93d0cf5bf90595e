// Measurement of a population on a whole data set, and its three-line report.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "evolution/pop.h"
#include "evolution/readout.h"
#include "files/dataset.h"

// One class's part of a statistics pass over a data set, worked out apart from the others
// (while later classes train, its agents no longer change): on each pattern the class's best
// bid and every bid of the class within `width` of it, the class's column of both bid-sum
// tables, and each agent's bid on the last pattern. A pass given the parts of some classes
// runs only the other agents' programs; a pattern whose winner the parts cannot settle (a
// chain of near-ties reaching below the width) is bid on again by every agent.
struct ClassPart {
    std::vector<Agent*> agents;  // the class's active agents, in population order
    int classIndex = 0;
    double width = 0;
    // On pattern p: the best bid top[p]; the agents that bid exactly it (many bids saturate),
    // tied[tiedStart[p], tiedStart[p + 1]); the others within the width, near[...] with their
    // bids in nearBid. Agents by their position in `agents`, ascending.
    std::vector<double> top;
    std::vector<uint32_t> tiedStart, nearStart;
    std::vector<uint16_t> tied, near;
    std::vector<double> nearBid;
    std::vector<double> sumBid, sumMax;  // by true class index
    std::vector<double> lastBids;
};
// The width that keeps the parts small and still settles nearly every pattern.
constexpr double kPartWidth = 1e-4;
// Fills `part` for the agents of class `classIndex` (one thread), taking its bytes from
// `budget`; false (its bytes given back) when `cancel` became true or the budget ran out.
bool classPart(const DataSet& data, const std::vector<Agent*>& agents, int classIndex, double width,
               ClassPart& part, const std::atomic<bool>* cancel, std::atomic<long>* budget);

// Works out the parts of classes already trained, on threads of its own, for each data set.
class PartsAhead {
  public:
    PartsAhead(std::vector<const DataSet*> sets, int threads);
    ~PartsAhead();
    PartsAhead(const PartsAhead&) = delete;
    PartsAhead& operator=(const PartsAhead&) = delete;
    // Queues class `classIndex`'s active agents, which must not change from now on.
    void add(const std::vector<Agent*>& agents, int classIndex);
    // Takes no more classes; with `all`, waits for every class queued, else stops at once and
    // leaves what is not done to the pass. A failure is raised here.
    void finish(bool all);
    // After finish, the parts done on `data`.
    std::vector<const ClassPart*> parts(const DataSet* data) const;

  private:
    void work();
    // Takes no more classes and joins the threads; with `drop`, they stop at once and the
    // classes not started are dropped.
    void close(bool drop);
    struct Job {
        std::vector<Agent*> agents;
        int classIndex;
        size_t set;
    };
    std::vector<const DataSet*> _sets;
    std::vector<std::thread> _threads;
    std::mutex _m;
    std::condition_variable _ready;
    std::deque<Job> _queue;
    bool _closed = false;
    std::atomic<bool> _cancel{false};
    // Bytes the parts may still take: more than a few times what the run itself holds would
    // not be worth the time they save.
    std::atomic<long> _budget{64L << 20};
    std::exception_ptr _error;
    // The parts done, with their data set's place in `_sets`.
    std::vector<std::pair<size_t, std::unique_ptr<ClassPart>>> _done;
};

struct Stats {
    DataSet* _data;
    std::vector<long> _epochs;
    std::vector<double> _meanAge;
    std::vector<double> _meanSize;
    std::vector<int> _numActive;
    std::vector<int> _numWinners;
    std::vector<long> _hits;
    std::vector<long> _confMatrix;
    std::map<long, long> _hitMap;
    std::map<long, long> _missMap;
    std::vector<long> _actionCount;
    std::vector<double> _sumBidMatrix;
    std::vector<double> _sumMaxBidMatrix;
    // The winner of every pattern in the latest update, in pattern order.
    struct Win {
        long id;
        int action;
        double bid;
    };
    std::vector<Win> _wins;

    explicit Stats(DataSet* data) : _data(data) {}

    // With a readout (over every agent of `pop`, all active), its winner rule decides. Without,
    // `parts` worked out ahead (for this data set) stand for their classes' agents.
    void update(Pop& pop, long epoch, const Readout* readout = nullptr,
                const std::vector<const ClassPart*>& parts = {});
    long numRecords() const { return static_cast<long>(_epochs.size()); }
    void print(std::ostream& os, const char* prefix, bool verbose) const;

  private:
    // Opens the record of `epoch` with the sums over the active agents of `pop`, which it
    // returns with the index of each one's action in `actionIndex`.
    std::vector<Agent*> startRecord(Pop& pop, long epoch, std::vector<int>& actionIndex);
    // Books the wins and losses of each active agent (by position) into the maps, and the
    // record `curr`'s hits and winners from them.
    void bookWins(const std::vector<Agent*>& activeAgents, const std::vector<long>& hits,
                  const std::vector<long>& misses, size_t curr);
};
