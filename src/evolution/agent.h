// A bidding agent: its 13-bit instruction program, creation and variation, win records.
#pragma once

#include <cmath>
#include <ostream>
#include <vector>

#include "base/misc.h"
#include "engine/eval.h"
#include "engine/ops.h"
#include "evolution/runstate.h"

struct Args;

struct Agent {
    long _numWon;
    double _sumDue;
    double _sumReward;
    long _numProfitWon;
    double _sumProfitDue;
    double _sumProfitReward;
    double _profitRate;
    int _dim;
    unsigned long _id;
    int _action;
    double _W;
    long _birthEpoch;
    long _parentId;
    Agent* _parentPtr;
    std::vector<instruction> _bid;
    double _dummy;
    bool _active;
    int _rank;
    bool _old;

    // The decoded program and the cached bids, which the evaluator alone reads and writes.
    Compiled _eval;

    static const instruction _modeMask, _opMask, _dstMask, _srcMask;
    static const instruction _mode0, _mode1;
    static const instruction _opSum, _opDiff, _opProd, _opDiv, _opMod, _opCos, _opExp, _opLog;
    static const short _modeShift = kModeShift, _opShift = kOpShift, _dstShift = kDstShift,
                       _srcShift = kSrcShift;

    // Decay of the profit rate.
    static constexpr double BETA = 0.9;

    // With decode false the program is left for finishAgent (which draws nothing), so that a
    // generation can decode its agents on the pool after drawing them in order.
    // Both draw from the run's sequence and take the run's next id.
    Agent(RunState& run, Args& args, long epoch, long action, bool decode = true);
    Agent(RunState& run, Args& args, long epoch, Agent& parent, const std::vector<int>& actions,
          double pActionMutate, bool decode = true);
    // An agent restored from a saved classifier: no draws, and the id counter is not used.
    Agent(long id, int action, long birthEpoch, int dim, const std::vector<instruction>& program);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The plain interpreter: the bid on one pattern, every instruction of _bid in turn. The
    // reference that every faster path (the evaluator) must equal bit for bit.
    double bid(const double* feature, double* REG);
    double run(const std::vector<instruction>& program, const double* feature, double* REG) const;

    // Replaces the program (and its decoded form); for tests and tools that build agents.
    void setProgram(const std::vector<instruction>& program);
    // Rebuilds the decoded program from _bid.
    void compile() { compileProgram(_eval, _bid, _dim); }
    // What a constructor told not to decode leaves: the decoded program, and the parent's
    // bids when the decoded programs are the same.
    void finishAgent();
    // For each instruction of _bid, whether its result can reach register 0.
    std::vector<bool> effective() const;

    void recordWin(double due, double reward);
    bool outbids(const Agent& comp) const;
    bool winsTie(const Agent& comp) const;
    // The same rules on bare values: the bid, program size and id of each side.
    static bool winsTie(size_t size, unsigned long id, size_t compSize, unsigned long compId) {
        return size == compSize ? id > compId : size < compSize;
    }
    static bool outbids(double bid, size_t size, unsigned long id, double compBid, size_t compSize,
                        unsigned long compId) {
        if (bidsTie(bid, compBid))
            return winsTie(size, id, compSize, compId);
        return bid > compBid;
    }

    int size() const { return static_cast<int>(_bid.size()); }
    long id() const { return static_cast<long>(_id); }
    int action() const { return _action; }
    long parentId() const { return _parentId; }
    Agent* parentPtr() const { return _parentPtr; }
    bool active() const { return _active; }
    void active(bool a) { _active = a; }
    int rank() const { return _rank; }
    void rank(int r) { _rank = r; }
    bool old() const { return _old; }
    void old(bool o) { _old = o; }

  private:
    void initCommon(RunState& run, Args& args, long epoch);
};

// The scan every winner comes from: candidate 0 leads, and each later one that outbids the
// leader takes the lead (the scan order decides, since near-equal bids tie). outbids(i, w)
// tells whether candidate i outbids candidate w; led(i) hears of each candidate that leads at
// some point. Returns the last leader (0 when there is none).
template <class Outbids, class Led>
size_t scanLeaders(size_t n, Outbids outbids, Led led) {
    if (n == 0)
        return 0;
    size_t winner = 0;
    led(winner);
    for (size_t i = 1; i < n; i++)
        if (outbids(i, winner)) {
            winner = i;
            led(winner);
        }
    return winner;
}

// The winner among n agents whose bids on one pattern are bids[i * stride]: that scan over
// them in order. A pure function of the bids, program sizes and ids.
size_t highestBidder(Agent* const* agents, const double* bids, long stride, size_t n);
// The program sizes and ids of n agents, gathered once for loops that decide many patterns
// (the statistics, the auctions and pruning would otherwise visit every agent record per
// pattern), with the tie rules on agents i and j of the list.
struct TieKeys {
    std::vector<size_t> sizes;
    std::vector<unsigned long> ids;
    // The tie rule as one number per agent: i wins a tie against j exactly when
    // rank[i] > rank[j] (agents of equal size and id share a rank).
    std::vector<long> rank;
    TieKeys() = default;
    TieKeys(Agent* const* agents, long n);
    bool winsTie(size_t i, size_t j) const { return rank[i] > rank[j]; }
    bool outbids(double bid, size_t i, double compBid, size_t j) const {
        return bidsTie(bid, compBid) ? winsTie(i, j) : bid > compBid;
    }
};
// The same winner, with the tie rule read from `keys`.
size_t highestBidder(const double* bids, long stride, const TieKeys& keys, size_t n);

// A random instruction: bit j is set when the j-th of 13 draws falls below 0.5.
instruction randomInstruction(Rng& rng);

std::ostream& operator<<(std::ostream& os, const Agent& agt);
