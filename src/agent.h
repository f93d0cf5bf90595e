// A bidding agent: its 13-bit instruction program, creation and variation, win records.
#pragma once

#include <bitset>
#include <ostream>
#include <vector>

struct Args;

// One instruction: mode bit 0, operation bits 1-3, destination bits 4-6, source bits 7-12.
typedef std::bitset<13> instruction;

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
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    double bid(const double* feature, double* REG);
    double run(const std::vector<instruction>& program, const double* feature, double* REG) const;

    void recordWin(double due, double reward);
    bool outbids(const Agent& comp) const;
    bool winsTie(const Agent& comp) const;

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

// A random instruction: bit j is set when the j-th of 13 draws falls below 0.5.
instruction randomInstruction();

std::ostream& operator<<(std::ostream& os, const Agent& agt);
