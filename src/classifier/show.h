// Bid programs in readable register notation.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "evolution/agent.h"
#include "evolution/solution.h"

// The names the text of a classifier may use: classes by category, features by their number
// from 1 (the pattern file's column). Given names (even none of either kind), the text numbers
// features from 1 as the data tools number columns (x1), writes a named feature by its name
// (in brackets unless it is a plain word), and names the class beside each agent's action.
struct ShowNames {
    std::map<int, std::string> classes;
    std::map<int, std::string> features;
    // The data column (from 0) of each program feature when the classifier has an input map;
    // showSolution fills it.
    std::vector<int> columns;
};

// Program feature k (from 0) as the text writes it: x[k], or by ShowNames's rule.
std::string featureText(unsigned k, const ShowNames* names);

// One instruction, e.g. "r3 = r3 * x[5]", "r1 = cos(r6)" or "r0 = log|r2|".
std::string instructionText(const instruction& ins, int dim, const ShowNames* names = nullptr);

// The agent's record and its program, one instruction a line, with the instructions whose
// result never reaches register 0 marked, and the counts of effective instructions and of the
// distinct features they read.
void showAgent(const Agent& agent, std::ostream& os, const ShowNames* names = nullptr);

// The whole classifier: a head line with its sizes, its input map (each program feature's data
// column, numbered from 1) and its readout (a table of the bias and each agent's weight per
// class) when it has them, then every agent as showAgent writes it.
void showSolution(const Solution& sol, std::ostream& os, const ShowNames* names = nullptr);
