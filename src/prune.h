// Greedy backward elimination of a saved classifier's agents on its training set.
#pragma once

#include <ostream>

#include "dataset.h"
#include "solution.h"

enum class Objective { kAccuracy, kBalanced };

// The quality of a classifier on a data set.
struct Score {
    long hits = 0;
    std::vector<long> classHits;  // by category index
    double balanced = 0.0;        // mean detection rate over the categories with patterns
};

// Removes, one at a time, the agent whose removal most improves the objective on `data`
// (ties: the larger id), never the last agent of an action, until no removal improves it.
// Writes one line per removal to `log`; the removed agents are destroyed.
void prune(Solution& sol, DataSet& data, Objective objective, std::ostream& log);

// The score of the agents of `sol` on `data`, with the test phase's winner rule.
Score score(Solution& sol, DataSet& data);
