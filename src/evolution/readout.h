// The winner rule of a readout model: a linear score per class over every agent's bid, in
// place of the highest bid.
#pragma once

#include <string>
#include <vector>

// Per class index c (ascending category order): a bias and one weight per agent, in the
// classifier's agent order. Empty: the highest bid wins.
struct Readout {
    std::vector<double> _bias;     // K
    std::vector<double> _weights;  // K x A, row-major: class c, agent a at [c * A + a]

    bool empty() const { return _bias.empty(); }
    long numClasses() const { return static_cast<long>(_bias.size()); }
    long numAgents() const {
        return _bias.empty() ? 0 : static_cast<long>(_weights.size() / _bias.size());
    }
};

// "" when `r` fits a classifier of `numClasses` categories and `numAgents` agents with finite
// numbers only, else the reason.
std::string readoutMisfit(const Readout& r, long numClasses, long numAgents);

struct ReadoutChoice {
    int classIndex;
    double score;
};

// The class chosen on one pattern whose bid of agent a is bids[a * stride]:
// score_c = b_c + sum over a, in agent order, of w_c_a * bid_a; the highest score wins, an
// exact tie the lower class index. Writes the K scores to `scores` when it is given.
ReadoutChoice readoutClass(const Readout& r, const double* bids, long stride,
                           double* scores = nullptr);

// Why a tool that changes the agents (pruning, merging) leaves a readout out of its result.
constexpr const char* kReadoutDropped =
    "note: the readout is dropped: its weights were fitted to the agents before";
