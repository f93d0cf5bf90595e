// The math seam: the C library build's short cuts (tables of whole arguments, its own exact
// remainder) give the very bits of the C library's calls.
#include "engine/mathlib.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool libcBuild() {
    return std::string(mathLibraryName()) == "C library";
}

TEST(MathLibrary, WholeArgumentsMatchTheCLibrary) {
    if (!libcBuild())
        GTEST_SKIP() << "not the C library build";
    const double edge[] = {0.0,    -0.0, 1024.0, -1024.0, 1025.0, -1025.0, 709.0, 710.0,
                           -745.0, 0.5,  -0.5,   1023.5,  1e-300, 2.0,     -2.0,  1e20};
    for (double k = -1100; k <= 1100; k++) {
        EXPECT_TRUE(sameBits(mathCos(k), std::cos(k))) << k;
        EXPECT_TRUE(sameBits(mathExp(k), std::exp(k))) << k;
        EXPECT_TRUE(sameBits(mathLog(k), std::log(k))) << k;
    }
    for (double x : edge) {
        EXPECT_TRUE(sameBits(mathCos(x), std::cos(x))) << x;
        EXPECT_TRUE(sameBits(mathExp(x), std::exp(x))) << x;
        EXPECT_TRUE(sameBits(mathLog(x), std::log(x))) << x;
    }
    double in[] = {3.0, -3.0, 0.25, 1000.0, -0.0}, out[5];
    mathCosN(in, out, 5);
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(sameBits(out[i], std::cos(in[i])));
}

// The memo gives what the plain calls give, in both builds: on blocks that repeat arguments,
// hold more distinct ones than the memo has slots (so slots are taken over), and mix whole
// numbers in and out of the tables, fractions, zeros, subnormals and non-finite values; one
// memo for every block, some blocks computed in place.
TEST(MathLibrary, MemoizedBlocksEqualThePlainOnes) {
    using Plain = void (*)(const double*, double*, long);
    using WithMemo = void (*)(const double*, double*, long, MathMemo*);
    const Plain plain[] = {mathCosN, mathExpN, mathLogN};
    const WithMemo withMemo[] = {mathCosN, mathExpN, mathLogN};
    const double special[] = {0.0,       -0.0, 1024.0, -1025.0, 1e-310, INFINITY,
                              -INFINITY, NAN,  1e300,  -3e9,    0.5,    2.5e8};
    MathMemo memo;
    unsigned short state[3] = {4, 5, 6};
    for (int block = 0; block < 400; block++) {
        std::vector<double> x(256);
        for (double& v : x) {
            double u = erand48(state);
            if (u < 0.1)
                v = special[static_cast<int>(erand48(state) * 12)];
            else if (u < 0.5)
                v = std::floor(erand48(state) * 40) / 8 - 2;  // few distinct values
            else if (u < 0.8)
                v = std::floor((erand48(state) - 0.5) * 5000);  // whole, some beyond the tables
            else
                v = (erand48(state) - 0.3) * std::pow(10.0, std::floor(erand48(state) * 12));
        }
        for (int f = 0; f < 3; f++) {
            std::vector<double> want(256), got(x);
            plain[f](x.data(), want.data(), 256);
            if (block % 2)
                withMemo[f](got.data(), got.data(), 256, &memo);
            else
                withMemo[f](x.data(), got.data(), 256, &memo);
            for (int i = 0; i < 256; i++)
                ASSERT_TRUE(sameBits(got[i], want[i])) << f << " " << x[i];
        }
    }
}

// Both math builds share the remainder.
TEST(MathLibrary, RemainderIsExactForEveryKindOfOperand) {
    // Signs, zeros, whole numbers, huge exponent gaps, subnormals, infinities, not-a-number.
    const double special[] = {0.0,      -0.0,      1.0,     -1.0,    7.0,     -7.0,
                              2.0,      -2.0,      0.1,     -0.3,    1e300,   -1e300,
                              1e-300,   4e-320,    -5e-324, DBL_MAX, DBL_MIN, 9007199254740993.0,
                              INFINITY, -INFINITY, NAN,     1e16,    3.5,     -1024.0};
    for (double x : special)
        for (double y : special)
            EXPECT_TRUE(sameBits(mathFmod(x, y), std::fmod(x, y))) << x << " " << y;
    srand48(7);
    for (int i = 0; i < 200000; i++) {
        auto draw = [] {
            double sign = drand48() < 0.5 ? -1 : 1;
            switch (lrand48() % 4) {
                case 0:
                    return sign * static_cast<double>(lrand48() % 5000);
                case 1:
                    return sign * drand48() * std::pow(10.0, drand48() * 40 - 20);
                case 2:
                    return sign *
                           std::ldexp(drand48() + 0.5, static_cast<int>(lrand48() % 2100) - 1074);
                default:
                    return sign * (lrand48() % 64) * 0.125;
            }
        };
        double x = draw(), y = draw();
        ASSERT_TRUE(sameBits(mathFmod(x, y), std::fmod(x, y))) << x << " " << y;
    }
}

}  // namespace
