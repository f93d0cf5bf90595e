// A bidding agent: its 13-bit instruction program, creation and variation, win records.
#pragma once

#include <bitset>
#include <cmath>
#include <ostream>
#include <vector>

#include "misc.h"

struct Args;

// One instruction: mode bit 0, operation bits 1-3, destination bits 4-6, source bits 7-12.
typedef std::bitset<13> instruction;

// One instruction whose result can reach register 0, decoded once: the source is a register
// index (mode 0) or a feature index already reduced modulo the feature count (mode 1).
struct Step {
    unsigned char op;
    unsigned char dst;
    unsigned char mode;
    unsigned char src;
    bool operator==(const Step& o) const {
        return op == o.op && dst == o.dst && mode == o.mode && src == o.src;
    }
};

// The most patterns one call of Agent::bidMany evaluates.
constexpr long kBatch = 256;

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

    // The program reduced to the steps that reach register 0. Every instruction writes only
    // its destination, so skipping the others leaves every bid bit-identical.
    std::vector<Step> _code;
    // Bids on the patterns of its last auctions, by ascending pattern index: a program never
    // changes, so a bid on a pattern never changes either.
    std::vector<long> _cachePat;
    std::vector<double> _cacheBid;

    static unsigned long _count;

    static const instruction _modeMask, _opMask, _dstMask, _srcMask;
    static const instruction _mode0, _mode1;
    static const instruction _opSum, _opDiff, _opProd, _opDiv, _opMod, _opCos, _opExp, _opLog;
    static const short _modeShift = 0, _opShift = 1, _dstShift = 4, _srcShift = 7;

    // Decay of the profit rate.
    static constexpr double BETA = 0.9;

    Agent(Args& args, long epoch, long action);
    Agent(Args& args, long epoch, Agent& parent, const std::vector<int>& actions,
          double pActionMutate);
    // An agent restored from a saved classifier: no draws, and the id counter is not used.
    Agent(long id, int action, long birthEpoch, int dim, const std::vector<instruction>& program);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    double bid(const double* feature, double* REG);
    double run(const std::vector<instruction>& program, const double* feature, double* REG) const;
    // Bids on n <= kBatch patterns at once: feature f of pattern i is features[f * stride + i];
    // `regs` is scratch for 8 * n doubles. Each bid equals what bid() gives for that pattern.
    void bidMany(const double* features, long stride, long n, double* out, double* regs) const;

    // Replaces the program (and its decoded form); for tests and tools that build agents.
    void setProgram(const std::vector<instruction>& program);
    // Rebuilds _code from _bid.
    void compile();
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
        if (std::fabs(bid - compBid) < kBidTolerance)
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
    void initCommon(Args& args, long epoch);
};

// The winner among agents whose latest bids are in `_dummy`: the first one, unless a later one
// outbids the winner so far (the scan order decides, since near-equal bids tie).
size_t highestBidder(Agent* const* agents, size_t n);

// The four fields of an instruction, shifted down.
struct Fields {
    unsigned mode, op, dst, src;
};
Fields decode(const instruction& ins);

// A random instruction: bit j is set when the j-th of 13 draws falls below 0.5.
instruction randomInstruction();

std::ostream& operator<<(std::ostream& os, const Agent& agt);
