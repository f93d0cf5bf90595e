// What a run changes as it goes, besides its populations and points: its two random sequences
// and the next agent id. Each run owns one, so that runs in different threads of one process
// share nothing and each draws and numbers exactly as it would alone.
#pragma once

#include <functional>

#include "engine/rng.h"

struct RunState {
    Rng rng;
    // The next agent's id: ids run on across the actions of a run.
    unsigned long nextId = 0;
    // Asked before every epoch; true ends the run with "interrupted" (the binding answers
    // Ctrl-C so). Empty on the command line, where a signal ends the process.
    std::function<bool()> stopAsked;

    explicit RunState(long seed) : rng(seed) {}
};
