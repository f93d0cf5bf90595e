// The portable math library (built with BIDGP_MATH=portable only): every vector path gives the
// bits of the scalar functions, and the C library's fmod is exact.
#include <gtest/gtest.h>

#include <sleef.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/eval.h"
#include "engine/mathlib.h"
#include "engine/mathlib_portable.h"
#include "engine/rng.h"
#include "evolution/agent.h"
#include "files/args.h"
#include "test_util.h"

namespace {

uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double fromBits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Equal bits; any two NaNs count as equal (the programs turn every NaN into 0).
bool same(double a, double b) {
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

// Arguments of every kind: raw bit patterns (all exponents, subnormals, NaNs), integers and
// halves, the arguments a program meets (moderate reals), huge, tiny, and the special values.
std::vector<double> arguments(long n, uint64_t seed) {
    const double special[] = {
        0.0,     -0.0,     1.0,     -1.0,     INFINITY, -INFINITY, NAN,    -NAN,
        DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 4.9e-324, -4.9e-324, 709.78, 709.79,
        -745.13, -745.14,  1e22,    1e300,    M_PI / 2, M_PI,      1e-300, 2.2250738585072009e-308};
    std::vector<double> v(special, special + sizeof special / sizeof special[0]);
    uint64_t s = seed;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    while (static_cast<long>(v.size()) < n) {
        uint64_t r = next();
        double u = static_cast<double>(r >> 11) * 0x1p-53;
        switch (r & 7) {
            case 0:
            case 1:
                v.push_back(fromBits(next()));  // any double
                break;
            case 2:
                v.push_back(static_cast<double>(static_cast<int64_t>(next()) >> (r >> 3 & 63)));
                break;
            case 3:
                v.push_back(static_cast<double>(static_cast<int32_t>(next() % 4001) - 2000) / 2);
                break;
            case 4:
                v.push_back((u - 0.5) * std::ldexp(1.0, static_cast<int>(r >> 3 & 31) - 8));
                break;
            case 5:
                v.push_back((u - 0.5) * std::ldexp(1.0, static_cast<int>(r >> 3 & 1023)));
                break;
            case 6:
                v.push_back((u - 0.5) * std::ldexp(1.0, -static_cast<int>(r >> 3 & 1023) - 20));
                break;
            default:
                v.push_back(fromBits(next() & 0x800FFFFFFFFFFFFFULL));  // subnormal or zero
                break;
        }
    }
    return v;
}

// Arguments per function and path; BIDGP_MATH_ARGS raises it for a longer check.
long argumentCount() {
    const char* v = std::getenv("BIDGP_MATH_ARGS");
    return v && *v ? std::atol(v) : 2000000;
}

struct Function {
    const char* name;
    double (*scalar)(double);
    void (*block)(const double*, double*, long);
};

const Function kFunctions[] = {
    {"cos", mathCos, mathCosN}, {"exp", mathExp, mathExpN}, {"log", mathLog, mathLogN}};

// Restores the path in force when a test is done with forcing others.
struct PathGuard {
    std::string saved = mathVectorPath();
    ~PathGuard() { mathSelectVectorPath(saved.c_str()); }
};

TEST(PortableMath, ScalarFunctionsAreSleefsDeterministicOnes) {
    std::vector<double> x = arguments(100000, 99);
    for (double a : x) {
        ASSERT_TRUE(same(mathCos(a), Sleef_cinz_cosd1_u10purec(a))) << a;
        ASSERT_TRUE(same(mathExp(a), Sleef_cinz_expd1_u10purec(a))) << a;
        ASSERT_TRUE(same(mathLog(a), Sleef_cinz_logd1_u10purec(a))) << a;
    }
}

TEST(PortableMath, EveryVectorPathGivesTheScalarBits) {
    PathGuard guard;
    const long n = argumentCount();
    std::vector<double> x = arguments(n, 12345), want(n), got(n);
    int tried = 0;
    for (const char* const* p = mathVectorPaths(); *p; p++) {
        if (!mathVectorSupported(*p)) {
            std::printf("vector path %s: not supported by this processor, skipped\n", *p);
            continue;
        }
        ASSERT_TRUE(mathSelectVectorPath(*p));
        tried++;
        for (const Function& f : kFunctions) {
            for (long i = 0; i < n; i++)
                want[i] = f.scalar(x[i]);
            // Blocks of every length modulo the widest vector, at every alignment.
            long i = 0;
            for (long len = 1; i < n; len = len % 37 + 1) {
                long m = std::min(len, n - i);
                f.block(&x[i], &got[i], m);
                i += m;
            }
            for (long k = 0; k < n; k++)
                if (!same(got[k], want[k]))
                    FAIL() << *p << " " << f.name << "(" << std::hexfloat << x[k]
                           << ") = " << got[k] << ", scalar " << want[k];
            // In place, as the evaluator calls them.
            std::vector<double> y = x;
            f.block(y.data(), y.data(), n);
            for (long k = 0; k < n; k++)
                ASSERT_TRUE(same(y[k], want[k])) << *p << " " << f.name << " in place";
        }
    }
    EXPECT_GE(tried, 1);
}

// The path a run takes without BIDGP_VECTOR: the widest this processor has, named here from
// the processor's own features rather than from the library's list.
const char* widestPath() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx512f"))
        return "avx512f";
    if (__builtin_cpu_supports("avx"))
        return "avx";
    if (__builtin_cpu_supports("sse4.1"))
        return "sse4";
    return "sse2";
#elif defined(__aarch64__)
    return "advsimd";
#else
    return "purec";
#endif
}

TEST(PortableMath, TheWidestPathIsTheDefault) {
    // Every other test leaves the path as it found it: this is still the choice made at start.
    const char* forced = std::getenv(kVectorVariable);
    EXPECT_STREQ(mathVectorPath(), forced && *forced ? forced : widestPath());
    EXPECT_TRUE(mathVectorSupported(widestPath()));
}

TEST(PortableMath, UnknownOrUnsupportedPathIsRefused) {
    PathGuard guard;
    EXPECT_FALSE(mathSelectVectorPath("nosuchpath"));
    EXPECT_TRUE(mathSelectVectorPath("purec"));
    EXPECT_STREQ(mathVectorPath(), "purec");
}

// x mod y by integer long division of the significands: exact by construction.
double referenceFmod(double x, double y) {
    if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0)
        return NAN;
    if (std::isinf(y) || std::fabs(x) < std::fabs(y))
        return x;
    int ex, ey;
    uint64_t mx = static_cast<uint64_t>(std::ldexp(std::frexp(std::fabs(x), &ex), 53));
    uint64_t my = static_cast<uint64_t>(std::ldexp(std::frexp(std::fabs(y), &ey), 53));
    // |x| = mx 2^(ex-53), |y| = my 2^(ey-53) with ex >= ey: reduce mx 2^(ex-ey) modulo my.
    uint64_t r = mx % my;
    for (int k = ex - ey; k > 0;) {
        int step = std::min(k, 10);
        r = (r << step) % my;
        k -= step;
    }
    return std::copysign(std::ldexp(static_cast<double>(r), ey - 53), x);
}

TEST(PortableMath, FmodIsExact) {
    std::vector<double> x = arguments(1000000, 777), y = arguments(1000000, 4242);
    for (size_t i = 0; i < x.size(); i++) {
        double a = mathFmod(x[i], y[i]), b = referenceFmod(x[i], y[i]);
        ASSERT_TRUE(same(a, b)) << std::hexfloat << "fmod(" << x[i] << ", " << y[i] << ") = " << a
                                << ", exactly " << b;
        // The remainder keeps the sign of x and stays below |y|.
        if (std::isfinite(a) && a != 0) {
            ASSERT_EQ(std::signbit(a), std::signbit(x[i]));
            ASSERT_LT(std::fabs(a), std::fabs(y[i]));
        }
    }
    EXPECT_EQ(mathFmod(7.5, 2.0), 1.5);
    EXPECT_EQ(mathFmod(-7.5, 2.0), -1.5);
    EXPECT_EQ(mathFmod(0x1p60, 3.0), 1.0);
    EXPECT_TRUE(std::isnan(mathFmod(1.0, 0.0)));
    EXPECT_TRUE(std::isnan(mathFmod(INFINITY, 1.0)));
    EXPECT_EQ(mathFmod(1.0, INFINITY), 1.0);
    EXPECT_TRUE(std::signbit(mathFmod(-0.0, 3.0)));
}

TEST(PortableMath, BatchBidsEqualSingleBidsOnEveryPath) {
    // Several blocks with a ragged end and one short block; long programs that reach every
    // operation.
    PathGuard guard;
    const int dim = 9;
    Args args(writeTemp(agentParams(40, 48, 0, 0, 0, 0, dim)));
    RunState run(31);
    std::vector<Agent*> agents;
    for (int t = 0; t < 100; t++)
        agents.push_back(new Agent(run, args, 0, 0));
    for (long n : {2 * kBatch + 5, kBatch - 3}) {
        std::vector<double> x = arguments(n * dim, 5 + n), rows(n * dim), cols(n * dim);
        for (long i = 0; i < n; i++)
            for (int k = 0; k < dim; k++) {
                // Mostly moderate values, as data sets have, some of every other kind.
                double v = i % 4 == 0 ? x[i * dim + k] : std::fmod(x[i * dim + k], 50.0);
                rows[i * dim + k] = cols[k * n + i] = std::isnan(v) ? 1.5 : v;
            }
        PatternSet pats;
        pats.features = cols.data();
        pats.stride = n;
        pats.count = n;
        for (const char* const* p = mathVectorPaths(); *p; p++) {
            if (!mathSelectVectorPath(*p))
                continue;
            BidTable table;
            bidTable(agents.data(), static_cast<long>(agents.size()), pats, Layout::kByAgent,
                     table);
            double REG[8];
            for (size_t a = 0; a < agents.size(); a++)
                for (long i = 0; i < n; i++)
                    ASSERT_EQ(bitsOf(table.at(static_cast<long>(a), i)),
                              bitsOf(agents[a]->bid(&rows[i * dim], REG)))
                        << *p << " agent " << a << " pattern " << i;
        }
    }
    for (Agent* a : agents)
        delete a;
}

}  // namespace
