// The project's own generators against the C library's: the portable build replaces
// srand48/drand48 and rand by them, so they must give the very same sequences.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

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
    const Case cases[] = {{1, 100000000}, {0, 100000}, {2, 100000}, {77, 100000},
                          {0x7FFFFFFFu, 100000}, {0xFFFFFFFFu, 100000}};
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

TEST(Generators, SeamFollowsTheBuildsGenerators) {
    // Whatever the build, the seams restart and replay like the generators above.
    rngSeed(-5);
    Lcg48 g;
    g.seed(-5);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(rngUniform(), g.uniform());
    rngIntSeed(9);
    AdditiveRand r(9);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(rngInt(), r.next());
}

}  // namespace
