// The run's two random sequences: one seeded 48-bit generator for creation and variation, and
// the never-seeded integer sequence of the selection shuffles. Every draw goes through here.
#pragma once

#include <cstdlib>

// Seeds the 48-bit generator (srand48).
inline void rngSeed(long seed) {
    srand48(seed);
}

// The next real in [0, 1) of the 48-bit generator (drand48).
inline double rngUniform() {
    return drand48();
}

// The next value of the shuffles' sequence (rand), from its default state.
inline int rngInt() {
    return rand();
}

// Puts the shuffles' sequence back in the state it has when a process starts (the C library's
// rule: as if seeded with 1), so every run in one process draws what a fresh run draws.
inline void rngRestartInt() {
    srand(1);
}
