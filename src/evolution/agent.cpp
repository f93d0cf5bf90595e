/*
 * Creates agents and settles which one wins an auction. An agent starts as a random program, as a
 * varied copy of a parent, or as a saved program restored without draws. The first two take their
 * random numbers from the run's generator in a fixed order, so any added, dropped or reordered
 * draw changes the rest of the run. Decoding draws nothing and can wait for finishAgent. The
 * winner scans then compare bids and settle ties by program size and id, and recordWin keeps the
 * winner's tallies.
 */
#include "evolution/agent.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/misc.h"
#include "engine/rng.h"
#include "files/args.h"

const instruction Agent::_modeMask(kModeMask);
const instruction Agent::_opMask(kOpMask);
const instruction Agent::_dstMask(kDstMask);
const instruction Agent::_srcMask(kSrcMask);
const instruction Agent::_mode0(0);
const instruction Agent::_mode1(1);
const instruction Agent::_opSum(0);
const instruction Agent::_opDiff(1);
const instruction Agent::_opProd(2);
const instruction Agent::_opDiv(3);
const instruction Agent::_opMod(4);
const instruction Agent::_opCos(5);
const instruction Agent::_opExp(6);
const instruction Agent::_opLog(7);

instruction randomInstruction(Rng& rng) {
    instruction ins;
    for (int j = 0; j < kInstructionBits; j++)
        if (rng.uniform() < 0.5)
            ins.set(j);
    return ins;
}

// Takes the next id of the run, so a candidate that initPop later deletes still uses one up.
void Agent::initCommon(RunState& run, Args& args, long epoch) {
    long numFeatures = args.getLong("numFeatures");
    if (numFeatures < 1 || numFeatures > INT_MAX)
        die(__FILE__, "Agent", __LINE__, "bad number of features");
    _dim = static_cast<int>(numFeatures);
    _id = run.nextId++;
    _W = 0.0;
    _birthEpoch = epoch;
    _numWon = 0;
    _sumDue = 0.0;
    _sumReward = 0.0;
    _numProfitWon = 0;
    _sumProfitDue = 0.0;
    _sumProfitReward = 0.0;
    _profitRate = 1.0;
    _dummy = 0.0;
    _active = true;
    _rank = 0;
    _old = false;
}

// An agent without a parent points to itself, which is how finishAgent knows there are no bids to
// inherit.
Agent::Agent(RunState& run, Args& args, long epoch, long action, bool decode) {
    initCommon(run, args, epoch);
    _action = static_cast<int>(action);
    _parentId = id();
    _parentPtr = this;
    long minSize = args.getLong("minIndSize");
    long maxSize = args.getLong("maxIndSize");
    // The draw is below 1, so bounds 4 and 10 with u = 0.5 give 4 + trunc(3.0) = 7, and 10 itself
    // does not come up.
    double u = run.rng.uniform();
    // In doubles, so that no pair of bounds overflows; exact for every size memory can hold.
    double size = static_cast<double>(minSize) +
                  std::trunc(u * (static_cast<double>(maxSize) - static_cast<double>(minSize)));
    // Clamped before the cast, because converting a double outside the range of long is undefined.
    long progSize = size <= 0 ? 0 : size >= 9e18 ? LONG_MAX : static_cast<long>(size);
    // An impossible size fails here, at once, rather than after billions of draws.
    if (static_cast<unsigned long>(progSize) > _bid.max_size())
        outOfMemory();
    if (progSize > 0)
        _bid.reserve(static_cast<size_t>(progSize));
    for (long i = 0; i < progSize; i++)
        _bid.push_back(randomInstruction(run.rng));
    if (decode)
        compile();
}

// Several draws happen only when an earlier test passes, so the conditions are as much a part of
// the random sequence as the draws themselves.
Agent::Agent(RunState& run, Args& args, long epoch, Agent& parent, const std::vector<int>& actions,
             double pActionMutate, bool decode) {
    initCommon(run, args, epoch);
    _action = parent._action;
    _parentId = parent.id();
    _parentPtr = &parent;
    _bid = parent._bid;

    // The size bounds compare as unsigned counts.
    if (_bid.size() > static_cast<unsigned long>(args.getLong("minIndSize"))) {
        double u1 = run.rng.uniform();
        if (u1 < args.getDouble("pBidDelete")) {
            double u2 = run.rng.uniform();
            // The size exceeds an unsigned bound, so the program is not empty; with 5 instructions
            // u2 = 0.7 erases index 3.
            _bid.erase(_bid.begin() + static_cast<long>(u2 * _bid.size()));
        }
    }
    // Tests the size after a possible deletion, so one child can both lose and gain an
    // instruction.
    if (_bid.size() < static_cast<unsigned long>(args.getLong("maxIndSize"))) {
        double u3 = run.rng.uniform();
        if (u3 < args.getDouble("pBidAdd")) {
            instruction ins = randomInstruction(run.rng);
            double u4 = run.rng.uniform();
            // The position is that of an existing instruction, so the new one goes in before it
            // and lands last only in an empty program.
            _bid.insert(_bid.begin() + static_cast<long>(u4 * _bid.size()), ins);
        }
    }
    double u5 = run.rng.uniform();
    // u5 is drawn even for an empty program; only the two position draws are skipped.
    if (u5 < args.getDouble("pBidMutate") && !_bid.empty()) {
        double u6 = run.rng.uniform();
        double u7 = run.rng.uniform();
        _bid[static_cast<long>(u6 * _bid.size())].flip(static_cast<size_t>(u7 * kInstructionBits));
    }
    double u8 = run.rng.uniform();
    if (u8 < args.getDouble("pBidSwap") && !_bid.empty()) {
        double u9 = run.rng.uniform();
        double u10 = run.rng.uniform();
        // Both positions may be the same, which leaves the program unchanged.
        std::swap(_bid[static_cast<long>(u9 * _bid.size())],
                  _bid[static_cast<long>(u10 * _bid.size())]);
    }
    double u11 = run.rng.uniform();
    // genPop passes -1.0, so its children keep the parent's action, yet u11 is still consumed.
    // With a positive probability, actions must not be empty.
    if (u11 < pActionMutate) {
        double u12 = run.rng.uniform();
        _action = actions[static_cast<long>(u12 * actions.size())];
    }
    if (decode)
        finishAgent();
}

// The parent must still exist and be decoded by now, since its _eval is read here. genPop meets
// this by taking parents only from the agents present before it adds children.
void Agent::finishAgent() {
    compile();
    if (_parentPtr != this)
        inheritBids(_eval, _parentPtr->_eval);
}

Agent::Agent(long id, int action, long birthEpoch, int dim, const std::vector<instruction>& program)
    : _numWon(0),
      _sumDue(0.0),
      _sumReward(0.0),
      _numProfitWon(0),
      _sumProfitDue(0.0),
      _sumProfitReward(0.0),
      _profitRate(1.0),
      _dim(dim),
      _id(static_cast<unsigned long>(id)),
      _action(action),
      _W(0.0),
      _birthEpoch(birthEpoch),
      _parentId(id),
      _parentPtr(this),
      _bid(program),
      _dummy(0.0),
      _active(true),
      _rank(0),
      _old(true) {
    compile();
}

// Sizes 5, 3, 5 with ids 1, 2, 3 give ranks 0, 2, 1: the smaller program wins a tie, then the
// higher id.
TieKeys::TieKeys(Agent* const* agents, long n) : sizes(n), ids(n), rank(n) {
    for (long i = 0; i < n; i++) {
        sizes[i] = agents[i]->_bid.size();
        ids[i] = agents[i]->_id;
    }
    // Ascending by the tie rule: each agent after every one it wins a tie against.
    std::vector<long> order(n);
    for (long i = 0; i < n; i++)
        order[i] = i;
    auto wins = [&](long i, long j) { return Agent::winsTie(sizes[i], ids[i], sizes[j], ids[j]); };
    std::sort(order.begin(), order.end(), [&](long i, long j) { return wins(j, i); });
    for (long k = 0, r = 0; k < n; k++) {
        // The rank rises only on a strict win over the predecessor, so agents with equal size and
        // id share one.
        if (k > 0 && wins(order[k], order[k - 1]))
            r++;
        rank[order[k]] = r;
    }
}

size_t highestBidder(const double* bids, long stride, const TieKeys& keys, size_t n) {
    // scanLeaders' scan with the leader's bid kept at hand rather than read again per agent
    // (this loop decides every pattern of the statistics and every point's auction).
    if (n == 0)
        return 0;
    size_t w = 0;
    double lead = bids[0];
    for (size_t i = 1; i < n; i++) {
        double b = bids[i * stride];
        // The new lead can be slightly lower than the old one when a near-equal bid wins on the
        // tie rule, so this is not a plain maximum and cannot be split or reordered.
        if (keys.outbids(b, i, lead, w)) {
            w = i;
            lead = b;
        }
    }
    return w;
}

size_t highestBidder(Agent* const* agents, const double* bids, long stride, size_t n) {
    return scanLeaders(
        n,
        [&](size_t i, size_t w) {
            return Agent::outbids(bids[i * stride], agents[i]->_bid.size(), agents[i]->_id,
                                  bids[w * stride], agents[w]->_bid.size(), agents[w]->_id);
        },
        [](size_t) {});
}

std::vector<bool> Agent::effective() const {
    return effectiveInstructions(_bid);
}

double Agent::run(const std::vector<instruction>& program, const double* feature,
                  double* REG) const {
    return runProgram(program, _dim, feature, REG);
}

void Agent::setProgram(const std::vector<instruction>& program) {
    _bid = program;
    // Without this the evaluator would go on using the old decoded program.
    compile();
}

double Agent::bid(const double* feature, double* REG) {
    return programBid(_bid, _dim, feature, REG);
}

void Agent::recordWin(double due, double reward) {
    _numWon += 1;
    _sumDue += due;
    _sumReward += reward;
    // A moving average that stays within 0 and 1: from 1.0, a loss gives 0.9 and a profitable win
    // after it 0.81 + 0.1 = 0.91. A reward that ties with the amount due counts as profit.
    _profitRate = BETA * _profitRate;
    if (bidsTie(due, reward) || reward > due) {
        _numProfitWon += 1;
        _sumProfitDue += due;
        _sumProfitReward += reward;
        _profitRate += (1 - BETA);
    }
}

// Compares the bids last stored in _dummy, so both agents need to have bid on the same point
// beforehand.
bool Agent::outbids(const Agent& comp) const {
    return outbids(_dummy, _bid.size(), _id, comp._dummy, comp._bid.size(), comp._id);
}

bool Agent::winsTie(const Agent& comp) const {
    return winsTie(_bid.size(), _id, comp._bid.size(), comp._id);
}

std::ostream& operator<<(std::ostream& os, const Agent& agt) {
    return os << "[" << agt._id << ", " << (agt._old ? 1 : 0) << ", " << agt._action << "]";
}
