#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mathlib.h"

namespace {

// Most arguments of cos, exp and log in real runs are small whole numbers (features and the
// sums and products of features are often integers). Their values are taken once from the
// same C library functions, so a look-up gives the very bits a call would.
constexpr int kTableRange = 1024;

struct Tables {
    double cosine[2 * kTableRange + 1];
    double expo[2 * kTableRange + 1];
    double logarithm[kTableRange + 1];
    Tables() {
        // Through a volatile, so that the compiler cannot fold a call with its own arithmetic.
        volatile double v;
        for (int k = -kTableRange; k <= kTableRange; k++) {
            v = k;
            cosine[k + kTableRange] = std::cos(v);
            v = k;
            expo[k + kTableRange] = std::exp(v);
        }
        for (int k = 0; k <= kTableRange; k++) {
            v = k;
            logarithm[k] = std::log(v);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}
// Built at start-up, before any bid.
const Tables& startupTables = tables();

// The table index of x when x is a whole number in [-kTableRange, kTableRange], else -1.
inline int wholeIndex(double x) {
    if (!(std::fabs(x) <= kTableRange))
        return -1;
    int k = static_cast<int>(x);
    return static_cast<double>(k) == x ? k + kTableRange : -1;
}

// x = m * 2^e for finite x > 0, with m below 2^53.
inline void split(double x, uint64_t& m, int& e) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int biased = static_cast<int>(bits >> 52);
    m = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t(1) << 52;
        e = biased - 1075;
    }
}

// The remainder of x / y as C's fmod defines it (exact, with the sign of x), on integers:
// a divisor larger than the dividend leaves it as it is, whole numbers below 2^53 take the
// integer remainder, and other values reduce the dividend's mantissa modulo the divisor's 11
// bits of exponent difference at a time. Zero, infinite and not-a-number operands go to the
// library.
inline double exactFmod(double x, double y) {
    double ax = std::fabs(x), ay = std::fabs(y);
    if (!(ay > 0) || !(ax <= DBL_MAX) || !(ay <= DBL_MAX))
        return std::fmod(x, y);
    if (ax < ay)
        return x;
    const double kExact = 9007199254740992.0;  // 2^53
    if (ax < kExact) {
        int64_t ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
        if (static_cast<double>(ix) == x && static_cast<double>(iy) == y) {
            int64_t r = ix % iy;
            return r == 0 ? std::copysign(0.0, x) : static_cast<double>(r);
        }
    }
    uint64_t mx, my;
    int ex, ey;
    split(ax, mx, ex);
    split(ay, my, ey);
    // ax >= ay, so ex >= ey; (mx * 2^(ex - ey)) mod my, with every shifted value below 2^64.
    uint64_t r = mx % my;
    for (int d = ex - ey; d > 0;) {
        int step = d < 11 ? d : 11;
        r = (r << step) % my;
        d -= step;
    }
    // r * 2^ey is below ay and a multiple of its last bit: exactly representable.
    return std::copysign(std::ldexp(static_cast<double>(r), ey), x);
}

}  // namespace

double mathCos(double x) {
    int k = wholeIndex(x);
    return k >= 0 ? startupTables.cosine[k] : std::cos(x);
}

double mathExp(double x) {
    int k = wholeIndex(x);
    return k >= 0 ? startupTables.expo[k] : std::exp(x);
}

double mathLog(double x) {
    int k = wholeIndex(x);
    return k >= kTableRange ? startupTables.logarithm[k - kTableRange] : std::log(x);
}

double mathFmod(double x, double y) {
    return exactFmod(x, y);
}

void mathCosN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = mathCos(x[i]);
}

void mathExpN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = mathExp(x[i]);
}

void mathLogN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = mathLog(x[i]);
}

const char* mathLibraryName() {
    return "C library";
}
