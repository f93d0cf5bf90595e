// Greedy selection of a saved classifier's agents on its training set: backward elimination,
// forward addition from a start classifier, and removal of agents that never win.
#pragma once

#include <ostream>

#include "evolution/solution.h"
#include "files/dataset.h"

enum class Objective { kAccuracy, kBalanced };

// The quality of a classifier on a data set.
struct Score {
    long hits = 0;
    std::vector<long> classHits;  // by category index
    double balanced = 0.0;        // mean detection rate over the categories with patterns
};

// Removes, one at a time, the agent whose removal most improves the objective on `data`
// (ties: the larger id), never the last agent of an action, until no removal improves it.
// Before that and after it, drops in rounds the agents that win no pattern and that no pattern
// needs, again never the last of an action, each round only when dropping its agents together
// changes no pattern's winner; a drop after the removals starts them again, until neither
// changes anything. Writes one line per removal to `log` and, each time agents are dropped,
// one line with their number; the removed agents are destroyed.
void prune(Solution& sol, DataSet& data, Objective objective, std::ostream& log);

// Also searches forward: from the agents of `start` (each matched to an agent of `sol` with the
// same action and program, fatal when there is none), adds one at a time the agent of `sol`
// whose addition most improves the objective (ties: the larger id), until none does, and then
// prunes that set as above. Keeps the better of the two results on `data` (equal: the one with
// fewer agents; equal again: the backward one), so the result is never worse than `start`.
void pruneFrom(Solution& sol, const Solution& start, DataSet& data, Objective objective,
               std::ostream& log);

// The score of the agents of `sol` on `data`, with the test phase's winner rule.
Score score(Solution& sol, DataSet& data);

// True when `a` is better than `b` by the objective.
bool better(const Score& a, const Score& b, Objective objective);
