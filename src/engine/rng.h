// The run's two random sequences: one seeded 48-bit generator for creation and variation, and
// the never-seeded integer sequence of the selection shuffles. Every draw goes through a Rng,
// which each run owns, so that runs in different threads of one process draw apart.
//
// By default both come from the C library's reentrant calls on the run's own state: drand48_r
// after srand48_r gives drand48's sequence after srand48, and random_r on a state set up as
// the unseeded rand's gives rand's sequence. A portable build (BIDGP_PORTABLE) uses the two
// generators below instead, which give the same sequences as the GNU C library's on every
// machine.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The 48-bit linear congruential generator of srand48/drand48:
// X(n+1) = (0x5DEECE66D X(n) + 0xB) mod 2^48.
struct Lcg48 {
    uint64_t _x = 0;  // the GNU C library's state before any srand48

    // srand48: the high 32 bits from the low 32 bits of the seed, the low 16 bits 0x330E.
    void seed(long s) {
        _x = (static_cast<uint64_t>(static_cast<unsigned long>(s)) & 0xFFFFFFFFULL) << 16 |
             0x330EULL;
    }

    // drand48: the next state over 2^48, exact in a double.
    double uniform() {
        _x = (0x5DEECE66DULL * _x + 0xBULL) & 0xFFFFFFFFFFFFULL;
        return static_cast<double>(_x) * 0x1p-48;
    }
};

// The GNU C library's rand() (random(3) with its default TYPE_3 state): the additive feedback
// generator r(i) = r(i-3) + r(i-31) mod 2^32. srand(s) sets r(0) = s (1 for 0) and
// r(i) = 16807 r(i-1) mod (2^31 - 1) for i = 1..30, copies r(0..2) to r(31..33) and discards
// the 310 values after r(33); each draw is r(i) >> 1, in [0, 2^31). Without srand the state is
// that of srand(1).
struct AdditiveRand {
    uint32_t _r[31];
    int _pos = 0;  // index of r(i-31); r(i-3) is 28 places further round

    explicit AdditiveRand(uint32_t s = 1) {
        uint32_t r[34];
        int64_t w = static_cast<int32_t>(s == 0 ? 1 : s);  // the seed as a signed 32-bit word
        r[0] = static_cast<uint32_t>(w);
        for (int i = 1; i < 31; i++) {
            // 16807 w mod (2^31 - 1) without overflow (Schrage's method), as the C library does.
            int64_t hi = w / 127773, lo = w % 127773;
            w = 16807 * lo - 2836 * hi;
            if (w < 0)
                w += 2147483647;
            r[i] = static_cast<uint32_t>(w);
        }
        for (int i = 31; i < 34; i++)
            r[i] = r[i - 31];
        // The ring holds r(3..33), the 31 values before r(34).
        for (int i = 0; i < 31; i++)
            _r[i] = r[i + 3];
        for (int i = 0; i < 310; i++)
            step();
    }

    uint32_t step() {
        uint32_t v = _r[_pos] + _r[(_pos + 28) % 31];
        _r[_pos] = v;
        _pos = _pos == 30 ? 0 : _pos + 1;
        return v;
    }

    int next() { return static_cast<int>(step() >> 1); }
};

// A run's two sequences: the 48-bit one seeded with the run's seed, the shuffles' one in the
// state a process starts in (as if seeded with 1), so every run draws what a fresh process
// draws. Not copied: the C library's integer state points into the object itself.
struct Rng {
    explicit Rng(long seed);
    Rng(const Rng&) = delete;
    Rng& operator=(const Rng&) = delete;

    // The next real in [0, 1) of the 48-bit generator (drand48).
    double uniform();
    // The next value of the shuffles' sequence (rand), in [0, 2^31).
    int next();
    // Restarts the shuffles' sequence as srand(s) would; for tests that need a particular
    // shuffle.
    void seedShuffles(unsigned s);

#ifdef BIDGP_PORTABLE
    Lcg48 _uniform;
    AdditiveRand _shuffle;
#else
    drand48_data _uniform;
    random_data _shuffle;
    // The C library's default integer state: TYPE_3, 31 words after the type word.
    int32_t _shuffleState[32];
#endif
};

#ifdef BIDGP_PORTABLE

inline Rng::Rng(long seed) {
    _uniform.seed(seed);
}

inline double Rng::uniform() {
    return _uniform.uniform();
}

inline int Rng::next() {
    return _shuffle.next();
}

inline void Rng::seedShuffles(unsigned s) {
    _shuffle = AdditiveRand(s);
}

#else

inline Rng::Rng(long seed) {
    std::memset(&_uniform, 0, sizeof _uniform);
    std::memset(&_shuffle, 0, sizeof _shuffle);
    srand48_r(seed, &_uniform);
    initstate_r(1, reinterpret_cast<char*>(_shuffleState), sizeof _shuffleState, &_shuffle);
}

inline double Rng::uniform() {
    double r;
    drand48_r(&_uniform, &r);
    return r;
}

inline int Rng::next() {
    int32_t r;
    random_r(&_shuffle, &r);
    return r;
}

inline void Rng::seedShuffles(unsigned s) {
    srandom_r(s, &_shuffle);
}

#endif
