// The training driver, the epoch report, the test phase and the CPU-time reading.
#pragma once

#include <ostream>

#include "evolution/coevolution.h"
#include "evolution/pop.h"
#include "evolution/solution.h"
#include "files/args.h"
#include "files/dataset.h"

// Everything one action's coevolution works on; lives from the start to the end of the action.
struct ActionState {
    int action = 0;
    int category = 0;  // the action's category value
    long epoch = 0;
    Pop pop;
    PointSet PP;
    OutcomeMap outcomes;
    std::vector<int> labels;
    DistinctMap distincts;
    PointCount pCount;
    long lDom = 0;
    long pDom = 0;
    BidTable auctionBids;  // the auctions' table, kept between epochs

    ActionState() = default;
    ActionState(const ActionState&) = delete;
    ActionState& operator=(const ActionState&) = delete;
    // Frees what an action cut short by a fatal error (library use) still holds; a finished
    // action has handed on or freed everything already.
    ~ActionState();
};

// Runs the whole training and test phase, writing every progress and report line to `os`.
void train(Args& args, std::ostream& os);
// The run's first step: the report format, and the run's state as at the start of a process
// (both random sequences and the first agent id).
RunState startRun(Args& args, std::ostream& os);
// The run once its data sets are loaded: every action, the timing line and the test phase.
// The kept agents are appended to `solution`, which owns them from then on, even when a fatal
// error (library use) cuts the run short; a finished run also sets its feature count, epochs
// and categories. With `writeSolutionFile`, a finished run writes the parameter solutionFile
// (when given) at once, before its timing line and test phase.
void trainOn(Args& args, RunState& run, DataSet& trainData, DataSet& testData, Solution& solution,
             std::ostream& os, bool writeSolutionFile = false);
void epochReport(ActionState& st, DataSet& trainData, bool last, std::ostream& os);
class PartsAhead;
// With `ahead`, its finished parts stand for their classes' agents in both passes.
void test(Pop& pop, DataSet& trainData, DataSet& testData, Args& args, std::ostream& os,
          const PartsAhead* ahead = nullptr);
bool getusage(double& sys, double& usr, std::ostream& os);
