// Several saved classifiers as one, with unique agent ids.
#pragma once

#include <ostream>
#include <vector>

#include "evolution/solution.h"

// Moves the agents of every part, in order, into `out`. The ids stay as they are when no id
// occurs twice over all parts; otherwise the ids of each part after the first are shifted up
// to start one above the largest id so far, which keeps the order of ids within each part, and
// so every tie between its agents, as it was. The feature counts and the categories must agree
// (fatal otherwise); the last epoch is the largest of the parts'. Writes one line to `log`.
void mergeSolutions(const std::vector<Solution*>& parts, Solution& out, std::ostream& log);
