// The project's own generators against the C library's: the portable build replaces
// srand48/drand48 and rand by them, so they must give the very same sequences.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "engine/rng.h"

namespace {

TEST(Generators, Lcg48EqualsDrand48) {
    // 10^8 draws in all; seeds whose low 32 bits differ from themselves (negative, beyond 2^32)
    // check that only those bits count.
    const long seeds[] = {1, 0, 42, -1, -123456789, (1L << 32) + 7, LONG_MAX, LONG_MIN};
    const long draws = 100000000 / (sizeof seeds / sizeof seeds[0]);
    for (long seed : seeds) {
        Lcg48 g;
        g.seed(seed);
        srand48(seed);
        for (long i = 0; i < draws; i++) {
            double want = drand48(), got = g.uniform();
            if (want != got)
                FAIL() << "seed " << seed << " draw " << i << ": " << got << " instead of " << want;
        }
    }
}

TEST(Generators, AdditiveRandEqualsRand) {
    // The default sequence (that of srand(1)) for 10^8 draws, and a few other seeds briefly.
    struct Case {
        unsigned seed;
        long draws;
    };
    const Case cases[] = {{1, 100000000}, {0, 100000},           {2, 100000},
                          {77, 100000},   {0x7FFFFFFFu, 100000}, {0xFFFFFFFFu, 100000}};
    for (const Case& c : cases) {
        AdditiveRand g(c.seed);
        srand(c.seed);
        for (long i = 0; i < c.draws; i++) {
            int want = rand(), got = g.next();
            if (want != got)
                FAIL() << "seed " << c.seed << " draw " << i << ": " << got << " instead of "
                       << want;
        }
    }
}

TEST(Generators, UnseededRandStartsAsSeedOne) {
    AdditiveRand unseeded, one(1);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(unseeded.next(), one.next());
}

// A run's own sequences, whatever the build, against the C library's hidden-state calls: the
// 48-bit one over many seeds and one long stretch, the shuffles' one unseeded (as srand(1)) for
// a long stretch and after a reseed for many seeds.
TEST(Generators, RunsSequencesEqualTheHiddenStateCalls) {
    std::vector<long> seeds = {0, 1, -1, 42, (1L << 32) + 7, LONG_MAX, LONG_MIN};
    for (long s = 2; s < 300; s += 3)
        seeds.push_back(s * 7919 - 1000000);
    for (long seed : seeds) {
        Rng rng(seed);
        srand48(seed);
        const long draws = seed == 1 ? 20000000 : 100000;
        for (long i = 0; i < draws; i++) {
            double want = drand48(), got = rng.uniform();
            if (want != got)
                FAIL() << "seed " << seed << " draw " << i << ": " << got << " instead of " << want;
        }
    }
    {
        Rng rng(5);
        srand(1);
        for (long i = 0; i < 20000000; i++) {
            int want = rand(), got = rng.next();
            if (want != got)
                FAIL() << "unseeded draw " << i << ": " << got << " instead of " << want;
        }
    }
    for (unsigned seed : {0u, 2u, 77u, 0x7FFFFFFFu, 0xFFFFFFFFu, 123456789u}) {
        Rng rng(1);
        rng.seedShuffles(seed);
        srand(seed);
        for (long i = 0; i < 100000; i++) {
            int want = rand(), got = rng.next();
            if (want != got)
                FAIL() << "shuffle seed " << seed << " draw " << i << ": " << got << " instead of "
                       << want;
        }
    }
}

// The two sequences of one run and those of two runs draw apart: neither moves another.
TEST(Generators, RunsDrawApart) {
    Rng a(9), b(9);
    Rng ref(9);
    std::vector<double> want;
    for (int i = 0; i < 1000; i++)
        want.push_back(ref.uniform());
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(a.uniform(), want[i]);
        a.next();
        b.next(), b.next();
    }
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(b.uniform(), want[i]);
}

}  // namespace
