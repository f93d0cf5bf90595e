// What a run changes as it goes, besides its populations and points: its two random sequences
// and the next agent id. Each run owns one, so that runs in different threads of one process
// share nothing and each draws and numbers exactly as it would alone.
#pragma once

#include "engine/rng.h"

struct RunState {
    Rng rng;
    // The next agent's id: ids run on across the actions of a run.
    unsigned long nextId = 0;

    explicit RunState(long seed) : rng(seed) {}
};
