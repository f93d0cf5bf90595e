// Several saved classifiers as one, with unique agent ids.
#pragma once

#include <ostream>
#include <vector>

#include "evolution/solution.h"

// Moves the agents of every part, in order, into `out`. The ids stay as they are when no id
// occurs twice over all parts; otherwise the ids of each part after the first are shifted up
// to start one above the largest id so far, which keeps the order of ids within each part, and
// so every tie between its agents, as it was. The feature counts, the categories and the input
// maps must agree (fatal otherwise); the last epoch is the largest of the parts'. Writes one
// line to `log`. The result has no readout, since each part's weights belong to its own agents:
// returns whether a part had one.
bool mergeSolutions(const std::vector<Solution*>& parts, Solution& out, std::ostream& log);

// Whether two classifiers read their data through the same input map (or both through none).
bool sameInputs(const Solution& a, const Solution& b);
