// Bid programs in readable register notation.
#pragma once

#include <ostream>
#include <string>

#include "evolution/agent.h"
#include "evolution/solution.h"

// One instruction, e.g. "r3 = r3 * x[5]", "r1 = cos(r6)" or "r0 = log|r2|".
std::string instructionText(const instruction& ins, int dim);

// The agent's record and its program, one instruction a line, with the instructions whose
// result never reaches register 0 marked, and the counts of effective instructions and of the
// distinct features they read.
void showAgent(const Agent& agent, std::ostream& os);

// The whole classifier: a head line with its sizes, its input map (each program feature's data
// column, numbered from 1) and its readout (a table of the bias and each agent's weight per
// class) when it has them, then every agent as showAgent writes it.
void showSolution(const Solution& sol, std::ostream& os);
